// Batch runs: many files read, checked, recorded and saved as PDF in one go, optionally merged
// into one collected PDF and printed; the request, the per-file results and the progress.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace blv::app {

// A batch as the page asks for it.
struct BatchOptions {
  std::vector<std::string> Paths;  // files and folders chosen by the user
  bool Recursive = false;          // walk sub-folders of chosen folders too
  bool Combined = false;           // merge the batch's PDFs into one collected PDF
  bool NoPDF = false;              // save no PDF per document
  bool Print = false;              // print the documents at the end
};

// The result for one file.
struct BatchItem {
  std::string File;  // the file's path; for a mail without document, the mail's error text
  std::string Title;  // kind title and number
  std::string PDF;    // the PDF written, empty when none
  std::string Error;  // why the file failed or was skipped, empty on success
  bool Skipped = false;
  int64_t Errors = 0;
  int64_t Warnings = 0;
  bool Duplicate = false;
};

// Progress and result of a batch.
struct BatchProgress {
  int64_t Total = 0;
  int64_t Done = 0;
  std::string Current;  // base name of the file in hand, "Sammel-PDF" or "Drucken"; empty between steps
  int64_t OK = 0;
  int64_t Failed = 0;
  int64_t Skipped = 0;
  bool Finished = false;
  bool Cancelled = false;
  std::string Combined;  // the collected PDF, empty when none
  int64_t Printed = 0;
  std::vector<BatchItem> Items;  // one per failed mail, then one per file handled
  std::string Error;             // an error of the whole batch
};

// The callback of a running batch: called on the batch's thread with no core lock held; the
// progress is valid for the call only.
using BatchCallback = std::function<void(const BatchProgress&)>;

// How many files a batch reads ahead on this machine: a few, leaving a core to the batch's thread.
std::size_t DefaultBatchAhead();

// The time limit the page service gives a batch.
inline constexpr std::chrono::hours kBatchTimeLimit{4};

// The files of a batch: given files whatever their type, the input files (.xml, .pdf, .zip,
// .eml, .msg in any case) of given folders, walked recursively when asked (then without hidden
// sub-folders; linked folders are never followed, unreadable parts are left out). Each cleaned
// absolute path once, sorted by its lower-cased text (the exact text breaks ties). A given path
// that is missing or unreadable fails the whole collection.
Result<std::vector<std::string>> CollectBatchFiles(const std::vector<std::string>& paths, bool recursive);

// Which progress records of a running batch go to the page: the first one, then one only when
// more than 99,999,999 ns have passed since the last one sent. A finished record is never sent
// here (the final one is sent after the batch returns) but still counts as an emission.
class BatchForwarding {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit BatchForwarding(Clock now = [] { return std::chrono::steady_clock::now(); });
  // True when p is to be sent now.
  bool operator()(const BatchProgress& p);

 private:
  Clock now_;
  std::chrono::steady_clock::time_point last_{};
  bool sent_ = false;
};

// JSON forms with the page's keys; lists are never null.
void to_json(nlohmann::ordered_json& j, const BatchItem& i);
void to_json(nlohmann::ordered_json& j, const BatchProgress& p);
// Reads the page's request; missing keys and null are empty or false.
void from_json(const nlohmann::ordered_json& j, BatchOptions& o);

}  // namespace blv::app

// Pieces of the spreadsheet writers, visible to the package's own code and tests.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "i18n/i18n.h"
#include "sheet/sheet.h"

namespace blv::sheet::internal {

// Buffered writing to a stream. The first failure is kept; after it nothing more reaches the
// stream.
class BufWriter {
 public:
  explicit BufWriter(std::ostream& out) : out_(out) {}
  void Write(std::string_view s);
  // Writes s directly, without the buffer (the buffer must be empty).
  void WriteDirect(std::string_view s);
  // Writes the buffer out and returns the first failure.
  Result<void> Flush();
  // Bytes passed to Write so far.
  uint64_t Count() const { return count_; }
  bool Failed() const { return err_.has_value(); }

 private:
  void drain();
  std::ostream& out_;
  std::string buf_;
  uint64_t count_ = 0;
  std::optional<Error> err_;
};

// The CSV field of a cell in language lang.
std::string csvText(const Cell& c, const i18n::Lang& lang);
// The text shown in an ODS cell in language lang.
std::string odsText(const Cell& c, const i18n::Lang& lang);
// XML escaping of text and attribute content; invalid UTF-8 and characters XML does not allow
// become U+FFFD.
std::string esc(std::string_view s);
// The shortest text that reads back as exactly v, without exponent ("1234.5", "-12", "1000000").
std::string number(double v);
// The text of content.xml.
std::string content(const std::vector<Sheet>& sheets, const i18n::Lang& lang);
// The text of settings.xml (first row frozen on every sheet).
std::string settings(const std::vector<Sheet>& sheets);

// A ZIP archive written in one pass onto a BufWriter: entries without times or extra fields,
// each with a data descriptor after its data. No zip64 records: spreadsheets built in memory stay
// far below 4 GiB.
class ZipWriter {
 public:
  explicit ZipWriter(BufWriter& w) : w_(w) {}
  // Writes an entry with the whole of data, stored or deflated.
  void Add(std::string_view name, std::string_view data, bool deflate);
  // Writes the central directory.
  void Close();

 private:
  struct Entry {
    std::string name;
    uint16_t method;
    uint32_t crc, csize, usize, offset;
  };
  BufWriter& w_;
  std::vector<Entry> entries_;
};

}  // namespace blv::sheet::internal

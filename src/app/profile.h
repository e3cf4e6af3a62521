// The files of the invoice creation in the data folder (the issuer profile and the unfinished
// form), the next-number proposal and the record the creation form opens with.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "xrgen/invoice.h"

namespace blv::app {

// The file names in the data folder.
inline constexpr const char* kProfileFile = "rechnungssteller.json";
inline constexpr const char* kDraftFile = "rechnung-entwurf.json";
// The largest attachment of a created invoice, in bytes.
inline constexpr int64_t kMaxCreateAttachment = 5'242'880;

// The issuer's own data and the defaults of new forms.
struct CreateProfile {
  xrgen::Party Seller = [] {
    xrgen::Party p;
    p.Country = "DE";
    return p;
  }();
  xrgen::Payment Payment = [] {
    xrgen::Payment p;
    p.Means = "58";
    return p;
  }();
  std::string Syntax = "cii";
  std::string Currency = "EUR";
  std::string TaxMode = "standard";
  std::string ExemptReason;
  int64_t DueDays = 14;
  std::string DefaultRate = "19";
  std::string DefaultUnit = "C62";
  // Written by the core only: the number of the last invoice that got a new book row, and the
  // folder of the last saved created XML.
  std::string LastNumber;
  std::string SaveDir;

  friend bool operator==(const CreateProfile&, const CreateProfile&) = default;
};

// A code with its label in the current UI language.
struct Choice {
  std::string Code;
  std::string Label;
};

// Everything the creation form needs when it opens.
struct CreateSetup {
  CreateProfile Profile;
  std::optional<xrgen::Invoice> Draft;  // without attachments
  std::string Next;
  std::vector<Choice> TypeCodes;
  std::vector<Choice> TaxModes;
  std::map<std::string, std::string> Reasons;
  std::vector<Choice> Units;
  std::vector<Choice> Means;
  int64_t MaxAtt = kMaxCreateAttachment;
};

// JSON forms with the page's keys in order (profile: empty exemptReason, lastNumber and saveDir
// left out; the seller and payment by the form's omission rules).
void to_json(nlohmann::ordered_json& j, const CreateProfile& p);
void to_json(nlohmann::ordered_json& j, const Choice& c);
void to_json(nlohmann::ordered_json& j, const CreateSetup& s);
// Reads j over p: a member of the wrong type, or null, keeps what p holds while the others apply;
// seller and payment merge field by field.
void ReadProfile(const nlohmann::ordered_json& j, CreateProfile& p);

// The profile from the data folder over the defaults; never fails (an unreadable file or broken
// JSON gives the defaults).
CreateProfile LoadCreateProfile();
// Writes the profile file.
Result<void> SaveCreateProfile(const CreateProfile& p);
// Loads, changes and saves the profile as one step under the files' lock.
Result<void> UpdateCreateProfile(const std::function<void(CreateProfile&)>& change);
// The saved form without attachments; none for a missing file or one that does not decode as a
// form (unknown members are ignored). Other read errors are returned.
Result<std::optional<xrgen::Invoice>> LoadCreateDraft();
// Saves the form (its attachments are never written), or removes the file for none (a missing
// file is no error).
Result<void> SaveCreateDraft(const std::optional<xrgen::Invoice>& inv);

// The data folder joined with name.
std::string createFile(std::string_view name);
// Writes value as JSON indented by two blanks, without a final line break, to name in the data
// folder: made 0700 when missing, the file 0600 through name + ".tmp" (kept when the write or the
// rename fails).
Result<void> saveJSON(std::string_view name, const nlohmann::ordered_json& value);

// The number after last: the last run of ASCII digits raised by one at its width ("RE-0099" ->
// "RE-0100", "A9B" -> "A10B"); the trimmed text + "-1" when there is no digit or the run or its
// successor does not fit into 64 bits; "" for a blank text.
std::string NextNumber(std::string_view last);

// The profile, the draft (a read error other than a missing file is logged), the next number
// and the form's choice lists in the current UI language.
CreateSetup NewCreateSetup();

}  // namespace blv::app

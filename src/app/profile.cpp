/*
 * Reads and writes the issuer profile and the unfinished form as JSON and builds the record from
 * which the creation form starts. File access runs under one mutex: the public functions take it,
 * and the helpers ending in Locked expect it to be held, which lets a load, a change and a save
 * form one step. Reading is lenient: a profile is laid over the defaults member by member, and a
 * draft that does not decode counts as none. NewCreateSetup joins both files with the next number,
 * derived from the profile's last one, and the translated choice lists.
 */
#include "app/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>

#include "applog/applog.h"
#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/text.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"

namespace blv::app {

using nlohmann::ordered_json;

namespace {

// Guards both creation files: every read, write, rename and removal.
std::mutex& filesMu() {
  // Built on first use, so it is ready even for a call during static initialisation. It is not
  // recursive: code that holds it must use the Locked helpers.
  static std::mutex mu;
  return mu;
}

Result<void> saveLocked(std::string_view name, const ordered_json& value) {
  std::string text;
  try {
    // dump throws for text that is not valid UTF-8. As this happens before the folder is touched,
    // the old file stays as it is.
    text = value.dump(2);
  } catch (const ordered_json::exception& e) {
    return Fail(Error(e.what()));
  }
  const std::string dir = datadir::Dir();
  // Done at each save, so a data folder removed while the program runs is made again.
  if (auto made = MakeDirs(dir, 0700); !made) return Fail(made.error());
  const std::string path = createFile(name);
  // The temporary name is fixed, so two writers at once would use the same file; the lock keeps
  // them apart.
  return WriteFileAtomicVia(path, path + ".tmp", text, 0600);
}

// The file's content; nothing when it does not exist.
Result<std::optional<std::string>> readLocked(std::string_view name) {
  auto data = ReadFile(createFile(name));
  if (!data) {
    // Only a missing file counts as no content. A folder at that path or a denied access stays an
    // error.
    if (data.error().Code() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
    return Fail(data.error());
  }
  return std::optional<std::string>(std::move(*data));
}

CreateProfile loadLocked() {
  CreateProfile p;
  auto data = readLocked(kProfileFile);
  // Covers both a failed read and a missing file; either way the defaults are returned.
  if (!data || !*data) return p;
  auto j = ParseJSON(**data);
  if (!j) return p;
  try {
    ReadProfile(*j, p);
  } catch (const nlohmann::json::exception&) {
    // p may already hold some of the members read before the exception, so a fresh profile is
    // returned instead.
    return CreateProfile{};  // read as no profile, like a file that does not parse
  }
  return p;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The German text is also the key of the translation, so changing a label here means changing the
// catalogue entry.
Choice choice(std::string_view code, std::string_view german) { return {std::string(code), i18n::T(german)}; }

}  // namespace

void to_json(ordered_json& j, const CreateProfile& p) {
  // ordered_json keeps the order of insertion, so the order of these lines is the order of the
  // keys in the file.
  j = ordered_json::object();
  j["seller"] = xrgen::ToJSON(p.Seller);
  j["payment"] = xrgen::ToJSON(p.Payment);
  j["syntax"] = p.Syntax;
  j["currency"] = p.Currency;
  j["taxMode"] = p.TaxMode;
  if (!p.ExemptReason.empty()) j["exemptReason"] = p.ExemptReason;
  j["dueDays"] = p.DueDays;
  j["defaultRate"] = p.DefaultRate;
  j["defaultUnit"] = p.DefaultUnit;
  if (!p.LastNumber.empty()) j["lastNumber"] = p.LastNumber;
  if (!p.SaveDir.empty()) j["saveDir"] = p.SaveDir;
}

void to_json(ordered_json& j, const Choice& c) { j = ordered_json{{"code", c.Code}, {"label", c.Label}}; }

void to_json(ordered_json& j, const CreateSetup& s) {
  j = ordered_json::object();
  j["profile"] = s.Profile;
  // Written as null when there is no draft, so the key is present either way.
  j["draft"] = s.Draft ? xrgen::ToJSON(*s.Draft) : ordered_json(nullptr);
  j["nextNumber"] = s.Next;
  j["typeCodes"] = s.TypeCodes;
  j["taxModes"] = s.TaxModes;
  j["reasons"] = s.Reasons;
  j["units"] = s.Units;
  j["means"] = s.Means;
  j["maxAttachment"] = s.MaxAtt;
}

void ReadProfile(const ordered_json& j, CreateProfile& p) {
  // Anything but an object, such as an array, leaves p untouched.
  if (!j.is_object()) return;
  // Each member on its own: a mismatch keeps that member's value and nothing else.
  if (auto it = j.find("seller"); it != j.end() && it->is_object()) (void)xrgen::ReadJSON(*it, p.Seller, "seller");
  // A null or non-object payment is skipped whole. Inside it the result is ignored, so a bad field
  // does not undo the good ones beside it.
  if (auto it = j.find("payment"); it != j.end() && it->is_object()) (void)xrgen::ReadJSON(*it, p.Payment, "payment");
  JSONDecoder d(j, "");
  // Mismatches are not reported: "dueDays":"x" leaves the 14 of the defaults while the currency
  // beside it still applies.
  d.Text("syntax", p.Syntax)
      .Text("currency", p.Currency)
      .Text("taxMode", p.TaxMode)
      .Text("exemptReason", p.ExemptReason)
      .Int("dueDays", p.DueDays)
      .Text("defaultRate", p.DefaultRate)
      .Text("defaultUnit", p.DefaultUnit)
      .Text("lastNumber", p.LastNumber)
      .Text("saveDir", p.SaveDir);
}

std::string createFile(std::string_view name) { return datadir::Dir() + "/" + std::string(name); }

Result<void> saveJSON(std::string_view name, const ordered_json& value) {
  std::lock_guard lock(filesMu());
  return saveLocked(name, value);
}

CreateProfile LoadCreateProfile() {
  std::lock_guard lock(filesMu());
  return loadLocked();
}

// Replaces the whole file, including LastNumber and SaveDir as p holds them; to change single
// members, use UpdateCreateProfile.
Result<void> SaveCreateProfile(const CreateProfile& p) { return saveJSON(kProfileFile, ordered_json(p)); }

Result<void> UpdateCreateProfile(const std::function<void(CreateProfile&)>& change) {
  std::lock_guard lock(filesMu());
  CreateProfile p = loadLocked();
  // Runs with the lock held, so change must not call the load or save functions of these files;
  // they would wait for the same mutex.
  change(p);
  return saveLocked(kProfileFile, ordered_json(p));
}

Result<std::optional<xrgen::Invoice>> LoadCreateDraft() {
  std::optional<std::string> data;
  {
    // Held only for the read; the text is parsed after the block.
    std::lock_guard lock(filesMu());
    auto read = readLocked(kDraftFile);
    if (!read) return Fail(read.error());
    data = std::move(*read);
  }
  if (!data) return std::optional<xrgen::Invoice>{};
  auto inv = xrgen::ParseJSON(*data);
  if (!inv) return std::optional<xrgen::Invoice>{};
  // Attachment ids point into a pool in memory, so ids from a file would lead nowhere after a
  // restart.
  inv->Attachments.clear();
  return std::optional<xrgen::Invoice>(std::move(*inv));
}

Result<void> SaveCreateDraft(const std::optional<xrgen::Invoice>& inv) {
  if (inv) {
    // Works on a copy, so the caller's form keeps its attachments.
    xrgen::Invoice copy = *inv;
    copy.Attachments.clear();
    return saveJSON(kDraftFile, xrgen::ToJSON(copy));
  }
  std::lock_guard lock(filesMu());
  const std::string path = createFile(kDraftFile);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove", path, errno));
  return {};
}

// Looks for the digits from the end. For "A9B", end becomes 2 and start 1, the run "9" counts on
// to "10", and "A" and "B" are put back around it.
std::string NextNumber(std::string_view last) {
  const std::string_view trimmed = TrimSpace(last);
  if (trimmed.empty()) return {};
  const std::string fallback = std::string(trimmed) + "-1";
  std::size_t end = trimmed.size();
  while (end > 0 && !isDigit(trimmed[end - 1])) --end;
  if (end == 0) return fallback;
  std::size_t start = end;
  while (start > 0 && isDigit(trimmed[start - 1])) --start;
  const std::string_view run = trimmed.substr(start, end - start);
  uint64_t value = 0;
  // Leading zeros are read as part of the number, so "0099" gives 99; the width is restored below.
  auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  // A run beyond 64 bits, or one whose successor would wrap to zero, does not fit.
  if (ec != std::errc{} || ptr != run.data() + run.size() || value == std::numeric_limits<uint64_t>::max()) {
    return fallback;
  }
  std::string digits = std::to_string(value + 1);
  // Pads to the old width: "0099" gives "100" and then "0100". "999" gives "1000", which is longer
  // already and stays.
  if (digits.size() < run.size()) digits.insert(0, run.size() - digits.size(), '0');
  return std::string(trimmed.substr(0, start)) + digits + std::string(trimmed.substr(end));
}

CreateSetup NewCreateSetup() {
  CreateSetup s;
  s.Profile = LoadCreateProfile();
  if (auto draft = LoadCreateDraft(); !draft) {
    // The form still opens, just without a draft; the log gets the error but not the content of
    // the file.
    applog::Print("Rechnungsentwurf nicht lesbar: " + draft.error().Message());
  } else {
    s.Draft = std::move(*draft);
  }
  s.Next = NextNumber(s.Profile.LastNumber);
  for (const xrgen::InvoiceType& t : xrgen::InvoiceTypes()) s.TypeCodes.push_back(choice(t.Code, t.Label));
  s.TaxModes = {
      choice("standard", "Umsatzsteuerpflichtig (Steuersatz je Position)"),
      choice("smallcompany", "Kleinunternehmer (§ 19 UStG)"),
      choice("reverse", "Steuerschuldnerschaft des Leistungsempfängers (§ 13b UStG)"),
      choice("intra", "Innergemeinschaftliche Lieferung/Leistung (EU)"),
      choice("export", "Ausfuhr in ein Drittland"),
      choice("exempt", "Steuerbefreit (z. B. § 4 UStG)"),
      choice("outside", "Nicht steuerbar"),
  };
  // Needs TaxModes filled. Each mode except "standard" gets a reason, 6 for the 7 modes.
  for (const Choice& c : s.TaxModes) {
    if (c.Code != "standard") s.Reasons[c.Code] = i18n::T(xrgen::DefaultReason(c.Code));
  }
  s.Units = {
      choice("C62", "Stück / Einheit"), choice("H87", "Stück"), choice("HUR", "Stunde"),
      choice("MIN", "Minute"),          choice("DAY", "Tag"),   choice("WEE", "Woche"),
      choice("MON", "Monat"),           choice("ANN", "Jahr"),  choice("LS", "pauschal"),
      choice("SET", "Satz"),            choice("PR", "Paar"),   choice("XPK", "Packung"),
      choice("KGM", "kg"),              choice("GRM", "g"),     choice("TNE", "t"),
      choice("MTR", "m"),               choice("KMT", "km"),    choice("MTK", "m²"),
      choice("MTQ", "m³"),              choice("LTR", "l"),     choice("KWH", "kWh"),
      choice("P1", "Prozent"),
  };
  s.Means = {
      choice("58", "SEPA-Überweisung"),
      choice("30", "Überweisung (außerhalb SEPA)"),
      choice("59", "SEPA-Lastschrift"),
      choice("10", "Barzahlung"),
  };
  return s;
}

}  // namespace blv::app

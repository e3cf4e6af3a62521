// Normalize: the one routine that turns any record (an older file, the page's edit, an import,
// a policy override) into a valid current one.
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <set>

#include "base/text.h"
#include "i18n/i18n.h"
#include "settings/settings.h"

namespace blv::settings {

namespace {

// The first n code points of s, not trimmed.
std::string Clip(std::string_view s, std::size_t n) { return std::string(CutRunes(s, n)); }

// White space goes before the cut, so padding around the text does not use up the n code points.
std::string trimClip(std::string_view s, std::size_t n) { return Clip(TrimSpace(s), n); }

bool oneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// s when it is one of list, else fallback.
std::string choice(const std::string& s, std::initializer_list<std::string_view> list,
                   std::string_view fallback) {
  // The lists passed in may leave out the fallback, since a value equal to it comes out the same
  // either way.
  return oneOf(s, list) ? s : std::string(fallback);
}

// Out of range gives the fallback, not the nearest bound: 201 within 50 to 200 and fallback 100
// becomes 100.
int64_t within(int64_t v, int64_t lo, int64_t hi, int64_t fallback) {
  return v >= lo && v <= hi ? v : fallback;
}

bool isKindKey(const std::string& key) {
  const auto& keys = KindKeys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The match is exact, so neither "DE" nor "en-GB" passes for a supported "de" or "en".
bool isLanguageCode(const std::string& s) {
  auto codes = i18n::Codes();
  return std::find(codes.begin(), codes.end(), s) != codes.end();
}

// Kind is settled first because the rules for Options, Source and Required depend on it. An
// unlisted kind, "text" included, becomes the empty kind.
void normalizeField(render::StampField& f) {
  f.Label = Clip(f.Label, 60);
  f.Value = Clip(f.Value, 80);
  if (!oneOf(f.Kind, {"", "date", "sign", "check", "fixed", "select"})) f.Kind.clear();
  if (f.Kind == "select") {
    std::vector<std::string> kept;
    for (const auto& o : f.Options) {
      // The limit counts kept options, so blanks and repeats do not use up places. Comparing after
      // trimClip makes " Eins " a repeat of "Eins".
      if (kept.size() == 40) break;
      std::string c = trimClip(o, 60);
      if (c.empty() || std::find(kept.begin(), kept.end(), c) != kept.end()) continue;
      kept.push_back(std::move(c));
    }
    f.Options = std::move(kept);
  } else {
    f.Options.clear();
  }
  // A check keeps its Required mark, unlike fixed and sign. Kinds outside these three keep a
  // Source that ValidStampSource accepts.
  if (f.Kind == "fixed" || f.Kind == "sign") {
    f.Source.clear();
    f.Required = false;
  } else if (f.Kind == "check") {
    f.Source.clear();
  } else if (!render::ValidStampSource(f.Source)) {
    f.Source.clear();
  }
}

void normalizeStamp(render::Stamp& s) {
  s.Title = Clip(s.Title, 60);
  // Empty fields go before the cap of 16, so they cannot push out filled ones. A label of one
  // space is not empty here.
  std::erase_if(s.Fields, [](const render::StampField& f) { return f.Label.empty() && f.Value.empty(); });
  if (s.Fields.size() > 16) s.Fields.resize(16);
  if (s.Columns != 2) s.Columns = 0;
  if (!s.Logo.empty() && !render::ValidLogo(s.Logo)) s.Logo.clear();
  for (auto& f : s.Fields) normalizeField(f);
}

// Afterwards the map holds exactly the keys of KindKeys. Defaults must have a stamp for each of
// them, or at() throws. A factory stamp is copied in without passing through normalizeStamp.
void normalizeStamps(Settings& s, const Settings& d) {
  for (const auto& key : KindKeys()) {
    auto it = s.Stamps.find(key);
    if (it == s.Stamps.end()) {
      s.Stamps[key] = d.Stamps.at(key);
    } else {
      normalizeStamp(it->second);
    }
  }
  std::erase_if(s.Stamps, [](const auto& entry) { return !isKindKey(entry.first); });
}

void normalizeMail(Mail& m, const Settings& d) {
  if (!oneOf(m.Method, {"smtp", "thunderbird"})) m.Method.clear();
  m.Attach = choice(m.Attach, {"original", "pdf"}, "both");
  m.Batch = choice(m.Batch, {"combined"}, "single");
  // Blank templates take the default, while others keep their surrounding white space and are only
  // cut below.
  for (auto [text, def] : {std::pair{&m.Subject, &d.Mail.Subject}, {&m.Body, &d.Mail.Body},
                           {&m.BatchSubject, &d.Mail.BatchSubject},
                           {&m.BatchBody, &d.Mail.BatchBody}}) {
    if (TrimSpace(*text).empty()) *text = *def;
  }
  m.Subject = Clip(m.Subject, 200);
  m.BatchSubject = Clip(m.BatchSubject, 200);
  m.Body = Clip(m.Body, 5000);
  m.BatchBody = Clip(m.BatchBody, 5000);
  m.To = trimClip(m.To, 1000);
  m.Cc = trimClip(m.Cc, 1000);
  // Security must be settled before the port, which is derived from it: "SSL" with port 70000
  // becomes "starttls" and then 587.
  m.SMTP.Security = choice(m.SMTP.Security, {"tls", "none"}, "starttls");
  if (m.SMTP.Port < 1 || m.SMTP.Port > 65535) {
    m.SMTP.Port = m.SMTP.Security == "tls" ? 465 : m.SMTP.Security == "none" ? 25 : 587;
  }
  m.SMTP.Host = std::string(TrimSpace(m.SMTP.Host));
  m.SMTP.From = std::string(TrimSpace(m.SMTP.From));
}

// Kept profiles end up with unique, non-empty IDs. The first holder of an ID keeps it, and a later
// one is renamed after its 1-based position, with "x" added until it is free.
void normalizeUploads(std::vector<upload::Profile>& list) {
  std::vector<upload::Profile> kept;
  std::set<std::string> taken;
  int64_t position = 0;
  for (auto& p : list) {
    ++position;  // dropped profiles count too
    if (!oneOf(p.Kind, {"folder", "webdav", "ftp", "sftp"})) continue;
    if (p.ID.empty() || taken.contains(p.ID)) {
      p.ID = "u" + std::to_string(position);
      while (taken.contains(p.ID)) p.ID += "x";
    }
    taken.insert(p.ID);
    p.DateBasis = choice(p.DateBasis, {"upload"}, "doc");
    p.What = choice(p.What, {"pdf", "both"}, "original");
    p.FTPTLS = choice(p.FTPTLS, {"none", "implicit"}, "explicit");
    p.Port = within(p.Port, 0, 65535, 0);
    p.Name = trimClip(p.Name, 60);
    p.Subdirs = trimClip(p.Subdirs, 200);
    kept.push_back(std::move(p));
  }
  list = std::move(kept);
}

}  // namespace

void Settings::Normalize() {
  const Settings d = Defaults();
  // Held apart because Format is overwritten below.
  const int64_t read = Format;

  // Fields that later formats introduced read as false or 0 from older files.
  if (read == 0) {
    Carry = d.Carry;
    ShowStamp = d.ShowStamp;
    Extras = d.Extras;
    Sidebar = d.Sidebar;
  }
  // The steps add up: format 1 runs this one and those for 3, 4 and 5.
  if (read < 2) PDFAskPath = d.PDFAskPath;
  if (read < 3) {
    Register = d.Register;
    PDFEmbedSource = d.PDFEmbedSource;
    PDFAppendAttach = d.PDFAppendAttach;
  }
  if (read < 5) GiroPrint = d.GiroPrint;

  Proxy = trimClip(Proxy, 300);
  for (auto it = PrinterByKind.begin(); it != PrinterByKind.end();) {
    std::string name = trimClip(it->second, 200);
    if (name.empty() || !isKindKey(it->first)) {
      it = PrinterByKind.erase(it);
    } else {
      it->second = std::move(name);
      ++it;
    }
  }
  if (Language != "auto" && !isLanguageCode(Language)) Language = "auto";
  if (DocLang != "ui" && !isLanguageCode(DocLang)) DocLang = "ui";
  if (SidebarW != 0 && (SidebarW < 280 || SidebarW > 1400)) SidebarW = 0;
  if (read < 4) {
    DueReminder = d.DueReminder;
    DueDays = d.DueDays;
    // This must run before the range check on Interval, which would turn 0 into 30 and hide that
    // no watch was stored.
    if (Watch.Interval == 0) Watch = d.Watch;
  }
  normalizeMail(Mail, d);
  normalizeUploads(Uploads);
  DueDays = within(DueDays, 0, 60, d.DueDays);
  Watch.Action = choice(Watch.Action, {"open", "print", "archive", "archiveprint"}, "open");
  Copies = within(Copies, 1, 20, 1);
  Watch.Interval = within(Watch.Interval, 10, 3600, 30);
  PDFEngine = choice(PDFEngine, {"edge"}, "builtin");
  PDFDateBasis = choice(PDFDateBasis, {"export"}, "doc");
  PDFSubdirs = trimClip(PDFSubdirs, 200);
  PDFFileName = trimClip(PDFFileName, 120);
  if (PDFFileName.empty()) PDFFileName = d.PDFFileName;
  PDFBaseDir = std::string(TrimSpace(PDFBaseDir));
  // A higher number is also set to kFormat, without any upgrade step having run.
  Format = kFormat;
  Theme = choice(Theme, {"light", "dark"}, "system");
  Zoom = within(Zoom, 50, 200, 100);
  normalizeStamps(*this, d);
}

}  // namespace blv::settings

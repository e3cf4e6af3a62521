/*
 * Turns a mail request into a preview or into mails that go out by SMTP or open as Thunderbird
 * compose windows. PrepareMail and SendMail both fill empty request fields from the settings, look
 * up each reference with resolve and expand the subject and body templates with values from
 * mailValues. SendMail then builds the attachments one mail at a time, makes their names distinct
 * and logs the outcome for each document of that mail. Copies for Thunderbird go into a new folder
 * below the outbox and stay there until CleanupOutbox finds them older than seven days.
 */
#include "app/mailflow.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <set>

#include "app/filenames.h"
#include "app/references.h"
#include "base/day.h"
#include "base/text.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "mail/smtp.h"
#include "mail/thunderbird.h"
#include "platform/tempdir.h"
#include "register/register.h"
#include "secret/secret.h"
#include "settings/store.h"
#include "settings/transfer.h"

namespace blv::app {

using nlohmann::ordered_json;

namespace {

// Bytes the preview assumes for one PDF copy (60 KiB), so that it needs no rendering.
constexpr int64_t kPDFEstimate = 61440;
// 15 MiB. Base64 turns three bytes into four, so files of this size fill about 20 MiB in the mail,
// near the limit the warning names.
constexpr int64_t kLargeCombined = 15728640;
// The comparison is strict: ten compose windows give no warning, eleven do.
constexpr int64_t kManyWindows = 10;
// Seven days in seconds.
constexpr auto kOutboxAge = std::chrono::seconds(604800);
constexpr const char* kOutboxTemp = ".blv-*.part";

// Only "/" separates here. A path without one is returned whole, and a path ending in "/" gives an
// empty name.
std::string baseName(std::string_view path) {
  std::size_t cut = path.rfind('/');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The extension of a name as mimeByExt reads it, in its own case; empty when there is none.
std::string_view extOf(std::string_view name) {
  // The result is a view into name and must not outlive it. In "/a.pdf/rechnung" the last dot lies
  // before the last separator, so it belongs to a folder and there is no extension.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos && sep > dot) return {};
  return name.substr(dot);
}

// Only an empty text counts as missing; a single blank is kept as the user's value.
std::string orText(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// Puts the line break between entries and none after the last, so the list can stand anywhere in a
// template.
std::string listText(const std::vector<std::string>& titles) {
  std::string out;
  for (const auto& t : titles) {
    if (!out.empty()) out += "\n";
    out += "– " + t;
  }
  return out;
}

// The label written to the action log. It is wrapped in MsgKey and not translated here, and any
// value besides these three gives an empty label, just as shareFiles then attaches nothing.
std::string attachLabel(std::string_view attach) {
  if (attach == "pdf") return MsgKey("PDF");
  if (attach == "original") return MsgKey("Original");
  if (attach == "both") return MsgKey("Original + PDF");
  return "";
}

std::string joinComma(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// "YYYY-MM-DD hhmmss.mmm" of the local time.
std::string outboxName(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds down, so the remainder below is 0 to 999 milliseconds and fits the three digits
  // of the name.
  auto secs = floor<seconds>(t);
  auto ms = duration_cast<milliseconds>(t - secs).count();
  // The offset is added before the day is cut off, so that date and time are both local: 23:30 UTC
  // with an offset of one hour becomes 00:30 of the next day.
  auto local = secs + seconds(LocalOffset(secs));
  auto day = floor<days>(local);
  year_month_day ymd(day);
  hh_mm_ss hms(local - day);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}{:02d}{:02d}.{:03d}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(), ms);
}

}  // namespace

void to_json(ordered_json& j, const MailRequest& r) {
  // Built as an array beforehand so that a request without references shows [] and not null.
  ordered_json refs = ordered_json::array();
  for (const auto& ref : r.Refs) refs.push_back(ref);
  j = ordered_json{{"refs", refs},        {"to", r.To},         {"cc", r.Cc},    {"subject", r.Subject},
                   {"body", r.Body},      {"attach", r.Attach}, {"mode", r.Mode}};
}

void from_json(const ordered_json& j, MailRequest& r) {
  // Starting from an empty request means that missing keys and values of the wrong type count as
  // empty, which fillMail later replaces from the settings.
  r = MailRequest{};
  if (!j.is_object()) return;
  auto text = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  if (auto it = j.find("refs"); it != j.end() && it->is_array()) {
    // An element that is no object still adds an empty Ref, so the number of references stays that
    // of the page's list.
    for (const auto& ref : *it) r.Refs.push_back(ref.get<Ref>());
  }
  text("to", r.To);
  text("cc", r.Cc);
  text("subject", r.Subject);
  text("body", r.Body);
  text("attach", r.Attach);
  text("mode", r.Mode);
}

void to_json(ordered_json& j, const MailPreview& p) {
  j = ordered_json{{"request", p.Request}, {"method", p.Method},   {"methodLabel", p.MethodLabel},
                   {"ready", p.Ready},     {"problem", p.Problem}, {"mails", p.Mails},
                   {"titles", p.Titles},   {"subject", p.Subject}, {"body", p.Body},
                   {"files", p.Files},     {"size", p.Size},       {"warnings", p.Warnings}};
}

void to_json(ordered_json& j, const MailResult& r) { j = ordered_json{{"sent", r.Sent}, {"errors", r.Errors}}; }

std::string mimeByExt(std::string_view path) {
  std::string ext = AsciiLower(extOf(path));
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".xml") return "application/xml";
  if (ext == ".zip") return "application/zip";
  return "application/octet-stream";
}

void uniqueNames(std::vector<mail::Attachment>& files) {
  std::set<std::string> taken;
  // All given names are reserved before any is changed, so a number cannot take the name of a
  // later attachment: "a.pdf", "a.pdf", "a (2).pdf" turns the second into "a (3).pdf" and leaves
  // the third alone.
  for (const auto& f : files) taken.insert(FoldEach(f.Name));
  std::map<std::string, int> seen;
  for (auto& f : files) {
    // Repeats are counted under the folded name while the new name keeps its own spelling:
    // "R.pdf", "r.PDF" gives "r (2).PDF" for the second.
    const std::string key = FoldEach(f.Name);
    int k = ++seen[key];
    if (k == 1) continue;
    // ext points into f.Name, so f.Name may be replaced only after the last use of ext.
    const std::string_view ext = extOf(f.Name);
    const std::string stem = f.Name.substr(0, f.Name.size() - ext.size());
    // A numbered name that another attachment already carries moves on to the next number.
    std::string name;
    for (;; ++k) {
      name = fmt::format("{} ({}){}", stem, k, ext);
      if (!taken.contains(FoldEach(name))) break;
    }
    // Reserves the new name too, so that a later repeat cannot arrive at it.
    taken.insert(FoldEach(name));
    f.Name = std::move(name);
  }
}

// Collects the files for one document, the original before the PDF copy. If either cannot be had
// the whole call fails, so the caller never gets half of "both"; an unknown value of what succeeds
// with an empty list.
Result<std::vector<mail::Attachment>> Core::shareFiles(std::stop_token stop, const entry& e, std::string_view what) {
  std::vector<mail::Attachment> out;
  const bool original = what == "original" || what == "both";
  const bool pdf = what == "pdf" || what == "both";
  const std::string sourceName = baseName(e.path);
  if (original) {
    std::string bytes = sourceBytes(e);
    // Empty bytes are the only sign of a failed read here, so a source without content is refused
    // as well.
    if (bytes.empty()) return Fail(i18n::Errorf("Originaldatei %s kann nicht gelesen werden", {sourceName}));
    out.push_back({sourceName, mimeByExt(e.path), std::move(bytes)});
  }
  if (pdf) {
    auto bytes = renderPDF(stop, e);
    if (!bytes) return Fail(bytes.error());
    const settings::Settings s = Settings->Get();
    std::string name = pdfName(e, Now(), s);
    // With "both", a source named like the copy would leave two files that look alike. A source
    // "R.PDF" and a copy "R.pdf" give "R.PDF" and, in German, "R (Sichtkopie).pdf"; the comparison
    // ignores case.
    if (original && settings::EqualFold(name, sourceName)) {
      std::string stem = name.ends_with(".pdf") ? name.substr(0, name.size() - 4) : name;
      name = i18n::Get(s.DocLanguage()).T("%s (Sichtkopie).pdf", {stem});
    }
    out.push_back({std::move(name), "application/pdf", std::move(*bytes)});
  }
  return out;
}

// Tells which way mails go and whether it is set up. An empty problem means ready; PrepareMail
// shows the problem, SendMail refuses to start with it. For SMTP only the settings are checked and
// no connection is made.
Core::MailMethod Core::mailMethod() {
  const settings::Mail m = Settings->Get().Mail;
  if (m.Method == "smtp") {
    std::string problem;
    // The missing server is named first, so with both fields empty the user is told about the
    // host.
    if (m.SMTP.Host.empty()) problem = i18n::T("Kein SMTP-Server eingerichtet (Einstellungen → Versand).");
    else if (m.SMTP.From.empty()) problem = i18n::T("Keine Absenderadresse eingerichtet (Einstellungen → Versand).");
    return {m.Method, "SMTP (" + m.SMTP.Host + ")", problem};
  }
  if (m.Method == "thunderbird") {
    auto found = mail::FindThunderbird(m.Thunderbird);
    return {m.Method, "Thunderbird", found ? std::string() : found.error().Message()};
  }
  // An unset method and an unknown one both end here.
  return {m.Method, "", i18n::T("Der E-Mail-Versand ist noch nicht eingerichtet (Einstellungen → Versand).")};
}

namespace {

// A mail text template of the settings in the document language as a whole: the default texts are
// catalogue texts, taken in that language; a text of the user's stays as written.
std::string mailTemplate(const std::string& text, const i18n::Lang& lang) {
  // Kept for the whole run. The match below is exact, so a default text changed by a single
  // character counts as the user's own and is no longer translated.
  static const settings::Mail defaults = settings::Defaults().Mail;
  for (const std::string* d : {&defaults.Subject, &defaults.Body, &defaults.BatchSubject, &defaults.BatchBody}) {
    if (text == *d) return lang.S(text);
  }
  return text;
}

}  // namespace

// Fills each empty field from the settings. refs is the number of documents asked for, not of
// those found: two references of which one is missing still use the combined templates.
MailRequest Core::fillMail(std::size_t refs, const MailRequest& req) {
  const settings::Settings s = Settings->Get();
  const settings::Mail& m = s.Mail;
  const i18n::Lang& lang = i18n::Get(s.DocLanguage());
  MailRequest r = req;
  r.To = orText(req.To, m.To);
  r.Cc = orText(req.Cc, m.Cc);
  r.Attach = orText(req.Attach, m.Attach);
  // Must be set before subject and body, which choose their template by it. One document is always
  // sent as "single", even if the request says "combined".
  r.Mode = refs <= 1 ? "single" : orText(req.Mode, m.Batch);
  const bool combined = r.Mode == "combined";
  r.Subject = orText(req.Subject, mailTemplate(combined ? m.BatchSubject : m.Subject, lang));
  r.Body = orText(req.Body, mailTemplate(combined ? m.BatchBody : m.Body, lang));
  return r;
}

// Adds the mail's own placeholders to those of placeholderValues. count and list describe the
// mail, while the other values come from the one document e.
PlaceholderValues Core::mailValues(const entry& e, int64_t count, const std::string& list) {
  const settings::Settings s = Settings->Get();
  const model::Document& doc = *e.doc;
  const i18n::Lang& lang = i18n::Get(s.DocLanguage());
  PlaceholderValues v = placeholderValues(doc, e.path, Now(), s);
  // Overwrites the date with the form of the document language, such as 05.03.2024 or 5 Mar 2024.
  // A document without an issue date keeps what placeholderValues gave.
  if (doc.IssueDate.IsSet()) v["Datum"] = lang.Date(doc.IssueDate.Time(), doc.IssueDate.Offset());
  std::string amount;
  // The payable amount comes first and the total with tax stands in when it is not set. A despatch
  // advice gets no amount.
  const model::Dec& due = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
  if (due.IsSet() && doc.Kind != model::Kind::DespatchAdvice) {
    // The trim removes the blank that would be left after the number when the document has no
    // currency.
    amount = std::string(TrimSpace(lang.Num(due.FormatDE(2)) + " " + doc.Currency));
  }
  // Set even when empty, so that the placeholder has a value for every document.
  v["Betrag"] = amount;
  v["Anzahl"] = std::to_string(count);
  v["Liste"] = list;
  return v;
}

// Describes the send without rendering a PDF or writing the log. A missing mail set-up is reported
// in Problem and is no failure; only an empty request or one without any available document fails.
Result<MailPreview> Core::PrepareMail(std::stop_token stop, const MailRequest& req) {
  if (req.Refs.empty()) return Fail(i18n::MakeError("kein Beleg ausgewählt"));
  MailPreview p;
  p.Request = fillMail(req.Refs.size(), req);
  const MailMethod method = mailMethod();
  p.Method = method.Method;
  p.MethodLabel = method.Label;
  p.Problem = method.Problem;
  p.Ready = p.Problem.empty();

  std::vector<entry> found;
  for (const Ref& ref : req.Refs) {
    auto e = resolve(stop, ref.DocID, ref.RegID);
    // A missing document becomes a warning and the others go on, so Titles and found stay parallel
    // and hold only what was resolved.
    if (!e) {
      p.Warnings.push_back(e.error().Message());
      continue;
    }
    p.Titles.push_back(title(*e));
    found.push_back(std::move(*e));
  }
  if (found.empty()) return Fail(i18n::MakeError("keiner der Belege ist verfügbar"));

  const bool combined = p.Request.Mode == "combined";
  // Counts the documents found: three references with one missing give two single mails.
  p.Mails = combined ? 1 : static_cast<int64_t>(found.size());
  // The document values in subject and body are those of the first document found.
  const PlaceholderValues values = mailValues(found.front(), static_cast<int64_t>(found.size()), listText(p.Titles));
  p.Subject = expand(p.Request.Subject, values, "");
  p.Body = expand(p.Request.Body, values, "");

  const settings::Settings s = Settings->Get();
  const render::ZonedTime now = Now();
  int64_t total = 0;
  for (const entry& e : found) {
    // With "both", neither this test nor the next excludes the document, so it adds two names and
    // both sizes.
    if (p.Request.Attach != "pdf") {
      p.Files.push_back(baseName(e.path));
      total += static_cast<int64_t>(sourceBytes(e).size());
    }
    if (p.Request.Attach != "original") {
      p.Files.push_back(pdfName(e, now, s));
      total += kPDFEstimate;
    }
  }
  p.Size = humanSize(total);
  if (combined && total > kLargeCombined) {
    p.Warnings.push_back(i18n::T(
        "Die Sammelmail wird sehr groß – viele Postfächer nehmen nur bis 20 MB an. Besser je Beleg eine E-Mail "
        "senden."));
  }
  if (p.Method == "thunderbird" && p.Mails > kManyWindows) {
    p.Warnings.push_back(
        i18n::T("Thunderbird öffnet %d Verfassen-Fenster – für viele Belege „alle in einer E-Mail“ wählen.", {p.Mails}));
  }
  return p;
}

// Fails as a whole only for reasons known before the first mail, such as the set-up, the addresses
// or the password. After that each failed mail adds to Errors and the next one is still tried.
// Sent counts mails, not documents.
Result<MailResult> Core::SendMail(std::stop_token stop, const MailRequest& req) {
  MailResult res;
  const MailMethod method = mailMethod();
  if (!method.Problem.empty()) return Fail(Error(method.Problem));
  const MailRequest r = fillMail(req.Refs.size(), req);
  // Addresses are checked before any document is resolved, so a mistyped one costs no work and
  // leaves no log entry.
  auto to = mail::ParseList(r.To);
  if (!to) return Fail(to.error());
  auto cc = mail::ParseList(r.Cc);
  if (!cc) return Fail(cc.error());
  const bool smtp = method.Method == "smtp";
  // Thunderbird may start without a recipient, because the user can still enter one in the compose
  // window.
  if (smtp && to->empty() && cc->empty()) return Fail(i18n::MakeError("bitte einen Empfänger angeben"));

  const settings::Settings s = Settings->Get();
  std::vector<entry> found;
  std::vector<std::string> titles;
  for (const Ref& ref : r.Refs) {
    auto e = resolve(stop, ref.DocID, ref.RegID);
    if (!e) {
      res.Errors.push_back(e.error().Message());
      continue;
    }
    titles.push_back(title(*e));
    found.push_back(std::move(*e));
  }
  // Adds the messages collected while resolving, one per line, so that they are not lost when the
  // call returns no result.
  auto failWithErrors = [&](const Error& err) {
    std::string text = err.Message();
    for (const auto& e : res.Errors) text += "\n" + e;
    return Fail(Error(text, err));
  };
  if (found.empty()) return failWithErrors(i18n::MakeError("keiner der Belege ist verfügbar"));

  struct outMail {
    // Indexes into found and titles, which therefore must not change once the mails are planned.
    std::vector<std::size_t> entries;
    std::string subject, body;
  };
  std::vector<outMail> mails;
  if (r.Mode == "combined") {
    outMail m;
    for (std::size_t i = 0; i < found.size(); ++i) m.entries.push_back(i);
    const PlaceholderValues v = mailValues(found.front(), static_cast<int64_t>(found.size()), listText(titles));
    m.subject = expand(r.Subject, v, "");
    m.body = expand(r.Body, v, "");
    mails.push_back(std::move(m));
  } else {
    for (std::size_t i = 0; i < found.size(); ++i) {
      // Each single mail has values of its own: a count of 1 and a list of just its own title.
      const PlaceholderValues v = mailValues(found[i], 1, "– " + titles[i]);
      mails.push_back({{i}, expand(r.Subject, v, ""), expand(r.Body, v, "")});
    }
  }

  std::vector<std::string> all = *to;
  all.insert(all.end(), cc->begin(), cc->end());
  const std::string recipients = joinComma(all);
  const std::string label = attachLabel(r.Attach);

  std::string password;
  if (smtp) {
    // Opened once before the loop, so a password that cannot be opened stops the send before any
    // mail has gone out.
    auto opened = secret::Open(s.Mail.SMTP.Password);
    if (!opened) return failWithErrors(opened.error());
    password = std::move(*opened);
  }

  for (const outMail& m : mails) {
    std::vector<mail::Attachment> files;
    std::optional<Error> err;
    for (std::size_t i : m.entries) {
      auto part = shareFiles(stop, found[i], r.Attach);
      if (!part) {
        // One document that cannot be given fails its whole mail, so a combined mail never leaves
        // with a part missing. The title in front tells the user which document it was.
        err = Error(titles[i] + ": " + part.error().Message(), part.error());
        break;
      }
      for (auto& f : *part) files.push_back(std::move(f));
    }
    if (!err) {
      // Runs after the files of all documents are gathered, because equal names usually come from
      // different documents of a combined mail.
      uniqueNames(files);
      if (smtp) {
        mail::Message msg;
        msg.From = s.Mail.SMTP.From;
        msg.FromName = s.Mail.SMTP.FromName;
        msg.To = *to;
        msg.Cc = *cc;
        msg.Subject = m.subject;
        msg.Body = m.body;
        msg.Attachments = std::move(files);
        auto sent = mail::SendSMTP(stop, msg, s.Mail.SMTP.Host, static_cast<int>(s.Mail.SMTP.Port),
                                   s.Mail.SMTP.Security, s.Mail.SMTP.User, password, false,
                                   std::chrono::milliseconds(0));
        if (!sent) err = sent.error();
      } else {
        auto handed = composeThunderbird(*to, *cc, m.subject, m.body, files);
        if (!handed) err = handed.error();
      }
    }

    // Logged for failures as well as successes. With Thunderbird, success means only that the mail
    // was handed over, which the detail text says.
    register_::Action a;
    a.Time = Now().Time;
    a.Kind = "mail";
    a.Target = recipients;
    a.Detail = label;
    if (!smtp) {
      a.Detail += std::string(" · ") + MsgKey("an Thunderbird übergeben");
      if (a.Target.empty()) a.Target = "Thunderbird";
    }
    a.OK = !err;
    if (err) {
      a.Error = err->Message();
      res.Errors.push_back(a.Error);
    } else {
      ++res.Sent;
    }
    // Each document of a combined mail gets the same entry under its own fingerprint key fp.
    for (std::size_t i : m.entries) logAction(stop, found[i].fp, a);
  }
  return res;
}

Result<void> Core::composeThunderbird(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                                      const std::string& subject, const std::string& body,
                                      const std::vector<mail::Attachment>& files) {
  auto program = mail::FindThunderbird(Settings->Get().Mail.Thunderbird);
  if (!program) return Fail(program.error());
  // A set Outbox member replaces the folder in the data directory.
  const std::string outbox = Outbox.empty() ? OutboxDir() : Outbox;
  if (auto made = platform::MakePrivateDir(outbox); !made) return Fail(made.error());
  // Nothing here deletes the folder again: Thunderbird may read the copies after this call
  // returns, so they are left to CleanupOutbox.
  auto dir = MakeMailFolder(outbox, std::chrono::system_clock::now());
  if (!dir) return Fail(dir.error());
  std::vector<std::string> paths;
  const std::string fallback = i18n::T("Anhang");
  for (const auto& f : files) {
    // Two names that sanitising made equal get the next free "(n)" name; nothing is replaced.
    auto written = WriteUnique(*dir + "/" + SanitizeFileName(f.Name, fallback), f.Data, kOutboxTemp, 0600);
    if (!written) return Fail(written.error());
    paths.push_back(std::move(*written));
  }
  return mail::ComposeThunderbird(*program, to, cc, subject, body, paths);
}

Result<std::string> MakeMailFolder(const std::string& outbox, std::chrono::system_clock::time_point t) {
  const std::string name = outboxName(t);
  for (int n = 1; n <= kMaxUniqueNumber; ++n) {
    // A plain mkdir: an existing folder is never taken over.
    std::string dir = outbox + "/" + (n == 1 ? name : fmt::format("{} ({})", name, n));
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    // Only an existing name leads to the next number; any other error, such as a missing outbox,
    // would repeat and ends the search.
    if (errno != EEXIST) return Fail(Error(dir, std::error_code(errno, std::generic_category())));
  }
  return Fail(i18n::Errorf("kein freier Dateiname für %s", {outbox + "/" + name}));
}

std::string OutboxDir() { return datadir::Dir() + "/Versand"; }

void CleanupOutbox(const std::string& dir, std::chrono::system_clock::time_point now) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int fd = ::dirfd(d);
  const auto limit = now - kOutboxAge;
  // Names are gathered first and removed after closedir, so the folder does not change while
  // readdir walks it.
  std::vector<std::string> old;
  while (dirent* de = ::readdir(d)) {
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // Asks for the entry's own times, so a link is judged by its own age and not by its target's.
    if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // An entry exactly seven days old stays. A folder is judged by its own modification time, not
    // by that of the files in it.
    if (mtime < limit) old.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : old) {
    // remove_all removes a link itself, never what it points to.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir) / name, ec);
  }
}

void CleanupOutbox(std::chrono::system_clock::time_point now) { CleanupOutbox(OutboxDir(), now); }

Result<void> TestSMTP(std::stop_token stop, const std::string& password, const std::string& to,
                      const settings::Mail& m) {
  auto list = mail::ParseList(to);
  if (!list) return Fail(list.error());
  mail::Message msg;
  msg.From = m.SMTP.From;
  msg.FromName = m.SMTP.FromName;
  // An empty text parses to an empty list without an error, and the message then goes to the
  // sender's own address.
  msg.To = list->empty() ? std::vector<std::string>{m.SMTP.From} : *list;
  msg.Subject = i18n::T("Belvaro – Testnachricht");
  msg.Body = i18n::T("Diese Nachricht bestätigt, dass der E-Mail-Versand aus Belvaro funktioniert.");
  return mail::SendSMTP(stop, msg, m.SMTP.Host, static_cast<int>(m.SMTP.Port), m.SMTP.Security, m.SMTP.User,
                        password, false, std::chrono::milliseconds(0));
}

Result<std::string> SMTPTestPassword(const std::string& typed, const settings::SMTP& dialog,
                                     const settings::Settings& stored) {
  // Any text but the mask is used as typed, an empty one included.
  if (typed != settings::kPasswordMask) return typed;
  // Without this check the stored password could be sent to a server or user it was not saved for,
  // or without encryption.
  if (!settings::SameSMTPLogin(dialog, stored.Mail.SMTP)) {
    return Fail(i18n::MakeError("Server oder Benutzer geändert – bitte das Kennwort neu eingeben"));
  }
  return secret::Open(stored.Mail.SMTP.Password);
}

}  // namespace blv::app

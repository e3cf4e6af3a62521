#include "settings/settings.h"

#include "base/json_decode.h"
#include "i18n/i18n.h"
#include "upload/decode.h"

namespace blv::settings {

using nlohmann::ordered_json;
using upload::Decoder;

namespace {

constexpr const char* kTemplate = "{Belegart} {Nummer} – {Firma}";

}  // namespace

const std::vector<std::string>& KindKeys() {
  static const std::vector<std::string> keys = {"invoice", "quotation", "despatch"};
  return keys;
}

Settings Defaults() {
  Settings s;
  s.Format = kFormat;
  s.Carry = true;
  s.ShowStamp = true;
  s.Extras = true;
  for (const auto& key : KindKeys()) s.Stamps[key] = render::StampTemplate(key);
  s.Sidebar = true;
  s.Zoom = 100;
  s.Theme = "system";
  s.Language = "auto";
  s.DocLang = "ui";
  s.GiroPrint = true;
  s.Copies = 1;
  s.PDFEngine = "builtin";
  s.PDFFileName = kTemplate;
  s.PDFAskPath = true;
  s.PDFDateBasis = "doc";
  s.Register = true;
  s.PDFEmbedSource = true;
  s.PDFAppendAttach = true;
  s.Mail.Attach = "both";
  s.Mail.Batch = "single";
  s.Mail.Subject = kTemplate;
  s.Mail.Body =
      "Guten Tag,\n\nanbei {Belegart} {Nummer} von {Firma} vom {Datum} zur "
      "Weiterverarbeitung.\n\nMit freundlichen Grüßen";
  s.Mail.BatchSubject = "Belege zur Weiterverarbeitung ({Anzahl})";
  s.Mail.BatchBody =
      "Guten Tag,\n\nanbei {Anzahl} Belege zur Weiterverarbeitung:\n\n{Liste}\n\nMit "
      "freundlichen Grüßen";
  s.Mail.SMTP.Port = 587;
  s.Mail.SMTP.Security = "starttls";
  s.DueDays = 3;
  s.Watch.Action = "open";
  s.Watch.MoveDone = true;
  s.Watch.Interval = 30;
  return s;
}

std::string Settings::UILang() const { return i18n::Resolve(Language); }

std::string Settings::DocLanguage() const {
  if (DocLang.empty() || DocLang == "ui") return UILang();
  return i18n::Normalize(DocLang);
}

std::string Settings::PrinterFor(std::string_view kindKey) const {
  auto it = PrinterByKind.find(std::string(kindKey));
  if (it != PrinterByKind.end() && !it->second.empty()) return it->second;
  return Printer;
}

// JSON writing.

namespace {

ordered_json mailJSON(const Mail& m) {
  ordered_json smtp = ordered_json::object();
  smtp["host"] = m.SMTP.Host;
  smtp["port"] = m.SMTP.Port;
  smtp["security"] = m.SMTP.Security;
  smtp["user"] = m.SMTP.User;
  if (!m.SMTP.Password.empty()) smtp["password"] = m.SMTP.Password;
  smtp["from"] = m.SMTP.From;
  smtp["fromName"] = m.SMTP.FromName;

  ordered_json j = ordered_json::object();
  j["method"] = m.Method;
  j["to"] = m.To;
  j["cc"] = m.Cc;
  j["attach"] = m.Attach;
  j["batch"] = m.Batch;
  j["subject"] = m.Subject;
  j["body"] = m.Body;
  j["batchSubject"] = m.BatchSubject;
  j["batchBody"] = m.BatchBody;
  j["thunderbird"] = m.Thunderbird;
  j["smtp"] = std::move(smtp);
  return j;
}

ordered_json watchJSON(const Watch& w) {
  ordered_json j = ordered_json::object();
  j["enabled"] = w.Enabled;
  j["dir"] = w.Dir;
  j["action"] = w.Action;
  j["moveDone"] = w.MoveDone;
  j["interval"] = w.Interval;
  return j;
}

ordered_json windowJSON(const WindowState& w) {
  ordered_json j = ordered_json::object();
  j["x"] = w.X;
  j["y"] = w.Y;
  j["width"] = w.Width;
  j["height"] = w.Height;
  if (w.Maximised) j["maximised"] = true;
  return j;
}

}  // namespace

ordered_json ToJSON(const Settings& s) {
  ordered_json j = ordered_json::object();
  j["format"] = s.Format;
  j["carry"] = s.Carry;
  j["showStamp"] = s.ShowStamp;
  j["extras"] = s.Extras;
  ordered_json stamps = ordered_json::object();
  for (const auto& [key, stamp] : s.Stamps) AppendNewMember(stamps, key, render::ToJSON(stamp));
  j["stamps"] = std::move(stamps);
  if (!s.LastDir.empty()) j["lastDir"] = s.LastDir;
  if (!s.PDFDir.empty()) j["pdfDir"] = s.PDFDir;
  j["sidebar"] = s.Sidebar;
  j["sidebarWidth"] = s.SidebarW;
  j["zoom"] = s.Zoom;
  j["theme"] = s.Theme;
  j["language"] = s.Language;
  j["docLanguage"] = s.DocLang;
  j["colorPrint"] = s.ColorPrint;
  j["giroPrint"] = s.GiroPrint;
  j["printer"] = s.Printer;
  if (!s.PrinterByKind.empty()) {
    ordered_json printers = ordered_json::object();
    for (const auto& [key, name] : s.PrinterByKind) AppendNewMember(printers, key, name);
    j["printerByKind"] = std::move(printers);
  }
  j["copies"] = s.Copies;
  j["pdfEngine"] = s.PDFEngine;
  if (!s.PDFBaseDir.empty()) j["pdfBaseDir"] = s.PDFBaseDir;
  j["pdfSubdirs"] = s.PDFSubdirs;
  j["pdfFileName"] = s.PDFFileName;
  j["pdfAskPath"] = s.PDFAskPath;
  j["pdfDateBasis"] = s.PDFDateBasis;
  j["register"] = s.Register;
  j["pdfEmbedSource"] = s.PDFEmbedSource;
  j["pdfAppendAttach"] = s.PDFAppendAttach;
  j["mail"] = mailJSON(s.Mail);
  ordered_json uploads = ordered_json::array();
  for (const auto& p : s.Uploads) uploads.push_back(upload::ToJSON(p));
  j["uploads"] = std::move(uploads);
  j["dueReminder"] = s.DueReminder;
  j["dueDays"] = s.DueDays;
  j["watch"] = watchJSON(s.Watch);
  if (!s.Proxy.empty()) j["proxy"] = s.Proxy;
  if (!s.ProxyPassword.empty()) j["proxyPassword"] = s.ProxyPassword;
  if (s.Window) j["window"] = windowJSON(*s.Window);
  return j;
}

std::string Encode(const Settings& s) {
  return ToJSON(s).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// JSON reading.

namespace {

void readMail(Decoder& parent, Mail& m) {
  const ordered_json* j = parent.Member("mail");
  if (j == nullptr) return;
  Decoder d(*j, parent.PathOf("mail"));
  d.Text("method", m.Method)
      .Text("to", m.To)
      .Text("cc", m.Cc)
      .Text("attach", m.Attach)
      .Text("batch", m.Batch)
      .Text("subject", m.Subject)
      .Text("body", m.Body)
      .Text("batchSubject", m.BatchSubject)
      .Text("batchBody", m.BatchBody)
      .Text("thunderbird", m.Thunderbird);
  if (const ordered_json* sj = d.Member("smtp")) {
    Decoder sd(*sj, d.PathOf("smtp"));
    sd.Text("host", m.SMTP.Host)
        .Int("port", m.SMTP.Port)
        .Text("security", m.SMTP.Security)
        .Text("user", m.SMTP.User)
        .Text("password", m.SMTP.Password)
        .Text("from", m.SMTP.From)
        .Text("fromName", m.SMTP.FromName);
    d.Absorb(sd);
  }
  parent.Absorb(d);
}

void readWatch(Decoder& parent, Watch& w) {
  const ordered_json* j = parent.Member("watch");
  if (j == nullptr) return;
  Decoder d(*j, parent.PathOf("watch"));
  d.Flag("enabled", w.Enabled)
      .Text("dir", w.Dir)
      .Text("action", w.Action)
      .Flag("moveDone", w.MoveDone)
      .Int("interval", w.Interval);
  parent.Absorb(d);
}

void readWindow(Decoder& parent, std::optional<WindowState>& out) {
  const ordered_json* j = parent.Member("window");
  if (j == nullptr) return;
  WindowState w;
  Decoder d(*j, parent.PathOf("window"));
  d.Int("x", w.X).Int("y", w.Y).Int("width", w.Width).Int("height", w.Height);
  d.Flag("maximised", w.Maximised);
  parent.Absorb(d);
  if (!d.Bad()) out = w;
}

}  // namespace

Result<Settings> FromJSON(const ordered_json& j) {
  if (!j.is_object()) return Fail(i18n::MakeError("kein JSON-Objekt"));
  Settings s;
  Decoder d(j, "");
  d.Int("format", s.Format)
      .Flag("carry", s.Carry)
      .Flag("showStamp", s.ShowStamp)
      .Flag("extras", s.Extras)
      .Text("lastDir", s.LastDir)
      .Text("pdfDir", s.PDFDir)
      .Flag("sidebar", s.Sidebar)
      .Int("sidebarWidth", s.SidebarW)
      .Int("zoom", s.Zoom)
      .Text("theme", s.Theme)
      .Text("language", s.Language)
      .Text("docLanguage", s.DocLang)
      .Flag("colorPrint", s.ColorPrint)
      .Flag("giroPrint", s.GiroPrint)
      .Text("printer", s.Printer)
      .Int("copies", s.Copies)
      .Text("pdfEngine", s.PDFEngine)
      .Text("pdfBaseDir", s.PDFBaseDir)
      .Text("pdfSubdirs", s.PDFSubdirs)
      .Text("pdfFileName", s.PDFFileName)
      .Flag("pdfAskPath", s.PDFAskPath)
      .Text("pdfDateBasis", s.PDFDateBasis)
      .Flag("register", s.Register)
      .Flag("pdfEmbedSource", s.PDFEmbedSource)
      .Flag("pdfAppendAttach", s.PDFAppendAttach)
      .Flag("dueReminder", s.DueReminder)
      .Int("dueDays", s.DueDays)
      .Text("proxy", s.Proxy)
      .Text("proxyPassword", s.ProxyPassword);
  if (const ordered_json* stamps = d.Member("stamps")) {
    if (!stamps->is_object()) {
      d.Mismatch("stamps");
    } else {
      for (const auto& [key, value] : stamps->items()) {
        if (value.is_null()) {  // reads as an empty stamp, like a missing member
          s.Stamps[key] = render::Stamp{};
          continue;
        }
        auto stamp = render::StampFromJSON(value);
        if (!stamp) return Fail(stamp.error());
        s.Stamps[key] = std::move(*stamp);
      }
    }
  }
  if (const ordered_json* printers = d.Member("printerByKind")) {
    if (!printers->is_object()) {
      d.Mismatch("printerByKind");
    } else {
      for (const auto& [key, value] : printers->items()) {
        if (value.is_null()) continue;
        if (!value.is_string()) {
          d.Mismatch("printerByKind." + key);
          break;
        }
        s.PrinterByKind[key] = value.get<std::string>();
      }
    }
  }
  readMail(d, s.Mail);
  if (const ordered_json* uploads = d.Member("uploads")) {
    if (!uploads->is_array()) {
      d.Mismatch("uploads");
    } else {
      for (std::size_t i = 0; i < uploads->size(); ++i) {
        auto p = upload::ProfileFromJSON((*uploads)[i], "uploads[" + std::to_string(i + 1) + "]");
        if (!p) return Fail(p.error());
        s.Uploads.push_back(std::move(*p));
      }
    }
  }
  readWatch(d, s.Watch);
  readWindow(d, s.Window);
  if (auto err = d.Err()) return Fail(*err);
  return s;
}

Result<Settings> Decode(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j) return Fail(j.error());
  try {
    return FromJSON(*j);
  } catch (const nlohmann::json::exception& e) {
    return Fail(JSONReadError(e));
  }
}

}  // namespace blv::settings

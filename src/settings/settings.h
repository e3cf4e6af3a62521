// The program's one configuration record: its defaults, its normalisation into a valid current
// record, and its JSON form (the file settings.json and what the page receives and sends back).
//
// Settings is a plain value: a copy shares nothing with its source, so callers may change their
// copies freely.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "render/options.h"
#include "upload/profile.h"

namespace blv::settings {

// The current layout version of the record.
inline constexpr int64_t kFormat = 5;

// The document kind keys, in order: "invoice", "quotation", "despatch". They key Stamps and
// PrinterByKind.
const std::vector<std::string>& KindKeys();

struct SMTP {
  std::string Host;
  int64_t Port = 0;
  // "starttls", "tls" or "none".
  std::string Security;
  std::string User;
  // Sealed password text; empty for none.
  std::string Password;
  std::string From;
  std::string FromName;

  friend bool operator==(const SMTP&, const SMTP&) = default;
};

struct Mail {
  // Empty (no sending), "smtp" or "thunderbird".
  std::string Method;
  std::string To;
  std::string Cc;
  // "original", "pdf" or "both".
  std::string Attach;
  // "single" (one mail per document) or "combined".
  std::string Batch;
  std::string Subject;
  std::string Body;
  std::string BatchSubject;
  std::string BatchBody;
  // Path of the Thunderbird program; empty = searched for.
  std::string Thunderbird;
  settings::SMTP SMTP;

  friend bool operator==(const Mail&, const Mail&) = default;
};

struct Watch {
  bool Enabled = false;
  std::string Dir;
  // "open", "archive", "print" or "archiveprint".
  std::string Action;
  bool MoveDone = false;
  // Seconds between scans.
  int64_t Interval = 0;

  friend bool operator==(const Watch&, const Watch&) = default;
};

// The main window's last place; written by the window keeper.
struct WindowState {
  int64_t X = 0;
  int64_t Y = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  bool Maximised = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Every field starts at its zero value (false, 0, empty, absent), which is what a key missing
// from a file reads as; Defaults() gives the default record.
struct Settings {
  int64_t Format = 0;
  bool Carry = false;
  bool ShowStamp = false;
  bool Extras = false;
  // Receipt-stamp templates by kind key.
  std::map<std::string, render::Stamp> Stamps;
  std::string LastDir;
  std::string PDFDir;
  bool Sidebar = false;
  // Side-panel width in pixels; 0 = the page's default.
  int64_t SidebarW = 0;
  // Page zoom in per cent.
  int64_t Zoom = 0;
  // "system", "light" or "dark".
  std::string Theme;
  // UI language: "auto" or a supported language code.
  std::string Language;
  // Document language: "ui" or a language code.
  std::string DocLang;
  bool ColorPrint = false;
  bool GiroPrint = false;
  // Printer for direct printing; empty = the system's default printer.
  std::string Printer;
  // Printer by kind key, overriding Printer.
  std::map<std::string, std::string> PrinterByKind;
  int64_t Copies = 0;
  // "builtin" or "edge".
  std::string PDFEngine;
  std::string PDFBaseDir;
  std::string PDFSubdirs;
  std::string PDFFileName;
  bool PDFAskPath = false;
  // "doc" or "export".
  std::string PDFDateBasis;
  bool Register = false;
  bool PDFEmbedSource = false;
  bool PDFAppendAttach = false;
  settings::Mail Mail;
  std::vector<upload::Profile> Uploads;
  bool DueReminder = false;
  int64_t DueDays = 0;
  settings::Watch Watch;
  // Proxy for outgoing HTTP; empty = automatic.
  std::string Proxy;
  std::optional<WindowState> Window;

  // Turns the record into a valid current one in place: format upgrades, then every value
  // outside its list or range replaced by its default, texts trimmed and clipped. Never fails.
  void Normalize();
  // The language code of documents: UILang() for "ui" or empty, else i18n's normalised code.
  std::string DocLanguage() const;
  // The UI language code: i18n's resolution of Language ("auto" and empty mean detected).
  std::string UILang() const;
  // The printer of a kind key: its PrinterByKind entry when not empty, else Printer.
  std::string PrinterFor(std::string_view kindKey) const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// A new default record: the defaults of every field, the factory stamp of each kind key, no
// upload profiles, no printers by kind and no window place.
Settings Defaults();

// The JSON form, keys in field order, empty optional keys left out.
nlohmann::ordered_json ToJSON(const Settings& s);
// Reads a record into an all-zero record (not the defaults); unknown keys are ignored, a value
// of the wrong type fails with a translated error naming its key. Nothing is normalised.
Result<Settings> FromJSON(const nlohmann::ordered_json& j);
// The JSON text with two-space indentation (texts that are not UTF-8 get replacement characters).
std::string Encode(const Settings& s);
// Parses and reads a JSON text; fails on a syntax error or as FromJSON does.
Result<Settings> Decode(std::string_view text);

}  // namespace blv::settings

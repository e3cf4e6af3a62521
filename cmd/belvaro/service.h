// The page service: the one object the page calls by name ("main.Service.<Method>"), the queue
// of documents opened before the page is ready, and the hand-over of files from every source
// (command line, second start, drop) into the core.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/args.h"
#include "app/core.h"
#include "base/error.h"
#include "platform/shell.h"
#include "register/register.h"

namespace blv::belvaro {

// Payload of "ovn:open", an element of the start-up record's pending list.
struct OpenEvent {
  std::vector<app::Info> Docs;
  bool Print = false;
  std::vector<std::string> Errors;
};
nlohmann::ordered_json ToJSON(const OpenEvent& e);

// Result of a save through a dialog: the file written (empty when nothing was), a closed
// dialog, or the browser missing for the PDF engine; bookId and nextNumber omitted when empty.
struct ExportResult {
  std::string Path;
  bool Cancelled = false;
  bool NoBrowser = false;
  int64_t BookID = 0;
  std::string NextNumber;
};
nlohmann::ordered_json ToJSON(const ExportResult& r);

// The extension rule of save dialogs: chosen with the suggested name's extension appended when
// its own differs ignoring case ("Bericht" and "Bericht.txt" become "Bericht.csv" and
// "Bericht.txt.csv" for "x.csv"; "Bericht.CSV" stays). Second: whether it was appended.
std::pair<std::string, bool> withExtension(const std::string& chosen, std::string_view suggested);

class Service {
 public:
  // The service over the core with the settings keys the administrator locked.
  Service(std::shared_ptr<app::Core> core, std::vector<std::string> locked);

  // The shell; set once right after the window is made, before any call.
  void SetShell(platform::Shell* shell) { shell_ = shell; }
  // Adds a start-up notice for the page; only before the window runs.
  void AddNotice(std::string text);
  // Folder of attachment copies, left out of the recent files.
  void SetAttachmentDir(std::string dir) { attachmentDir_ = std::move(dir); }

  // Opens the request's files: an event for a ready page, else queued for Ready. Nothing for no
  // files.
  void handle(const app::Request& req);
  // Opens the paths one by one; every failure becomes a text in errors.
  OpenEvent open(const std::vector<std::string>& paths);
  // Asks the shell to bring the window to the front; returns at once.
  void bringToFront();
  // Save dialog with one filter and the suggested name, then the data written there (replacing
  // atomically, 0644; under the first free name when the extension rule appended one) and noted
  // as an output. "" without error for a closed dialog.
  Result<std::string> saveAs(const std::string& suggested, const std::string& label, const std::string& pattern,
                             std::string_view data);
  // True when this service wrote path in this run.
  bool isOutput(const std::string& path);

  // A page call: name "main.Service.<Method>" and its arguments as a JSON array; the result's
  // JSON text. Unknown, unexported names and a wrong number of arguments fail before any method.
  Result<std::string> Call(std::string_view name, std::string_view args);

  // Page methods.
  nlohmann::ordered_json Ready();
  std::map<std::string, std::string> Texts(const std::string& lang);
  Result<OpenEvent> OpenDialog();
  OpenEvent OpenPaths(const std::vector<std::string>& paths);
  Result<app::Info> Reload(const std::string& id);
  void Close(const std::string& id);
  Result<app::Info> DocInfo(const std::string& id);
  Result<void> RevealSource(const std::string& id);
  Result<void> RevealExported(const std::string& id);
  Result<void> OpenExported(const std::string& id);
  Result<void> OpenLink(const std::string& address);
  Result<app::Info> SetStamp(const std::string& id, const std::vector<std::pair<std::string, std::string>>& values);
  // Prints the referenced documents without a dialog; the number sent. Fails with the print
  // error, else with the texts of the documents that could not be printed.
  Result<int64_t> PrintDirect(const std::vector<app::Ref>& refs);

  // Saving a document's PDF and its attachments.
  Result<ExportResult> ExportPDF(const std::string& id);
  Result<void> OpenAttachment(const std::string& id, const std::string& key);
  Result<std::string> SaveAttachment(const std::string& id, const std::string& key);
  Result<app::Info> LinkAttachment(const std::string& id, const std::string& key, const std::string& lineID, bool add);

  // Data export, anonymised copy, due reminder and the files this service wrote.
  // The data export of the referenced documents ("json", "csv" or "ods") saved through a dialog;
  // the core's refusal fails before the dialog. "" for a closed dialog.
  Result<std::string> ExportData(const std::vector<app::Ref>& refs, const std::string& format);
  // The anonymised copy of the document's invoice XML saved through a dialog; "" for a closed one.
  Result<std::string> AnonExport(const app::Ref& ref);
  // Unpaid register rows due up to today (the core's clock, local date) plus days; [] without a
  // register.
  Result<std::vector<register_::Entry>> RegisterDue(int64_t days);
  // Opens a file this service wrote with the system's handler; any other path is refused.
  Result<void> OpenOutput(const std::string& path);

  // Side-panel calls: register status, payment, bank check, actions, saved outputs, settings.
  // The register row's review status and note; its view for the page.
  Result<app::RegInfo> RegisterSetStatus(int64_t id, const std::string& status, const std::string& note);
  // The register row's payment status, paid date and amount; its view for the page.
  Result<app::RegInfo> RegisterSetPayment(int64_t id, const std::string& payStatus, const std::string& paidDate,
                                          const std::string& paidAmount);
  // Marks the row's new bank account as checked; its view for the page.
  Result<app::RegInfo> RegisterConfirmBank(int64_t id);
  // The row's action log, newest first; the register-missing error without a register.
  Result<std::vector<register_::Action>> RegisterActions(int64_t id);
  // Shows a file this service wrote selected in the file manager; any other path is refused.
  Result<void> RevealOutput(const std::string& path);
  // Stores the page's settings: the remembered window place and the folders the program keeps
  // (last folder, PDF folder) stay as stored, passwords are merged and sealed. The stored record
  // as the page sees it; a write error fails the call while the store keeps the new record.
  Result<settings::Settings> SaveSettings(settings::Settings page);

  // (end of side-panel calls)

  // Register, batch, mail, upload, settings and data-folder calls.

  // (end of register, batch, mail, upload, settings and data-folder calls)

  // Invoice creation and outgoing book calls.

  // (end of invoice creation and outgoing book calls)

 private:
  std::shared_ptr<app::Core> core_;
  platform::Shell* shell_ = nullptr;
  std::string attachmentDir_;
  const std::vector<std::string> locked_;

  std::mutex mu_;  // guards ready_, pending_, notices_ and outputs_
  bool ready_ = false;
  std::vector<OpenEvent> pending_;
  std::vector<std::string> notices_;
  std::set<std::string> outputs_;

  // State of the side-panel calls.
  // The core's register, or the translated "das Rechnungsbuch ist nicht verfügbar".
  Result<register_::Store*> reg();

  // (end of side-panel state)

  // State of the register, batch, mail, upload and settings calls.

  // (end of register, batch, mail, upload and settings state)

  // State of invoice creation.

  // (end of invoice creation state)
};

}  // namespace blv::belvaro

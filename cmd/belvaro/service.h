// The page service: the one object the page calls by name ("main.Service.<Method>"), the queue
// of documents opened before the page is ready, and the hand-over of files from every source
// (command line, second start, drop) into the core.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/args.h"
#include "app/batch.h"
#include "app/core.h"
#include "app/mailflow.h"
#include "app/uploadflow.h"
#include "app/watcher.h"
#include "base/error.h"
#include "directprint/directprint.h"
#include "platform/shell.h"
#include "register/register.h"
#include "render/options.h"
#include "settings/settings.h"
#include "upload/profile.h"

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
  // A created invoice's file was saved but its booking failed: why (omitted when empty).
  std::string BookError;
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
  // Register calls fail with "das Rechnungsbuch ist nicht verfügbar" without a register, except
  // RegisterRecent, which gives [].
  Result<std::vector<register_::Entry>> RegisterSearch(const register_::Query& q);
  Result<std::vector<register_::Entry>> RegisterRecent(int64_t n);
  Result<void> RegisterDelete(int64_t id);
  Result<void> RegisterClear();
  // The query's list as an ODS ("ods") or CSV (any other format) spreadsheet through saveAs;
  // "" for a closed dialog.
  Result<std::string> RegisterExport(const register_::Query& q, const std::string& format);

  // The files of a batch chosen in a dialog; [] for a closed one.
  Result<std::vector<std::string>> BatchChooseFiles();
  Result<int64_t> BatchCount(const std::vector<std::string>& paths, bool recursive);
  // Starts a batch on a task of the service and returns at once; refused while one runs.
  // Progress goes to the page as "ovn:batch", the final record always last.
  Result<void> BatchStart(const app::BatchOptions& opts);
  // Asks the running batch to end after the file in hand; nothing when none runs.
  void BatchCancel();

  Result<app::MailPreview> MailPrepare(const app::MailRequest& req);
  Result<app::MailResult> MailSend(const app::MailRequest& req);
  // Sends the dialog's test mail; the mask stands for the stored password of the same login.
  Result<void> MailTest(const settings::Mail& m, const std::string& to);
  // The mail client's program, or "" when none is found.
  std::string ThunderbirdFind(const std::string& hint);
  // Shows the mail client's add-on file of this installation selected in the file manager.
  Result<void> ThunderbirdAddon();
  // The add-on file of the installation whose program is exe: beside it in "thunderbird", in
  // "../Resources/thunderbird" or in "../share/belvaro/thunderbird", the first found, cleaned.
  static Result<std::string> AddonFile(const std::string& exe);
  // Uploads the documents to the profile, progress as "ovn:upload".
  Result<app::UploadResult> UploadRun(const std::vector<app::Ref>& refs, const std::string& profileID);
  // Tests the dialog's profile; the host key seen (SFTP) or "".
  Result<std::string> UploadTest(const upload::Profile& p);

  // The settings as the page sees them: policies applied, passwords masked.
  settings::Settings GetSettings();
  // The transfer file (without passwords) saved through a dialog; "" for a closed one.
  Result<std::string> SettingsExport();
  // Reads a transfer file chosen in a dialog onto the settings and saves them; none for a closed
  // dialog. The names of the settings in the file that were not taken (program paths) go to
  // leftOut, in the UI language.
  Result<std::optional<settings::Settings>> SettingsImport(std::vector<std::string>& leftOut);
  render::Stamp StampTemplate(const std::string& key);
  // The stamp's picture as a PNG data address, for the kind of the stamp key.
  Result<std::string> StampPreview(const render::Stamp& stamp, const std::string& key);
  // A logo picture chosen in a dialog as a PNG data address; "" for a closed dialog.
  Result<std::string> StampLogo();
  // {"placeholders": [...], "presets": [...]} for the storage pane.
  nlohmann::ordered_json StorageHelp();
  std::string PreviewTarget(const std::string& id, const settings::Settings& draft, const std::string& source = {});
  // A folder chosen in a dialog; "" for a closed one.
  Result<std::string> ChooseFolder(const std::string& title, const std::string& start);
  // {"dir": the data folder, "source": where it comes from}.
  nlohmann::ordered_json DataDir();
  Result<void> OpenDataDir();
  // Opens the data folder's "Sicherung", made (0700) when missing.
  Result<void> OpenBackups();
  Result<std::vector<directprint::Printer>> Printers();

  // Makes the inbox watcher and starts it when the settings ask for it; once, at program start.
  void startWatcher();
  // One file the watcher handled: logged on error, opened when asked, its PDF an output, and
  // "ovn:watch" to the page.
  void notifyWatch(const app::WatchEvent& ev);
  // Restarts the watcher, if made, so changed watch settings apply at once; after a successful
  // save or import of the settings.
  void watcherChanged();
  // Ends the running batch and waits for its task, then stops the watcher; at program end.
  void Shutdown();

  // The batch's time limit and the clock that spaces its progress events; tests change them
  // before a start.
  std::chrono::steady_clock::duration BatchTimeLimit = app::kBatchTimeLimit;
  app::BatchForwarding::Clock BatchClock = [] { return std::chrono::steady_clock::now(); };
  // (end of register, batch, mail, upload, settings and data-folder calls)

  // Invoice creation and outgoing book calls.

  // Files added to the creation form: the pool's attachments (without data) and one text per
  // refused file; both [] when empty.
  struct AttachResult {
    std::vector<xrgen::Attachment> Attachments;
    std::vector<std::string> Errors;
  };
  // A created invoice booked after a save: its row (0: none) and why the booking failed ("": it
  // did not).
  struct Booking {
    int64_t BookID = 0;
    std::string Error;
  };

  // The creation form's record; never fails.
  app::CreateSetup CreateInit();
  // Saves the issuer profile; the stored last number and save folder stay.
  Result<void> CreateSaveProfile(app::CreateProfile profile);
  // Saves the form without its attachments; none removes the draft file.
  Result<void> CreateSaveDraft(std::optional<xrgen::Invoice> form);
  // Files chosen in an open dialog put into the attachment pool; one error text per refused file.
  Result<AttachResult> CreateAddAttachments();
  // The preview (new created documents in the profile's save folder).
  Result<app::CreateResult> CreatePreview(const xrgen::Invoice& form, const std::string& id);
  // The created XML saved through a dialog, then booked.
  Result<ExportResult> CreateSaveXML(const std::string& id);
  // Preview and booking in one step.
  Result<app::BookResult> CreateSave(const xrgen::Invoice& form, const std::string& id);
  Result<xrgen::Invoice> CreateEditDoc(const std::string& id);
  Result<app::Info> CreateFinalize(const std::string& id);
  Result<std::vector<register_::Outgoing>> OutgoingList(const register_::OutQuery& q);
  Result<xrgen::Invoice> OutgoingLoad(int64_t bookID, bool asNew);
  // The row as a created document; the page adds it itself (no open event).
  Result<app::Info> OutgoingOpen(int64_t bookID);
  Result<register_::Outgoing> OutgoingFinalize(int64_t bookID);
  Result<void> OutgoingDelete(int64_t bookID);

  // The pool's answers for the files at paths, in their order.
  AttachResult addAttachments(const std::vector<std::string>& paths);
  // Books the created document id after one of its files was saved (the other path empty) and
  // makes an XML's folder the profile's save folder. A failed booking is logged and its text
  // returned; the save stays a success.
  Booking createdIssued(const std::string& id, const std::string& xmlPath, const std::string& pdfPath);
  // The result of a successful save of document id's XML or PDF: the path, the booking of a
  // created invoice and the next number.
  ExportResult savedFile(const std::string& id, const std::string& xmlPath, const std::string& pdfPath);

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

  // (end of side-panel state)

  // State of the register, batch, mail, upload and settings calls.
  // The register store, or the register-missing error.
  Result<register_::Store*> reg();
  // The batch: whether one runs, its stop source (the cancel and the time limit) and its task,
  // joined before the next one starts and at the end; under mu_. Going, it stops and joins.
  struct BatchTask {
    bool running = false;
    bool closed = false;  // after Shutdown: no new batch
    std::stop_source stop;
    std::thread thread;
    ~BatchTask();
  };
  BatchTask batch_;
  std::mutex watcherMu_;  // guards watcher_
  std::unique_ptr<app::Watcher> watcher_;
  // (end of register, batch, mail, upload and settings state)

  // State of invoice creation.

  // (end of invoice creation state)
};

}  // namespace blv::belvaro

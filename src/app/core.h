// The application core: the set of open documents behind every page call and command-line mode,
// with the settings store, the invoice register and a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/args.h"
#include "app/batch.h"
#include "app/profile.h"
#include "app/server.h"
#include "app/targets.h"
#include "base/error.h"
#include "base/web.h"
#include "compare/compare.h"
#include "model/model.h"
#include "register/register.h"
#include "render/job.h"
#include "render/options.h"
#include "render/summary.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "xrgen/invoice.h"

namespace blv::mail {
struct Attachment;
}
namespace blv::upload {
struct Profile;
}

namespace blv::app {

struct MailRequest;
struct MailPreview;
struct MailResult;
struct UploadResult;

// Another register row with the same document key.
struct DupInfo {
  int64_t ID = 0;
  std::string FileName;
  std::string Path;
  std::string FirstSeen;  // local date and time in the UI language
  std::string StatusLabel;
  std::string Payable;
  bool FileExists = false;
};

// The register's view of a received document.
struct RegInfo {
  int64_t ID = 0;
  std::string Status;
  std::string StatusLabel;
  std::string Note;
  std::string FirstSeen;  // local date and time in the UI language
  int64_t OpenCount = 0;
  std::string PDFPath;
  std::string Exported;
  std::vector<DupInfo> Duplicates;
  std::string PayStatus;
  std::string PayStatusLabel;
  std::string PaidDate;
  std::string PaidAmount;
  std::string LastSent;
  std::optional<register_::BankCheck> Bank;
  std::map<std::string, std::string> Stamp;
};

// The state of an invoice made in the program. The form and the bytes are shared and never
// changed in place, so snapshots of the entry copy no invoice data.
struct Created {
  int64_t BookID = 0;  // outgoing-book row, 0 when not booked
  bool Final = false;
  std::string Finalized;  // finalisation date text
  // The form as validated; its attachments carry no data (see AttData) and its BookID is BookID.
  std::shared_ptr<const xrgen::Invoice> Inv;
  std::shared_ptr<const std::string> XML;  // in the form's syntax
  std::shared_ptr<const std::string> CII;  // the same invoice in CII
  // The data of the form's attachments, by position.
  std::vector<std::shared_ptr<const std::string>> AttData;
};

// Stamp values by field label.
using StampValues = std::map<std::string, std::string>;

// One open document. Copies are snapshots: the document is shared and never changed in place (a
// reopen or a link change puts a new one into the set).
struct entry {
  std::string id;
  // Absolute, cleaned source path of a file; the given name for bytes.
  std::string path;
  // Opened from bytes: no file behind path (never reused by Open, no side file, no source path).
  bool fromBytes = false;
  // The bytes of an entry opened from bytes, for steps that need the original.
  std::shared_ptr<const std::string> bytes;
  int64_t rev = 0;
  std::shared_ptr<const model::Document> doc;
  std::string exported;
  render::ZonedTime opened;
  std::chrono::sys_seconds modTime{};  // zero for bytes or when unknown
  std::string fp;
  std::optional<RegInfo> reg;
  std::optional<StampValues> stamp;
  std::optional<app::Created> created;
};

// The page's view of one open document.
struct Info {
  std::string ID;
  std::string FileName;
  std::string Path;
  int64_t Rev = 0;
  render::Summary Summary;
  std::string PDFName;
  std::string Exported;
  bool Reopened = false;
  std::string OpenedAt;
  std::string FileStamp;
  std::optional<RegInfo> Register;
  StampValues StampPrefill;
  bool Created = false;
  int64_t BookID = 0;
  bool Final = false;
  std::string Finalized;
};

// Names a document for actions on several documents: an open id, else a register row id.
struct Ref {
  std::string DocID;
  int64_t RegID = 0;
};

// An Info together with an error of a step that did not undo the change (such as the register
// refusing to store stamp values that stay set on the open document).
struct InfoWithError {
  app::Info Info;
  std::optional<Error> Err;
};

// The answer of a preview: the form's problems ([] when none), else the created document.
struct CreateResult {
  std::vector<xrgen::Problem> Problems;
  std::optional<app::Info> Info;
};

// The answer of a booking: problems ([] when none), the created document, its book row and the
// next number proposal.
struct BookResult {
  std::vector<xrgen::Problem> Problems;
  std::optional<app::Info> Info;
  int64_t BookID = 0;
  std::string Next;
};

// What ExpandMail gives: the document paths, and the error of the mail when there is one.
struct MailPaths {
  std::vector<std::string> Paths;
  std::optional<Error> Err;
};

// What ExpandPaths gives: the paths with mails replaced, and one error per failed mail.
struct ExpandedPaths {
  std::vector<std::string> Paths;
  std::vector<Error> Errors;
};

// Hands print jobs (one per document, in order) to printer (empty: the system's default) as one
// job of copies named docName; by default directprint::Print.
using PrintFunc = std::function<Result<void>(const std::vector<render::Job>& jobs, std::string_view printer,
                                             int copies, std::string_view docName)>;

// What printing gives: the number of documents printed and the error that stopped it.
struct PrintResult {
  int64_t Printed = 0;
  std::optional<Error> Err;
};

// The page's direct printing: the count, the texts of references that could not be resolved and
// the error of the whole call.
struct PrintRefsResult {
  int64_t Printed = 0;
  std::vector<std::string> Errors;
  std::optional<Error> Err;
};

// JSON forms with the page's keys in order, empty optional keys left out.
void to_json(nlohmann::ordered_json& j, const DupInfo& d);
void to_json(nlohmann::ordered_json& j, const RegInfo& r);
void to_json(nlohmann::ordered_json& j, const Info& i);
void to_json(nlohmann::ordered_json& j, const Ref& r);
// Reads a Ref; missing keys and null are empty.
void from_json(const nlohmann::ordered_json& j, Ref& r);
// "problems" always, "info" (and "bookId", "nextNumber") only when set.
void to_json(nlohmann::ordered_json& j, const CreateResult& r);
void to_json(nlohmann::ordered_json& j, const BookResult& r);

// The core's not-found error (the shared one): an id that is not open, a missing item, no register.
const Error& ErrNotFound();
// "Das Rechnungsbuch ist nicht verfügbar.", translated when read.
const Error& ErrNoRegister();

// The error of opening path as the user should read it, naming only the last element of path:
// not found (ENOENT, ENOTDIR), no access (EACCES, EPERM), not a supported document, else the
// read error. The cause stays reachable.
Error friendlyOpenError(std::string_view path, const Error& err);
// The error of saving to target as the user should read it, naming target in full and never the
// staging file beside it: missing folder (ENOENT, ENOTDIR), no access (EACCES, EPERM), else the
// system's reason. The cause stays reachable.
Error friendlySaveError(std::string_view target, const Error& err);
// True when the two absolute paths name the same file by their text: both cleaned ("." and ".."
// steps, repeated "/"), then compared byte for byte ("\" is an ordinary character).
bool samePath(std::string_view a, std::string_view b);
// True when path exists and is a folder.
bool isDir(const std::string& path);
// Runs the business rules and the PDF-copy check; both append findings to doc.
void analyze(model::Document& doc);
// 64 lower-case hexadecimal digits of the SHA-256 of the file (read in blocks); "" when it cannot
// be opened or read.
std::string fileHash(const std::string& path);
// The same of bytes.
std::string bytesHash(std::string_view data);
// The entry's name with the draft mark before the extension while it is an unfinished created
// invoice: "Rechnung 17.pdf" -> "Rechnung 17 (Entwurf).pdf".
std::string draftName(const entry& e, std::string_view name);
// The folder of new created documents: the home folder's "Documents", else its "Dokumente", else
// the home folder ($HOME, else the password database), else the data folder.
std::string defaultCreateDir();
// The register's view of a row and its duplicates, without bank check.
RegInfo regInfo(const register_::Entry& row, const std::vector<register_::Entry>& dups);

class Core {
 public:
  // A core over the settings store with the system clock and no register.
  explicit Core(std::shared_ptr<settings::Store> store);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The process's settings store; every read is a fresh copy.
  std::shared_ptr<settings::Store> Settings;
  // The invoice register; null when absent. Set before the core is shared.
  std::unique_ptr<register_::Store> Register;
  // The clock.
  std::function<render::ZonedTime()> Now;
  // Folder for attachment copies opened with the desktop; empty: the system's.
  std::string TempDir;
  // Inbox folder; empty: the data folder's.
  std::string Inbox;
  // Folder of the copies handed to the mail client; empty: the data folder's "Versand".
  std::string Outbox;
  // The print function of direct printing; tests put in their own.
  PrintFunc Printer;
  // Files a batch reads and renders ahead, each on a thread of its own; 0 reads each file in its
  // turn on the batch's thread.
  std::size_t BatchAhead = DefaultBatchAhead();

  // Reads, checks and records the file at path (made absolute and cleaned) and keeps it open;
  // reopening a path that is open already renews that entry ("reopened", rev + 1).
  Result<app::Info> Open(const std::string& path);
  // The same for bytes under a name; always a new entry.
  Result<app::Info> OpenBytes(const std::string& name, std::string data);
  // The Info of an open document; ErrNotFound for an unknown id.
  Result<app::Info> Info(const std::string& id);
  // The Info of every open document in opening order.
  std::vector<app::Info> List();
  // Forgets the document; an unknown id does nothing.
  void Close(const std::string& id);

  // The document page.
  Result<std::string> HTML(const std::string& id);
  // The last PDF saved from the document in this run; ErrNotFound when none.
  Result<std::string> Exported(const std::string& id);
  // The source path of a document opened from a file; ErrNotFound for bytes.
  Result<std::string> SourcePath(const std::string& id);
  // The PDF that carried the document; ErrNotFound when none.
  Result<std::string> SourcePDF(const std::string& id);

  // Attachments and line links.
  // The attachment with the key of an open document, sharing the snapshot's document (the bytes
  // are not copied); ErrNotFound for an id that is not open or an unknown key.
  Result<std::shared_ptr<const model::Attachment>> Attachment(const std::string& id, const std::string& key);
  // Writes the attachment's data to the path the user picked (replaced atomically) and marks it
  // as downloaded; the reference error for an attachment without data.
  Result<void> SaveAttachment(const std::string& id, const std::string& key, const std::string& path);
  // A private copy of an openable attachment for the desktop's handler (in TempDir, by default
  // the private run-time folder), its path; ErrNotOpenable for other types.
  Result<std::string> AttachmentTempFile(const std::string& id, const std::string& key);
  // Adds or removes a link between an attachment and a line of an open document (rev + 1); the
  // register's failure to store it comes back beside the Info, the document keeps the change.
  Result<InfoWithError> LinkAttachment(std::stop_token stop, const std::string& id, const std::string& key,
                                       const std::string& lineID, bool add);
  // The comparison of two different open documents.
  Result<compare::Result> Compare(const std::string& a, const std::string& b);

  // The document server over the page's files: answers every address of the page, on any
  // thread. The core must outlive the handler.
  WebHandler Handler(PageFiles files);

  // A reference turned into a document: the open document of docID, else a fresh reading of the
  // register row regID; ErrNotFound when it names nothing.
  Result<entry> resolve(std::stop_token stop, const std::string& docID, int64_t regID);
  // A transient entry of the file at path: read, checked, links and register view applied; not
  // recorded and not kept open.
  Result<entry> loadEntry(const std::string& path);

  // Rendering options from the settings alone.
  render::Options Options(const model::Document& doc);
  // Rendering options of an open or temporary entry: stamp values, prefill, created state,
  // payment code.
  render::Options optionsFor(const entry& e);
  // Sets the stamp values of an open document in the order given (first 24 non-empty labels;
  // values trimmed, cut to 80 code points, trimmed again). The register's refusal comes back
  // beside the Info; the values stay set.
  Result<InfoWithError> SetStamp(std::stop_token stop, const std::string& id,
                                 const std::vector<std::pair<std::string, std::string>>& values);
  // The automatic PDF file name of an entry.
  std::string pdfName(const entry& e, const render::ZonedTime& now, const settings::Settings& s);
  // Folder and file name of the automatic PDF of an open document, with the draft mark;
  // ErrNotFound for an unknown id.
  Result<std::pair<std::string, std::string>> PDFTarget(const std::string& id);
  // The full path of the automatic PDF that the settings draft would give: for the open document
  // id, else for a sample invoice at source, or as "rechnung.xml" in the Downloads folder when
  // source is empty. No draft mark.
  std::string PreviewTarget(const std::string& id, settings::Settings draft, const std::string& source = {});

  // The finished PDF of an open document: renderPDF; ErrNotFound for an unknown id.
  Result<std::string> PDF(std::stop_token stop, const std::string& id);
  // Saves the PDF of an open document at path. Replaces a file there unless noReplace, which
  // takes the first free name instead; the path written. Then the document's last export and
  // the settings' last PDF folder.
  Result<std::string> ExportPDF(std::stop_token stop, const std::string& id, const std::string& path,
                                bool noReplace = false);
  // Folder and file name proposed for saving an open document's PDF.
  Result<std::pair<std::string, std::string>> DefaultPDFPath(const std::string& id);
  // Saves the PDF of an open document to its automatic target under a free name; the path.
  Result<std::string> ExportAuto(std::stop_token stop, const std::string& id);
  // The same for any entry (batch, watcher, command line); ready, when given, is the finished
  // PDF of e made before (see writePDF).
  Result<std::string> exportAuto(std::stop_token stop, const entry& e, std::optional<std::string> ready = std::nullopt);

  // The finished PDF of an entry: rendered by the built-in writer or the browser, then finishPDF.
  Result<std::string> renderPDF(std::stop_token stop, const entry& e);
  // renderPDF with the settings and the render options given instead of the current ones.
  Result<std::string> renderPDFWith(std::stop_token stop, const entry& e, const settings::Settings& s,
                                    const render::Options& opt);
  // Appends image and PDF attachments as pages and embeds the original and the other
  // attachments, as the settings ask; every failure falls back to the plainer PDF.
  std::string finishPDF(std::stop_token stop, const entry& e, std::string rendered);
  // The same with the settings and render options given.
  std::string finishPDF(std::stop_token stop, const entry& e, std::string rendered, const settings::Settings& s,
                        const render::Options& opt);
  // The original electronic file of an entry as opened (at most 50 MiB, except a carrying PDF);
  // empty when there is none.
  std::string sourceBytes(const entry& e);
  // renderPDF (unless the finished PDF is ready), then writes the PDF at target (replacing a file
  // there, or under the first free name when noReplace), then the register's export mark and
  // "pdf" action; the path written.
  Result<std::string> writePDF(std::stop_token stop, const entry& e, const std::string& target,
                               bool noReplace = false, std::optional<std::string> ready = std::nullopt);

  // Register calls of the page; ErrNotFound without a register.
  Result<RegInfo> SetRegisterStatus(std::stop_token stop, int64_t id, std::string_view status, std::string_view note);
  Result<RegInfo> SetPayment(std::stop_token stop, int64_t id, std::string_view payStatus, std::string_view paidDate,
                             std::string_view paidAmount);
  Result<RegInfo> ConfirmBank(std::stop_token stop, int64_t id);

  // A snapshot of the open entry; ErrNotFound for an unknown id.
  Result<entry> get(const std::string& id);
  // The Info of a snapshot for a settings copy; takes no lock.
  app::Info infoOf(const entry& e, const settings::Settings& s);
  // Records the document in the register (when there is one, it is switched on and fp is set) and
  // consumes the mail-origin side file beside a file; the register's view, or none.
  std::optional<RegInfo> record(const model::Document& doc, const std::string& path, const std::string& fp,
                                bool hasFile);
  // Fills the bank check of r from the register; a failure leaves it absent.
  void addBank(RegInfo& r);
  // The view of a changed row, hung on every open document of that row (keeping their duplicate
  // lists; revisions unchanged); the last view made.
  RegInfo refreshReg(const register_::Entry& row);
  // Appends an action to the row of the fingerprint and refreshes its views; true when logged.
  // Failures are not reported.
  bool logAction(std::stop_token stop, const std::string& fp, const register_::Action& a);
  // Turns the side file beside path into the action "eingang" and deletes it.
  void logMailOrigin(const std::string& path, const std::string& fp);

  // Invoice creation (pool.cpp, create.cpp). Attachments handed out never carry data.
  // Puts the file at path into the attachment pool (types of xrgen::AttachmentTypes, at most
  // kMaxCreateAttachment bytes, checked on the bytes read).
  Result<xrgen::Attachment> AddCreateAttachment(const std::string& path);
  // The same for named bytes.
  Result<xrgen::Attachment> AddCreateAttachmentData(const std::string& name, std::string data);
  // Puts stored attachments back into the pool under new ids (no checks), in order.
  std::vector<xrgen::Attachment> poolAttachments(std::vector<register_::OutAttachment> list);
  // Validates the form (attachments taken from the pool by id) and, without problems, writes its
  // XML, reads it back and keeps it as the created document of id (a created one; a final one is
  // refused), of the same book row, or a new one in folder (empty: defaultCreateDir()).
  Result<CreateResult> CreatePreview(const xrgen::Invoice& form, const std::string& id, const std::string& folder);
  // The XML bytes and proposed path of a created document; ErrNotFound otherwise.
  Result<std::pair<std::string, std::string>> CreatedXML(const std::string& id);
  // Writes the created XML at path atomically (under the first free name when noReplace); the
  // path written. The entry's folder follows it, its file name and rev stay.
  Result<std::string> SaveCreatedXML(const std::string& id, const std::string& path, bool noReplace = false);
  // The proposed file name with the draft mark while not final; "" for an unknown id.
  std::string CreatedXMLName(const std::string& id);
  bool IsCreated(const std::string& id);
  // Reads a created document's XML again, so its findings and summary are in the current
  // language; a new revision. ErrNotFound for an id that is no created document.
  Result<app::Info> RereadCreated(const std::string& id);
  // Created and not final.
  bool CreatedDraft(const std::string& id);
  // The form's number; "" for an unknown or received document.
  std::string CreatedNumber(const std::string& id);
  // The PDF/A-3 invoice of a created entry with its CII and attachments embedded.
  Result<std::string> renderCreatedPDF(std::stop_token stop, const entry& e);
  // Reads the created XML back and keeps it (see CreatePreview); refuseFinal refuses a final target.
  Result<app::Info> placeCreated(app::Created c, const std::string& id, const std::string& folder,
                                 bool refuseFinal);

  // The outgoing book (outbook.cpp); stop goes to every register call.
  // CreatePreview, then the booking; a number another row has is the problem on "number".
  Result<BookResult> SaveCreated(std::stop_token stop, const xrgen::Invoice& form, const std::string& id,
                                 const std::string& folder);
  // Books an open created document (unless final) and records the paths given; the book id, 0
  // without a register or for a received document.
  Result<int64_t> StoreCreated(std::stop_token stop, const std::string& id, const std::string& xmlPath,
                               const std::string& pdfPath);
  Result<std::vector<register_::Outgoing>> ListOutgoing(std::stop_token stop, const register_::OutQuery& q);
  // A row as a form with fresh pool ids; as new: no book id, the next number, no dates.
  Result<xrgen::Invoice> LoadOutgoing(std::stop_token stop, int64_t bookID, bool asNew);
  // A row as a created document (an open one of the row is refreshed).
  Result<app::Info> OpenOutgoing(std::stop_token stop, int64_t bookID);
  Result<register_::Outgoing> FinalizeOutgoing(std::stop_token stop, int64_t bookID);
  // Books and finalises a created document.
  Result<app::Info> FinalizeCreated(std::stop_token stop, const std::string& id);
  Result<void> DeleteOutgoing(std::stop_token stop, int64_t bookID);
  // The form of a created draft with its attachments back in the pool.
  Result<xrgen::Invoice> CreatedForm(const std::string& id);
  // NewCreateSetup with the draft checked against its book row.
  CreateSetup CreateSetupFor(std::stop_token stop);
  // Info of an open document; ErrNotFound for an unknown id.
  Result<app::Info> infoFor(const std::string& id) { return Info(id); }
  // Mail and upload workflows (mailflow.cpp, uploadflow.cpp); see mailflow.h and uploadflow.h.
  Result<std::vector<mail::Attachment>> shareFiles(std::stop_token stop, const entry& e, std::string_view what);
  struct MailMethod {
    std::string Method, Label, Problem;
  };
  MailMethod mailMethod();
  MailRequest fillMail(std::size_t refs, const MailRequest& req);
  PlaceholderValues mailValues(const entry& e, int64_t count, const std::string& list);
  Result<MailPreview> PrepareMail(std::stop_token stop, const MailRequest& req);
  Result<MailResult> SendMail(std::stop_token stop, const MailRequest& req);
  Result<void> composeThunderbird(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                                  const std::string& subject, const std::string& body,
                                  const std::vector<mail::Attachment>& files);
  Result<upload::Profile> profile(const std::string& id);
  Result<UploadResult> Upload(std::stop_token stop, const std::vector<Ref>& refs, const std::string& profileID,
                              const std::function<void(int64_t done, int64_t total)>& progress);
  // Printing.
  // Prints the entries grouped by printer (the given one, else each kind's from the settings, in
  // order of first occurrence), one job per printer; copies 0 or less: the settings' copies. The
  // first failing group stops the later ones; the count printed comes with the error.
  PrintResult printEntriesTo(std::stop_token stop, const std::vector<entry>& entries, const std::string& title,
                             int copies, const std::string& printer);
  // One print job of entries on printer; logs "druck" for each entry printed.
  PrintResult printJob(std::stop_token stop, const std::vector<entry>& entries, const std::string& title, int copies,
                       const std::string& printer);
  // The page's direct printing of the referenced documents.
  PrintRefsResult PrintRefs(std::stop_token stop, const std::vector<Ref>& refs);
  // The command-line mode printto: one line per failure and the count, written to out; the exit code.
  int RunPrintTo(std::stop_token stop, const Request& req, std::ostream& out);

  // Batch runs.
  // Reads, checks and records the file at path as a transient entry (no id, not among the open
  // documents) and, with pdf, saves its automatic PDF; the entry whenever the document was read.
  std::pair<std::optional<entry>, BatchItem> batchEntry(std::stop_token stop, const std::string& path, bool pdf);
  // The same for the document already read from path (or its reading error).
  std::pair<std::optional<entry>, BatchItem> batchEntryOf(std::stop_token stop, const std::string& path,
                                                          Result<model::Document> doc, bool pdf);
  // Runs a batch, checking stop before each file; the final progress. onProgress may be empty.
  // Files are read, checked and rendered ahead on a few threads; everything that depends on the
  // order (the register, file names, progress, items) happens on the calling thread, file after
  // file, as without them.
  BatchProgress Batch(std::stop_token stop, const BatchOptions& opts, const BatchCallback& onProgress);
  // Merges the pages of the PDFs in order into a new "Sammel-PDF <date time>.pdf" (the settings'
  // PDF base folder, else the first PDF's folder) under a free name; its path.
  Result<std::string> combine(std::stop_token stop, const std::vector<std::string>& pdfs);

  // Mail files into the inbox.
  // Saves the readable document attachments of the mail file at path into the inbox folder of
  // the day (side file beside each new file); the paths saved or reused, and the error that
  // ended the call or that no document was found (paths saved before a failure are kept).
  // openFlags are added to the flags of the mail file's open(2) (O_NOFOLLOW: no link is read).
  MailPaths ExpandMail(const std::string& path, int openFlags = 0);
  // Every mail file of paths replaced by the paths ExpandMail gives for it, in order; one error
  // per failed mail.
  ExpandedPaths ExpandPaths(const std::vector<std::string>& paths);

 private:
  // Applies the attachment links stored for the fingerprint to a document no other thread sees;
  // true when there were any.
  bool applyLinks(model::Document& doc, const std::string& fp);
  // A file of a batch read, checked and hashed, and with pdfAhead its PDF rendered as it would be
  // before recording; this part of an entry touches neither the register nor the files written.
  struct batchRead;
  batchRead readForBatch(std::stop_token stop, const std::string& path, Result<model::Document> doc, bool pdfAhead);
  // The rest of batchEntryOf, in order: recorded, linked, summed up and, with pdf, saved (the PDF
  // rendered ahead is taken when recording and linking left what it depends on unchanged).
  std::pair<std::optional<entry>, BatchItem> batchEntryFrom(std::stop_token stop, const std::string& path,
                                                            batchRead r, bool pdf);
  Result<app::Info> keep(entry e, bool mayReuse);

  // Invoice creation.
  struct createStore;
  createStore& createAtts();
  struct pooled {
    xrgen::Attachment att;  // without data
    std::shared_ptr<const std::string> data;
  };
  // The pool's entries of the attachments' ids, by position; none for an unknown id.
  std::vector<std::optional<pooled>> poolGet(const std::vector<xrgen::Attachment>& atts);
  Result<int64_t> storeCreatedLocked(std::stop_token stop, const std::string& id, const std::string& xmlPath,
                                     const std::string& pdfPath);
  Result<register_::Outgoing> finalizeOutgoingLocked(std::stop_token stop, int64_t bookID);
  std::shared_ptr<createStore> cstore_;  // made on first use under mu_
  // Held across a booking's register calls and the matching changes of open documents; taken
  // before, never while, mu_, the pool's or the creation files' lock is held.
  std::mutex bookMu_;

  std::mutex mu_;  // guards seq_, docs_, order_ and every field of the entries in docs_
  int64_t seq_ = 0;
  std::map<std::string, entry> docs_;
  std::vector<std::string> order_;
};

// A core over the store with the system clock.
std::shared_ptr<Core> New(std::shared_ptr<settings::Store> store);

}  // namespace blv::app

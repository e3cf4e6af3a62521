// Page calls of invoice creation and the outgoing book: thin doors into the core that add the
// native dialogs, the profile's save folder for new created documents, the booking of a created
// invoice after one of its files was saved, and the next-number proposal.
#include <fmt/format.h>

#include "applog/applog.h"
#include "base/atomic_file.h"
#include "i18n/i18n.h"
#include "service_methods.h"

namespace blv::belvaro {

using nlohmann::ordered_json;

// Setup, profile and draft.

app::CreateSetup Service::CreateInit() { return core_->CreateSetupFor({}); }

// The page sends a whole profile, but LastNumber and SaveDir belong to booking and saving: the
// stored values overwrite the sent ones before the record is replaced. With RE-7 stored, a page
// sending RE-999 leaves RE-7.
Result<void> Service::CreateSaveProfile(app::CreateProfile profile) {
  // Read, change and write as one step, so a booking's last number is never undone.
  return app::UpdateCreateProfile([&](app::CreateProfile& stored) {
    profile.LastNumber = stored.LastNumber;
    profile.SaveDir = stored.SaveDir;
    stored = profile;
  });
}

// No form means the stored draft is removed. The form arrives by value, so dropping its
// attachments changes this copy alone.
Result<void> Service::CreateSaveDraft(std::optional<xrgen::Invoice> form) {
  if (form) form->Attachments.clear();
  return app::SaveCreateDraft(form);
}

// Attachments of the form.

Result<Service::AttachResult> Service::CreateAddAttachments() {
  if (!shell_) return Fail(Error("kein Fenster"));
  platform::DialogOptions o;
  o.Title = i18n::T("Anhang hinzufügen");
  o.Filters = {{i18n::T("Zulässige Anhänge (PDF, PNG, JPEG, CSV, XLSX, ODS)"),
                "*.pdf;*.png;*.jpg;*.jpeg;*.csv;*.xlsx;*.ods"}};
  o.Multiple = true;
  // Closing the dialog is no error: it gives no paths, and addAttachments then answers with two
  // empty lists.
  auto paths = shell_->OpenFiles(o);
  if (!paths) return Fail(paths.error());
  return addAttachments(*paths);
}

// Each path succeeds or fails by itself: a refused file adds its message and the loop goes on, so
// five files with three refused give two attachments and three texts, both in the order of paths.
Service::AttachResult Service::addAttachments(const std::vector<std::string>& paths) {
  AttachResult r;
  for (const auto& p : paths) {
    if (auto a = core_->AddCreateAttachment(p)) {
      r.Attachments.push_back(std::move(*a));
    } else {
      r.Errors.push_back(a.error().Message());
    }
  }
  return r;
}

// Preview, booking and the created XML.

Result<app::CreateResult> Service::CreatePreview(const xrgen::Invoice& form, const std::string& id) {
  // The profile is loaded again for each call, so a folder stored by createdIssued applies from
  // the next preview on.
  return core_->CreatePreview(form, id, app::LoadCreateProfile().SaveDir);
}

Result<app::BookResult> Service::CreateSave(const xrgen::Invoice& form, const std::string& id) {
  return core_->SaveCreated({}, form, id, app::LoadCreateProfile().SaveDir);
}

// The XML is fetched before anything is asked, so an unknown or received document fails without a
// dialog. After that come the dialog, the extension, the write and the booking, in this order: a
// row is touched only once the file exists.
Result<ExportResult> Service::CreateSaveXML(const std::string& id) {
  auto xml = core_->CreatedXML(id);
  if (!xml) return Fail(xml.error());
  if (!shell_) return Fail(Error("kein Fenster"));
  platform::DialogOptions o;
  o.Title = i18n::T("XML speichern …");
  o.Filters = {{i18n::T("XRechnung (*.xml)"), "*.xml"}};
  o.Folder = FolderOf(xml->second);
  o.Name = core_->CreatedXMLName(id);
  o.CreateFolders = true;
  auto chosen = shell_->SaveFile(o);
  if (!chosen) return Fail(chosen.error());
  // An empty path stands for a closed dialog. It is a successful result marked Cancelled, with
  // nothing written or booked.
  if (chosen->empty()) {
    ExportResult r;
    r.Cancelled = true;
    return r;
  }
  // The dialog confirmed replacing only the name typed: a name made longer takes a free one.
  auto [path, appended] = withExtension(*chosen, ".xml");
  // With rechnung.xml in the folder, "rechnung" is written as "rechnung (2).xml", while
  // "rechnung.xml" typed in full is replaced. The path really used comes back in saved, so that
  // one, not path, goes on to the booking.
  auto saved = core_->SaveCreatedXML(id, path, appended);
  if (!saved) return Fail(saved.error());
  return savedFile(id, *saved, "");
}

Result<xrgen::Invoice> Service::CreateEditDoc(const std::string& id) { return core_->CreatedForm(id); }

Result<app::Info> Service::CreateFinalize(const std::string& id) { return core_->FinalizeCreated({}, id); }

// Books a document after one of its files was saved. A document not created from the form gives an
// empty Booking, so received ones may be passed too. A refused booking becomes text in Error and a
// log line, not a failed call, because the file is already on disk.
Service::Booking Service::createdIssued(const std::string& id, const std::string& xmlPath, const std::string& pdfPath) {
  Booking b;
  if (!core_->IsCreated(id)) return b;
  if (auto booked = core_->StoreCreated({}, id, xmlPath, pdfPath)) {
    b.BookID = *booked;
  } else {
    b.Error = booked.error().Message();
    applog::Print(fmt::format("Ausgangsrechnung nicht im Rechnungsbuch gespeichert: {}", b.Error));
  }
  // Only an XML moves the profile's folder, and it does so even when the booking was refused. A
  // PDF comes with an empty xmlPath and leaves the folder as it is.
  if (!xmlPath.empty()) {
    (void)app::UpdateCreateProfile([&](app::CreateProfile& p) { p.SaveDir = FolderOf(xmlPath); });
  }
  return b;
}

// Builds the page's answer for a saved file and books it through createdIssued. If both paths are
// given, the XML path is the one reported. A booking error sits beside the path, so the page can
// show both.
ExportResult Service::savedFile(const std::string& id, const std::string& xmlPath, const std::string& pdfPath) {
  ExportResult r;
  r.Path = xmlPath.empty() ? pdfPath : xmlPath;
  Booking b = createdIssued(id, xmlPath, pdfPath);
  r.BookID = b.BookID;
  if (!b.Error.empty()) {
    r.BookError = i18n::T(
        "Die Datei ist gespeichert, aber die Rechnung konnte nicht in den Ausgangsrechnungen gespeichert werden: %v",
        {b.Error});
  }
  // Read after createdIssued, because booking stores the number as the last one: saving RE-2026-7
  // for the first time proposes RE-2026-8.
  r.NextNumber = app::NextNumber(app::LoadCreateProfile().LastNumber);
  return r;
}

// The outgoing book.

Result<std::vector<register_::Outgoing>> Service::OutgoingList(const register_::OutQuery& q) {
  return core_->ListOutgoing({}, q);
}

// With asNew the form is a copy under the next number, without issue date and bookId, and even a
// final row can be loaded. Without it a final row is refused.
Result<xrgen::Invoice> Service::OutgoingLoad(int64_t bookID, bool asNew) { return core_->LoadOutgoing({}, bookID, asNew); }

Result<app::Info> Service::OutgoingOpen(int64_t bookID) { return core_->OpenOutgoing({}, bookID); }

Result<register_::Outgoing> Service::OutgoingFinalize(int64_t bookID) { return core_->FinalizeOutgoing({}, bookID); }

Result<void> Service::OutgoingDelete(int64_t bookID) { return core_->DeleteOutgoing({}, bookID); }

namespace {

using Args = MethodArgs;

// The form as the page sends it; a member of the wrong type fails the call with its path.
Result<xrgen::Invoice> formArg(Args a) {
  xrgen::Invoice inv;
  if (auto err = xrgen::ReadJSON(a, inv)) return Fail(*err);
  return inv;
}

// A document id; null reads as "" (a form without a created document).
std::string idArg(Args a) { return a.is_null() ? std::string() : a.get<std::string>(); }

// Shared by the two calls that hand a form back to the page, CreateEditDoc and OutgoingLoad; a
// failure passes through unchanged.
Result<ordered_json> formJSON(Result<xrgen::Invoice> r) {
  if (!r) return Fail(r.error());
  return xrgen::ToJSON(*r);
}

// Both lists [] when empty.
ordered_json attachJSON(const Service::AttachResult& r) {
  ordered_json j = ordered_json::object();
  j["attachments"] = ordered_json::array();
  for (const auto& a : r.Attachments) j["attachments"].push_back(xrgen::ToJSON(a));
  j["errors"] = r.Errors;
  return j;
}

}  // namespace

// The number beside each name is its argument count. A call with another count is refused, which
// is why the lambdas index a without checking its size. The helpers addAttachments, createdIssued
// and savedFile have no entry, so the page can't call them.
void AddCreateMethods(MethodTable& m) {
  // Setup, profile and draft.
  m.insert({"CreateInit", {0, [](Service& s, Args) -> Result<ordered_json> { return ordered_json(s.CreateInit()); }}});
  m.insert({"CreateSaveProfile", {1, [](Service& s, Args a) {
                                    app::CreateProfile p;
                                    app::ReadProfile(a[0], p);
                                    return wrap(s.CreateSaveProfile(std::move(p)));
                                  }}});
  m.insert({"CreateSaveDraft", {1, [](Service& s, Args a) -> Result<ordered_json> {
                                  // null is a valid argument here and means removal, so it is
                                  // split off before formArg, which expects a form.
                                  if (a[0].is_null()) return wrap(s.CreateSaveDraft(std::nullopt));
                                  auto form = formArg(a[0]);
                                  if (!form) return Fail(form.error());
                                  return wrap(s.CreateSaveDraft(std::move(*form)));
                                }}});
  m.insert({"CreateAddAttachments", {0, [](Service& s, Args) -> Result<ordered_json> {
                                       auto r = s.CreateAddAttachments();
                                       if (!r) return Fail(r.error());
                                       return attachJSON(*r);
                                     }}});
  // Preview, booking and the created XML.
  m.insert({"CreatePreview", {2, [](Service& s, Args a) -> Result<ordered_json> {
                                // Only a form that can't be read fails the call. Problems in a
                                // readable form, such as an empty zip, are part of a successful
                                // result.
                                auto form = formArg(a[0]);
                                if (!form) return Fail(form.error());
                                return wrap(s.CreatePreview(*form, idArg(a[1])));
                              }}});
  m.insert({"CreateSave", {2, [](Service& s, Args a) -> Result<ordered_json> {
                             auto form = formArg(a[0]);
                             if (!form) return Fail(form.error());
                             return wrap(s.CreateSave(*form, idArg(a[1])));
                           }}});
  m.insert({"CreateSaveXML", {1, [](Service& s, Args a) { return wrap(s.CreateSaveXML(idArg(a[0]))); }}});
  m.insert({"CreateEditDoc", {1, [](Service& s, Args a) { return formJSON(s.CreateEditDoc(idArg(a[0]))); }}});
  m.insert({"CreateFinalize", {1, [](Service& s, Args a) { return wrap(s.CreateFinalize(idArg(a[0]))); }}});
  // The outgoing book.
  m.insert({"OutgoingList", {1, [](Service& s, Args a) -> Result<ordered_json> {
                               // A null query is accepted. A member of the wrong type, such as
                               // "viele" as limit, fails with a text that names it.
                               auto q = register_::OutQueryFromJSON(a[0]);
                               if (!q) return Fail(q.error());
                               return wrap(s.OutgoingList(*q));
                             }}});
  m.insert({"OutgoingLoad",
            {2, [](Service& s, Args a) { return formJSON(s.OutgoingLoad(a[0].get<int64_t>(), a[1].get<bool>())); }}});
  m.insert({"OutgoingOpen", {1, [](Service& s, Args a) { return wrap(s.OutgoingOpen(a[0].get<int64_t>())); }}});
  m.insert({"OutgoingFinalize", {1, [](Service& s, Args a) { return wrap(s.OutgoingFinalize(a[0].get<int64_t>())); }}});
  m.insert({"OutgoingDelete", {1, [](Service& s, Args a) { return wrap(s.OutgoingDelete(a[0].get<int64_t>())); }}});
}

}  // namespace blv::belvaro

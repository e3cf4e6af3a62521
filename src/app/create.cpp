// Invoices made in the program: the preview that writes and reads back the XRechnung, the created
// documents among the open ones, their XML and their PDF/A-3 invoice.
#include <algorithm>

#include "app/core.h"
#include "app/filenames.h"
#include "app/internal.h"
#include "app/pdf_merge.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "pdfexport/image_page.h"
#include "pdfexport/pdfexport.h"
#include "platform/registry.h"
#include "render/labels.h"
#include "zugferd/zugferd.h"

namespace blv::app {

using nlohmann::ordered_json;

namespace {

// Saved XML is readable by others, like a saved PDF.
constexpr mode_t kXMLMode = 0644;
// SaveCreatedXML hands this to both of its write paths. A test finds leftover temporary files by
// the .blv- prefix, so the two change together.
constexpr const char* kXMLTempPattern = ".blv-*.xml";

// Starting from array() makes an empty problem list serialise as [] and not as null.
ordered_json problemsJSON(const std::vector<xrgen::Problem>& ps) {
  ordered_json a = ordered_json::array();
  for (const xrgen::Problem& p : ps) a.push_back(ordered_json{{"field", p.Field}, {"msg", p.Msg}});
  return a;
}

// Country and currency codes pass through here ahead of the checks and the writers, so " de " and
// "DE" give the same XML.
std::string normalized(std::string_view s) { return AsciiUpper(TrimSpace(s)); }

}  // namespace

Error finalError(std::string_view number) {
  return i18n::Errorf("Die Rechnung %s ist finalisiert und kann nicht mehr geändert werden.", {std::string(number)});
}

// Without Info the key is left out, not written as null.
void to_json(ordered_json& j, const CreateResult& r) {
  j = ordered_json::object();
  j["problems"] = problemsJSON(r.Problems);
  if (r.Info) j["info"] = *r.Info;
}

// A BookID of 0 and an empty Next mean there is none, and their keys are left out.
void to_json(ordered_json& j, const BookResult& r) {
  j = ordered_json::object();
  j["problems"] = problemsJSON(r.Problems);
  if (r.Info) j["info"] = *r.Info;
  if (r.BookID != 0) j["bookId"] = r.BookID;
  if (!r.Next.empty()) j["nextNumber"] = r.Next;
}

// Takes the first folder that exists and creates none. Without either subfolder it is the home
// folder, and without a home the data folder.
std::string defaultCreateDir() {
  const std::string home = platform::HomeDir();
  if (home.empty()) return datadir::Dir();
  const std::string base = home.ends_with('/') ? home : home + "/";
  for (const char* sub : {"Documents", "Dokumente"}) {
    if (isDir(base + sub)) return base + sub;
  }
  return home;
}

// Form mistakes come back as Problems in a successful result; an error stands for a failed
// read-back or a final target. The work is done on a copy of the form, and the open documents
// change only in placeCreated at the end.
Result<CreateResult> Core::CreatePreview(const xrgen::Invoice& form, const std::string& id, const std::string& folder) {
  xrgen::Invoice inv = form;
  CreateResult out;
  // Runs parallel to inv.Attachments by index; renderCreatedPDF relies on that order when it pairs
  // names with bytes.
  std::vector<std::shared_ptr<const std::string>> data(inv.Attachments.size());
  const auto pooled = poolGet(inv.Attachments);
  for (std::size_t i = 0; i < inv.Attachments.size(); ++i) {
    xrgen::Attachment& a = inv.Attachments[i];
    // The loop carries on after a missing attachment so that one pass reports them all. The index
    // goes into the field name: the first is attachments.0.
    if (!pooled[i]) {
      out.Problems.push_back({"attachments." + std::to_string(i),
                              i18n::T("Der Anhang %s ist nicht mehr geladen – bitte erneut hinzufügen.", {a.Name})});
      continue;
    }
    // Name, type and size come from the pool, whatever the form says; the description stays the
    // form's.
    a.Name = pooled[i]->att.Name;
    a.Mime = pooled[i]->att.Mime;
    a.Size = pooled[i]->att.Size;
    a.Data = *pooled[i]->data;  // the writers need the bytes; dropped again below
    data[i] = pooled[i]->data;
  }
  inv.Seller.Country = normalized(inv.Seller.Country);
  inv.Buyer.Country = normalized(inv.Buyer.Country);
  inv.Currency = normalized(inv.Currency);
  for (xrgen::Problem& p : inv.Validate()) out.Problems.push_back(std::move(p));
  // Leaving here keeps an earlier preview under the same id as it was, its rev included.
  if (!out.Problems.empty()) return out;

  auto xml = std::make_shared<const std::string>(inv.XML());
  // A CII form is written once and both pointers share the buffer. Any other syntax needs a second
  // writing as CII for the PDF/A-3 invoice.
  auto cii = inv.Syntax == "cii" ? xml : std::make_shared<const std::string>(inv.CII());
  // Swapping with an empty string releases the memory, which clear() need not do. Both writers
  // have to be done by now; data still holds the bytes.
  for (xrgen::Attachment& a : inv.Attachments) std::string().swap(a.Data);
  app::Created c;
  c.BookID = form.BookID;
  c.XML = std::move(xml);
  c.CII = std::move(cii);
  c.AttData = std::move(data);
  // inv is moved from here, so whatever reads it has to stand above.
  c.Inv = std::make_shared<const xrgen::Invoice>(std::move(inv));
  auto info = placeCreated(std::move(c), id, folder, true);
  if (!info) return Fail(info.error());
  out.Info = std::move(*info);
  return out;
}

// Parses and analyses before taking mu_, so a failed read-back changes nothing and the lock covers
// just the lookup and the swap. The target is the created document with this id, else the one with
// the same BookID, else a new entry. With refuseFinal false a final target is replaced as well.
Result<app::Info> Core::placeCreated(app::Created c, const std::string& id, const std::string& folder,
                                     bool refuseFinal) {
  const std::string name = SanitizeTitle(c.Inv->Number, i18n::T("Rechnung")) + ".xml";
  auto doc = parse::Bytes(name, *c.XML);
  if (!doc) return Fail(Error("erzeugte XRechnung nicht lesbar: " + doc.error().Message(), doc.error()));
  analyze(*doc);
  const std::string dir = folder.empty() ? defaultCreateDir() : folder;
  const std::string path = dir.ends_with('/') ? dir + name : dir + "/" + name;
  auto shared = std::make_shared<const model::Document>(std::move(*doc));

  const settings::Settings s = Settings->Get();
  const render::ZonedTime now = Now();
  entry snap;
  {
    std::lock_guard lock(mu_);
    entry* target = nullptr;
    // A received document's id does not match here, so a preview cannot overwrite it; the search
    // goes on by BookID.
    if (auto it = docs_.find(id); !id.empty() && it != docs_.end() && it->second.created) {
      target = &it->second;
    } else if (c.BookID > 0) {
      for (const std::string& o : order_) {
        entry& e = docs_.at(o);
        if (e.created && e.created->BookID == c.BookID) {
          target = &e;
          break;
        }
      }
    }
    if (target != nullptr) {
      // A preview never turns a final invoice back into a draft the book does not hold.
      if (refuseFinal && target->created->Final) return Fail(finalError(target->created->Inv->Number));
      // Document, source, path and rev change under one lock so that they match for whoever takes
      // it next. The id and the opening time stay.
      target->doc = std::move(shared);
      target->created = std::move(c);
      target->path = path;
      ++target->rev;
      // The file exported before shows the old state, so it no longer counts as this document's
      // export.
      target->exported.clear();
      snap = *target;
    } else {
      entry e;
      e.id = "d" + std::to_string(++seq_);
      e.path = path;
      e.doc = std::move(shared);
      e.opened = now;
      e.rev = 1;
      e.created = std::move(c);
      // The copy and the id for order_ have to be taken before e is moved into docs_.
      snap = e;
      order_.push_back(e.id);
      docs_.emplace(e.id, std::move(e));
    }
  }
  return infoOf(snap, s);
}

// Returns copies made under the lock. A received document gives the same error as an unknown id.
Result<std::pair<std::string, std::string>> Core::CreatedXML(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = docs_.find(id);
  if (it == docs_.end() || !it->second.created) return Fail(ErrNotFound());
  return std::pair{*it->second.created->XML, it->second.path};
}

// Writes without holding mu_, then lets the entry follow to the new folder. With noReplace an
// existing file stays and the result names the file really written, such as x (2).xml for x.xml.
Result<std::string> Core::SaveCreatedXML(const std::string& id, const std::string& path, bool noReplace) {
  auto xml = CreatedXML(id);
  if (!xml) return Fail(xml.error());
  std::string written = path;
  if (noReplace) {
    auto w = WriteUnique(path, xml->first, kXMLTempPattern, kXMLMode);
    if (!w) return Fail(w.error());
    written = std::move(*w);
  } else if (auto w = WriteFileAtomic(path, xml->first, kXMLTempPattern, kXMLMode); !w) {
    return Fail(w.error());
  }
  std::lock_guard lock(mu_);
  // The document may have been closed during the write; the file still counts as saved.
  if (auto it = docs_.find(id); it != docs_.end()) {
    it->second.path = FolderOf(written) + "/" + lastElement(it->second.path);
  }
  return written;
}

std::string Core::CreatedXMLName(const std::string& id) {
  auto e = get(id);
  if (!e) return {};
  return draftName(*e, lastElement(e->path));
}

// Parses the kept XML again outside the lock and swaps the new reading in under a second one, so
// the entry has to be looked up twice.
Result<app::Info> Core::RereadCreated(const std::string& id) {
  std::shared_ptr<const std::string> xml;
  std::string path;
  {
    std::lock_guard lock(mu_);
    auto it = docs_.find(id);
    if (it == docs_.end() || !it->second.created) return Fail(ErrNotFound());
    // The shared pointer keeps the bytes alive without the lock and later tells whether the
    // invoice is still the same one.
    xml = it->second.created->XML;
    path = it->second.path;
  }
  auto doc = parse::Bytes(lastElement(path), *xml);
  if (!doc) return Fail(Error("erzeugte XRechnung nicht lesbar: " + doc.error().Message(), doc.error()));
  analyze(*doc);
  auto shared = std::make_shared<const model::Document>(std::move(*doc));
  const settings::Settings s = Settings->Get();
  entry snap;
  {
    std::lock_guard lock(mu_);
    auto it = docs_.find(id);
    if (it == docs_.end() || !it->second.created) return Fail(ErrNotFound());
    // A preview that replaced the invoice meanwhile keeps its own reading.
    if (it->second.created->XML == xml) {
      // The check above compares pointers, not text: a newer preview has its own buffer even if it
      // reads the same.
      it->second.doc = std::move(shared);
      ++it->second.rev;
    }
    snap = it->second;
  }
  return infoOf(snap, s);
}

bool Core::IsCreated(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = docs_.find(id);
  return it != docs_.end() && it->second.created.has_value();
}

// False also for unknown ids and received documents, so false does not mean final.
bool Core::CreatedDraft(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = docs_.find(id);
  return it != docs_.end() && it->second.created && !it->second.created->Final;
}

std::string Core::CreatedNumber(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = docs_.find(id);
  if (it == docs_.end() || !it->second.created) return {};
  return it->second.created->Inv->Number;
}

// Needs e.created to be set. Draws the invoice, appends image pages if the setting asks for them,
// then embeds the CII and the attached files.
Result<std::string> Core::renderCreatedPDF(std::stop_token stop, const entry& e) {
  const app::Created& c = *e.created;
  const xrgen::Invoice& inv = *c.Inv;
  const render::Options opt = optionsFor(e);
  // The thumbnails' pictures serve the image pages as well.
  const pdfexport::PictureCache pictures;
  auto pdf = pdfexport::PDF(*e.doc, opt);
  if (!pdf) return Fail(pdf.error());

  zugferd::MakeOptions mo;
  for (std::size_t i = 0; i < inv.Attachments.size(); ++i) {
    const xrgen::Attachment& a = inv.Attachments[i];
    // An index past AttData gives a null pointer, and with it an empty file, instead of a read out
    // of range.
    const std::shared_ptr<const std::string>& data = i < c.AttData.size() ? c.AttData[i] : nullptr;
    mo.Files.push_back({a.Name, a.Mime, a.Description, data ? *data : std::string()});
  }

  std::string out = std::move(*pdf);
  if (Settings->Get().PDFAppendAttach) {
    std::vector<std::string> pages;
    for (const model::Attachment& a : e.doc->Attachments) {
      // Other kinds, such as PDF, are embedded but get no page. An image that yields no page is
      // skipped as well.
      if (render::PreviewKind(AsciiLower(render::MimeOf(a))) != "image") continue;
      auto page = pdfexport::ImagePage(*e.doc, a.Key, opt);
      if (page && page->has_value()) pages.push_back(std::move(**page));
    }
    if (!pages.empty()) {
      // The views point into out and pages, so neither may change until the merge has returned.
      std::vector<std::string_view> all{out};
      all.insert(all.end(), pages.begin(), pages.end());
      // A failed merge keeps the invoice alone.
      if (auto merged = mergePDFs(stop, all)) out = std::move(*merged);
    }
  }

  const i18n::Lang& lang = i18n::Get(opt.Lang);
  mo.Title = inv.IsCredit() ? lang.T(MsgKey("Gutschrift %s"), {inv.Number}) : lang.T(MsgKey("Rechnung %s"), {inv.Number});
  mo.Subject = lang.T(MsgKey("an %s"), {inv.Buyer.Name});
  mo.Author = inv.Seller.Name;
  mo.Creator = "Belvaro";
  mo.Date = Now().Time;
  // The CII goes in even when the invoice's own XML is UBL.
  return zugferd::Make(stop, out, *c.CII, mo);
}

}  // namespace blv::app

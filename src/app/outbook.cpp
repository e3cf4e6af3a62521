// The outgoing book: created documents booked as rows, finalised, listed, loaded back into the form,
// opened and deleted, with the open created documents kept in step with their rows.
#include <charconv>

#include "app/core.h"
#include "app/internal.h"
#include "base/text.h"
#include "i18n/i18n.h"

namespace blv::app {

namespace {

// Shared by the check before the preview and the conflict found while booking, so the user reads
// the same sentence in both cases.
Error numberTaken(std::string_view number) {
  return i18n::Errorf("Die Rechnungsnummer %s ist in den Ausgangsrechnungen schon vergeben.", {std::string(number)});
}

// The row of a created record: the form with its book id and without attachment data, its XML,
// and the attachments with their data in form order.
register_::OutgoingFull bookRow(const app::Created& c, int64_t& cents) {
  // c.Inv, c.XML and c.CII are dereferenced unchecked, so a created record must carry all three.
  const xrgen::Invoice& inv = *c.Inv;
  register_::OutgoingFull row;
  row.ID = c.BookID;
  row.Number = inv.Number;
  row.TypeCode = inv.TypeCode;
  row.Syntax = inv.Syntax;
  row.IssueDate = inv.IssueDate;
  row.DueDate = inv.DueDate;
  row.Currency = inv.Currency;
  row.Buyer = inv.Buyer.Name;
  row.Payable = inv.Compute().Due.String();
  std::string digits = row.Payable;
  // Removing the point turns the printed amount into whole cents: "119.00" becomes 11900. If the
  // digits cannot be parsed or do not fit, from_chars leaves cents at 0.
  std::erase(digits, '.');
  cents = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), cents);
  // Works on a copy, because the invoice in the record is shared and const. The record's book id
  // is the current one; on a first booking it is still 0, which is why readers of the row set the
  // id from row.ID.
  xrgen::Invoice form = inv;
  form.BookID = c.BookID;
  for (xrgen::Attachment& a : form.Attachments) a.Data.clear();
  row.Form = xrgen::JSONText(form);
  row.XML = *c.XML;
  row.CII = *c.CII;
  for (std::size_t i = 0; i < inv.Attachments.size(); ++i) {
    const xrgen::Attachment& a = inv.Attachments[i];
    // AttData runs parallel to the form's attachments by index. Missing data becomes an empty
    // string instead of a skipped entry, so the positions still match when the row is read back.
    const auto& data = i < c.AttData.size() ? c.AttData[i] : nullptr;
    row.Attachments.push_back({a.Name, a.Mime, a.Description, data ? *data : std::string()});
  }
  return row;
}

}  // namespace

// Checks the number, makes the preview and then books it. What the user can correct in the form
// comes back as Problems in a successful result; other failures come back as errors.
Result<BookResult> Core::SaveCreated(std::stop_token stop, const xrgen::Invoice& form, const std::string& id,
                                     const std::string& folder) {
  if (!Register) return Fail(ErrNoRegister());
  // A failed query lets the check pass: the booking checks the number again in its transaction.
  if (!TrimSpace(form.Number).empty()) {
    if (auto used = Register->OutgoingNumberUsed(stop, form.Number, form.BookID); used && *used > 0) {
      BookResult r;
      r.Problems.push_back({"number", numberTaken(form.Number).Message()});
      return r;
    }
  }
  // From here on the document is open. A booking that fails below does not take the preview back.
  auto preview = CreatePreview(form, id, folder);
  if (!preview) return Fail(preview.error());
  BookResult r;
  if (!preview->Problems.empty()) {
    r.Problems = std::move(preview->Problems);
    return r;
  }
  const std::string docID = preview->Info->ID;
  auto bookID = StoreCreated(stop, docID, "", "");
  if (!bookID) {
    // storeCreatedLocked wraps the register's error in its own text, so the cause can still be
    // recognised here while the message is ready for the form.
    if (bookID.error().Is(register_::ErrNumberUsed())) {
      r.Problems.push_back({"number", bookID.error().Message()});
      return r;
    }
    return Fail(bookID.error());
  }
  // Asked for again, because the booking has changed the entry's book id since the preview.
  auto info = infoFor(docID);
  if (!info) return Fail(info.error());
  r.Info = std::move(*info);
  r.BookID = *bookID;
  // Read after the booking, since a first booking has just stored its number as the last one.
  r.Next = NextNumber(LoadCreateProfile().LastNumber);
  return r;
}

Result<int64_t> Core::StoreCreated(std::stop_token stop, const std::string& id, const std::string& xmlPath,
                                   const std::string& pdfPath) {
  std::lock_guard book(bookMu_);
  return storeCreatedLocked(std::move(stop), id, xmlPath, pdfPath);
}

// The caller must hold bookMu_. Returns 0 without a register or for a received document, otherwise
// the row's id. mu_ is taken just briefly to copy the record and later to write the id back, so
// other users of docs_ do not wait for the register.
Result<int64_t> Core::storeCreatedLocked(std::stop_token stop, const std::string& id, const std::string& xmlPath,
                                         const std::string& pdfPath) {
  if (!Register) return 0;
  std::optional<app::Created> c;
  {
    std::lock_guard lock(mu_);
    auto it = docs_.find(id);
    if (it == docs_.end()) return Fail(ErrNotFound());
    if (!it->second.created) return 0;
    c = it->second.created;
  }
  int64_t bookID = c->BookID;
  // A final record is not written again, but its id is still returned and its paths can still be
  // recorded.
  if (!c->Final) {
    int64_t cents = 0;
    const register_::OutgoingFull row = bookRow(*c, cents);
    auto saved = Register->SaveOutgoing(stop, row, cents);
    if (!saved) {
      if (saved.error().Is(register_::ErrFinalized())) {
        return Fail(Error(finalError(c->Inv->Number).Message(), saved.error()));
      }
      if (saved.error().Is(register_::ErrNumberUsed())) {
        return Fail(Error(numberTaken(c->Inv->Number).Message(), saved.error()));
      }
      return Fail(saved.error());
    }
    bookID = *saved;
    {
      std::lock_guard lock(mu_);
      // Looked up anew, because the document may have been closed while mu_ was free.
      if (auto it = docs_.find(id); it != docs_.end() && it->second.created) it->second.created->BookID = bookID;
    }
    // The copy still shows the id from before the save, so 0 means a first booking. Saving an
    // older invoice again must not set the last number back.
    if (c->BookID == 0) {
      const std::string number = c->Inv->Number;
      (void)UpdateCreateProfile([&](CreateProfile& p) { p.LastNumber = number; });
    }
  }
  if (bookID > 0 && (!xmlPath.empty() || !pdfPath.empty())) {
    (void)Register->SetOutgoingPaths(stop, bookID, xmlPath, pdfPath);
  }
  return bookID;
}

// Without a register the list is empty rather than an error, unlike loading or opening a single
// row.
Result<std::vector<register_::Outgoing>> Core::ListOutgoing(std::stop_token stop, const register_::OutQuery& q) {
  if (!Register) return std::vector<register_::Outgoing>{};
  return Register->ListOutgoing(std::move(stop), q);
}

// Turns a row back into a form. A final row is refused for editing but may serve as the model for
// a new invoice.
Result<xrgen::Invoice> Core::LoadOutgoing(std::stop_token stop, int64_t bookID, bool asNew) {
  if (!Register) return Fail(ErrNoRegister());
  auto row = Register->GetOutgoing(std::move(stop), bookID);
  if (!row) return Fail(row.error());
  if (row->Status == "final" && !asNew) return Fail(finalError(row->Number));
  auto inv = xrgen::ParseJSON(row->Form);
  if (!inv) return Fail(inv.error());
  inv->BookID = row->ID;
  // The stored form holds the attachments without their data, so they are replaced by the row's
  // own, which have it.
  inv->Attachments = poolAttachments(std::move(row->Attachments));
  if (asNew) {
    // Id 0 makes the next save a first booking, so the model row stays untouched. The dates are
    // cleared because they belong to the old invoice.
    inv->BookID = 0;
    inv->Number = NextNumber(LoadCreateProfile().LastNumber);
    for (std::string* d : {&inv->IssueDate, &inv->DueDate, &inv->DeliveryDate, &inv->PeriodStart, &inv->PeriodEnd}) {
      d->clear();
    }
  }
  return std::move(*inv);
}

// Rebuilds the created record from the row and places it among the open documents, final rows
// included.
Result<app::Info> Core::OpenOutgoing(std::stop_token stop, int64_t bookID) {
  if (!Register) return Fail(ErrNoRegister());
  // Under the booking lock, so that a finalising at the same time is not undone by this refresh.
  std::lock_guard book(bookMu_);
  auto row = Register->GetOutgoing(std::move(stop), bookID);
  if (!row) return Fail(row.error());
  auto inv = xrgen::ParseJSON(row->Form);
  if (!inv) return Fail(inv.error());
  inv->BookID = row->ID;
  app::Created c;
  // Pairs the form's attachments with the row's by position, the counterpart of bookRow. The data
  // moves into AttData, and an attachment without a stored partner gets a null there.
  for (std::size_t i = 0; i < inv->Attachments.size(); ++i) {
    inv->Attachments[i].Data.clear();
    c.AttData.push_back(i < row->Attachments.size()
                            ? std::make_shared<const std::string>(std::move(row->Attachments[i].Data))
                            : nullptr);
  }
  c.XML = std::make_shared<const std::string>(std::move(row->XML));
  // A row without its own CII shares the XML, so the pointer is set in either case, as bookRow
  // needs.
  c.CII = row->CII && !row->CII->empty() ? std::make_shared<const std::string>(std::move(*row->CII)) : c.XML;
  c.BookID = row->ID;
  c.Final = row->Status == "final";
  c.Finalized = row->Finalized;
  c.Inv = std::make_shared<const xrgen::Invoice>(std::move(*inv));
  return placeCreated(std::move(c), "", LoadCreateProfile().SaveDir, false);
}

Result<register_::Outgoing> Core::FinalizeOutgoing(std::stop_token stop, int64_t bookID) {
  if (!Register) return Fail(ErrNoRegister());
  std::lock_guard book(bookMu_);
  return finalizeOutgoingLocked(std::move(stop), bookID);
}

// The caller must hold bookMu_. The row is changed first, and the open documents follow just when
// that succeeded. The loop goes on after a match, as several open documents may belong to one row.
Result<register_::Outgoing> Core::finalizeOutgoingLocked(std::stop_token stop, int64_t bookID) {
  auto row = Register->FinalizeOutgoing(std::move(stop), bookID);
  if (!row) return Fail(row.error());
  std::lock_guard lock(mu_);
  for (auto& [id, e] : docs_) {
    if (!e.created || e.created->BookID != bookID) continue;
    e.created->Final = true;
    e.created->Finalized = row->Finalized;
    ++e.rev;
  }
  return row;
}

Result<app::Info> Core::FinalizeCreated(std::stop_token stop, const std::string& id) {
  {
    // One lock spans saving and finalising, so no other booking or deletion gets in between, and
    // the row is final with the content just saved. The locked variants are called because the
    // mutex is already held.
    std::lock_guard book(bookMu_);
    auto bookID = storeCreatedLocked(stop, id, "", "");
    if (!bookID) return Fail(bookID.error());
    // No book id: either no register, or a received document that has no row to finalise.
    if (*bookID == 0) return Fail(Register ? ErrNotFound() : ErrNoRegister());
    if (auto row = finalizeOutgoingLocked(stop, *bookID); !row) return Fail(row.error());
  }
  return infoFor(id);
}

Result<void> Core::DeleteOutgoing(std::stop_token stop, int64_t bookID) {
  if (!Register) return Fail(ErrNoRegister());
  std::lock_guard book(bookMu_);
  if (auto r = Register->DeleteOutgoing(std::move(stop), bookID); !r) {
    if (r.error().Is(register_::ErrFinalized())) {
      return Fail(i18n::MakeError("Finalisierte Rechnungen bleiben erhalten und lassen sich nicht löschen."));
    }
    return Fail(r.error());
  }
  // Taken inside bookMu_, as in booking and finalising. Code that needs both must keep this order,
  // or two threads could wait for each other.
  std::lock_guard lock(mu_);
  for (auto& [id, e] : docs_) {
    // The document stays open but loses its row, so saving it again books a new one.
    if (e.created && e.created->BookID == bookID) e.created->BookID = 0;
  }
  return {};
}

// Gives the form from the open document and not from its row, so it also works for a document that
// was never booked.
Result<xrgen::Invoice> Core::CreatedForm(const std::string& id) {
  std::optional<app::Created> c;
  {
    std::lock_guard lock(mu_);
    auto it = docs_.find(id);
    if (it == docs_.end() || !it->second.created) return Fail(ErrNotFound());
    c = it->second.created;
  }
  if (c->Final) return Fail(finalError(c->Inv->Number));
  xrgen::Invoice inv = *c->Inv;
  inv.BookID = c->BookID;
  std::vector<register_::OutAttachment> stored;
  // Joins names and data by position again, with empty data where none is held, so no attachment
  // drops out of the form.
  for (std::size_t i = 0; i < inv.Attachments.size(); ++i) {
    const xrgen::Attachment& a = inv.Attachments[i];
    const auto& data = i < c->AttData.size() ? c->AttData[i] : nullptr;
    stored.push_back({a.Name, a.Mime, a.Description, data ? *data : std::string()});
  }
  inv.Attachments = poolAttachments(std::move(stored));
  return inv;
}

// A draft whose row is final or cannot be read loses its book id but keeps its content, so saving
// it books a new row. Otherwise the attachments come from the row.
CreateSetup Core::CreateSetupFor(std::stop_token stop) {
  CreateSetup s = NewCreateSetup();
  if (s.Draft && s.Draft->BookID > 0 && Register) {
    auto row = Register->GetOutgoing(std::move(stop), s.Draft->BookID);
    if (!row || row->Status == "final") {
      s.Draft->BookID = 0;
    } else {
      s.Draft->Attachments = poolAttachments(std::move(row->Attachments));
    }
  }
  return s;
}

}  // namespace blv::app

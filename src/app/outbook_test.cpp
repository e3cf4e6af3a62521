/*
 * Drives created invoices through the outgoing book: a form becomes an open document, booking it
 * makes or updates a register row, and the row is then opened, copied, finalised or deleted. After
 * most steps the tests read the row, the open document or the profile again, so the stored state
 * is checked as well as the returned value. Open documents, rows and the profile's LastNumber are
 * shared by the steps of a test, so those steps depend on their order. Refusals are compared by
 * their German text, by error identity with Is, or both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "app/create_test_support.h"

namespace blv::app::testing {
namespace {

class OutbookTest : public CreateFixture {
 protected:
  // A failed read is reported without ending the test, and the empty row lets the caller's
  // comparisons run on instead of dereferencing an absent result.
  register_::OutgoingFull row(int64_t id) {
    auto r = core->Register->GetOutgoing({}, id);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
    return r ? *r : register_::OutgoingFull{};
  }
  // A return of 0 can also mean that the listing failed, which the expectation has then already
  // reported.
  std::size_t rows() {
    auto l = core->ListOutgoing({}, {});
    EXPECT_TRUE(l.has_value());
    return l ? l->size() : 0;
  }
  // Only the number differs from the fixture. Tests that book several forms need a number for
  // each, since a number belongs to one row.
  xrgen::Invoice form(const std::string& number = "RE-2026-7") {
    xrgen::Invoice f = FormFixture("create-cii.json");
    f.Number = number;
    return f;
  }
  // The assertion returns from this helper only; the calling test goes on after a failure.
  void setLastNumber(const std::string& n) {
    ASSERT_TRUE(UpdateCreateProfile([&](CreateProfile& p) { p.LastNumber = n; }).has_value());
  }
};

TEST_F(OutbookTest, BookingWritesTheRowAsTheFormStands) {
  // Quantity -1 at 0,42 with 19 % VAT: due -0.50.
  xrgen::Invoice f = form();
  // The net amount is -1 × 0.42 = -0.42, its VAT -0.0798 rounds to -0.08, and together they give
  // the -0.50 expected as Payable. The comma in the form turns into a point in the row.
  f.Lines = {{"Rückgabe", "", "", "-1", "C62", "0,42", "19"}};
  auto pdf = core->AddCreateAttachmentData("Aufmass.pdf", Fixture("aufmass.pdf"));
  ASSERT_TRUE(pdf.has_value());
  // The description is changed after the file went into the pool, so the row must take it from the
  // form.
  pdf->Description = "Aufmaß";
  f.Attachments = {*pdf};
  auto r = core->SaveCreated({}, f, "", out);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_TRUE(r->Problems.empty()) << r->Problems.front().Msg;
  ASSERT_GT(r->BookID, 0);
  ASSERT_TRUE(r->Info.has_value());
  EXPECT_EQ(r->Info->BookID, r->BookID);
  // Next counts up the digits at the end of the number just booked: 7 becomes 8 and the year
  // before it stays.
  EXPECT_EQ(r->Next, "RE-2026-8");

  register_::OutgoingFull got = row(r->BookID);
  EXPECT_EQ(got.Number, "RE-2026-7");
  EXPECT_EQ(got.TypeCode, "380");
  EXPECT_EQ(got.Syntax, "cii");
  EXPECT_EQ(got.IssueDate, "2026-03-02");
  EXPECT_EQ(got.DueDate, "2026-03-16");
  EXPECT_EQ(got.Currency, "EUR");
  EXPECT_EQ(got.Buyer, "Kunde AG");
  EXPECT_EQ(got.Payable, "-0.50");
  EXPECT_EQ(got.Status, "entwurf");
  // For a form of syntax cii, the XML of the open document, the row's XML and the row's CII are
  // one and the same text.
  EXPECT_EQ(got.XML, core->CreatedXML(r->Info->ID)->first);
  ASSERT_TRUE(got.CII.has_value());
  EXPECT_EQ(*got.CII, got.XML);
  ASSERT_EQ(got.Attachments.size(), 1u);
  EXPECT_EQ(got.Attachments[0].Name, "Aufmass.pdf");
  EXPECT_EQ(got.Attachments[0].Description, "Aufmaß");
  EXPECT_TRUE(got.Attachments[0].Data == Fixture("aufmass.pdf"));
  // The form is compact, without data and, for a new row, without book id.
  EXPECT_EQ(got.Form.find('\n'), std::string::npos);
  // A quote, colon and space would follow a key in spaced JSON, so finding none shows the compact
  // form.
  EXPECT_EQ(got.Form.find("\": "), std::string::npos);
  EXPECT_THAT(got.Form, ::testing::Not(::testing::HasSubstr("bookId")));
  EXPECT_THAT(got.Form, ::testing::Not(::testing::HasSubstr("%PDF")));
  EXPECT_THAT(got.Form, ::testing::HasSubstr("\"size\":" + std::to_string(Fixture("aufmass.pdf").size())));
  nlohmann::ordered_json j = *r;
  // Without problems the JSON still carries an empty array, not null and not a missing key.
  EXPECT_EQ(j["problems"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["bookId"], r->BookID);

  // Booked again: the same row, now naming itself in its form.
  auto again = core->StoreCreated({}, r->Info->ID, "", "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, r->BookID);
  EXPECT_THAT(row(r->BookID).Form, ::testing::HasSubstr("\"bookId\":" + std::to_string(r->BookID)));
  EXPECT_EQ(rows(), 1u);
}

// HAND-1 plays a value entered between two bookings. Were LastNumber written at each booking, the
// second would put RE-2026-7 back.
TEST_F(OutbookTest, LastNumberIsSetOnceAtTheFirstBooking) {
  Info i = preview(form("RE-2026-7"));
  auto first = core->StoreCreated({}, i.ID, "", "");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(LoadCreateProfile().LastNumber, "RE-2026-7");
  setLastNumber("HAND-1");
  auto second = core->StoreCreated({}, i.ID, dir / "x.xml", "");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(LoadCreateProfile().LastNumber, "HAND-1");
  // A path given at a later booking is added to the existing row, while the empty PDF path leaves
  // that field empty.
  EXPECT_EQ(row(*first).XMLPath, dir / "x.xml");
  EXPECT_EQ(row(*first).PDFPath, "");
}

// One row, RE-1, goes through its whole life here, from refused duplicate to refused deletion, so
// the blocks can't be reordered. RE-2 then covers deletion of a draft.
TEST_F(OutbookTest, TheBooksEdgeCases) {
  // A number another row has: only the problem, no document.
  auto a = core->SaveCreated({}, form("RE-1"), "", out);
  ASSERT_TRUE(a.has_value() && a->Problems.empty());
  // Counted before the refused save, to show afterwards that it left no open document behind.
  const std::size_t open = core->List().size();
  auto taken = core->SaveCreated({}, form("RE-1"), "", out);
  ASSERT_TRUE(taken.has_value());
  ASSERT_EQ(taken->Problems.size(), 1u);
  EXPECT_EQ(taken->Problems[0].Field, "number");
  EXPECT_EQ(taken->Problems[0].Msg, "Die Rechnungsnummer RE-1 ist in den Ausgangsrechnungen schon vergeben.");
  EXPECT_EQ(taken->BookID, 0);
  EXPECT_EQ(core->List().size(), open);

  // The form of its own row passes the number check and updates that row.
  xrgen::Invoice own = form("RE-1");
  // The book id is what sets this form apart from the refused one above: the number is still
  // taken, but by the row the form names.
  own.BookID = a->BookID;
  own.Note = "geändert";
  auto updated = core->SaveCreated({}, own, a->Info->ID, out);
  ASSERT_TRUE(updated.has_value() && updated->Problems.empty());
  EXPECT_EQ(updated->BookID, a->BookID);
  EXPECT_THAT(row(a->BookID).XML, ::testing::HasSubstr("geändert"));
  EXPECT_EQ(rows(), 1u);

  // Opening the row twice refreshes one document.
  auto o1 = core->OpenOutgoing({}, a->BookID);
  auto o2 = core->OpenOutgoing({}, a->BookID);
  ASSERT_TRUE(o1 && o2);
  EXPECT_EQ(o1->ID, o2->ID);
  // Rev rises by one for a refresh and by one more for finalising below; deleting a draft row
  // leaves it as it was.
  EXPECT_EQ(o2->Rev, o1->Rev + 1);

  // Finalising the row turns the open document final.
  auto fin = core->FinalizeOutgoing({}, a->BookID);
  ASSERT_TRUE(fin.has_value()) << fin.error().Message();
  EXPECT_EQ(fin->Status, "final");
  auto after = core->Info(o2->ID);
  EXPECT_TRUE(after->Final);
  EXPECT_EQ(after->Finalized, fin->Finalized);
  EXPECT_EQ(after->Rev, o2->Rev + 1);
  EXPECT_FALSE(core->CreatedDraft(o2->ID));

  // The open document and the row are two ways into editing, and both must refuse with this text.
  const std::string finalText = "Die Rechnung RE-1 ist finalisiert und kann nicht mehr geändert werden.";
  auto edit = core->CreatedForm(o2->ID);
  ASSERT_FALSE(edit.has_value());
  EXPECT_EQ(edit.error().Message(), finalText);
  auto load = core->LoadOutgoing({}, a->BookID, false);
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error().Message(), finalText);

  // As new: the next number, no dates, no book id.
  setLastNumber("RE-0099");
  auto copy = core->LoadOutgoing({}, a->BookID, true);
  ASSERT_TRUE(copy.has_value()) << copy.error().Message();
  EXPECT_EQ(copy->Number, "RE-0100");
  EXPECT_EQ(copy->BookID, 0);
  EXPECT_EQ(copy->IssueDate, "");
  EXPECT_EQ(copy->DueDate, "");
  EXPECT_EQ(copy->DeliveryDate, "");
  EXPECT_EQ(copy->Seller, own.Seller);

  // A final row stays.
  auto del = core->DeleteOutgoing({}, a->BookID);
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error().Message(), "Finalisierte Rechnungen bleiben erhalten und lassen sich nicht löschen.");
  EXPECT_EQ(row(a->BookID).Status, "final");

  // A draft row is deleted; its open document is unbooked and books a new row again.
  auto b = core->SaveCreated({}, form("RE-2"), "", out);
  ASSERT_TRUE(b.has_value() && b->Problems.empty());
  // Overwritten so that the rebooking shows its effect: after the deletion it counts as a first
  // booking and sets LastNumber to RE-2 again.
  setLastNumber("HAND");
  ASSERT_TRUE(core->DeleteOutgoing({}, b->BookID).has_value());
  EXPECT_EQ(core->Info(b->Info->ID)->BookID, 0);
  EXPECT_EQ(core->Info(b->Info->ID)->Rev, b->Info->Rev);
  auto rebooked = core->StoreCreated({}, b->Info->ID, "", "");
  ASSERT_TRUE(rebooked.has_value());
  EXPECT_EQ(row(*rebooked).Status, "entwurf");
  EXPECT_EQ(LoadCreateProfile().LastNumber, "RE-2");
  EXPECT_FALSE(core->DeleteOutgoing({}, 999).has_value()) << "a missing row gives the deleting text";
}

TEST_F(OutbookTest, LoadingARowPutsItsAttachmentsBackIntoThePool) {
  xrgen::Invoice f = form();
  auto png = core->AddCreateAttachmentData("pixel.png", Fixture("pixel.png"));
  ASSERT_TRUE(png.has_value());
  f.Attachments = {*png};
  auto r = core->SaveCreated({}, f, "", out);
  ASSERT_TRUE(r.has_value() && r->Problems.empty());
  auto loaded = core->LoadOutgoing({}, r->BookID, false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->BookID, r->BookID);
  ASSERT_EQ(loaded->Attachments.size(), 1u);
  // Loading registers the stored bytes under a new id and hands out the form without them, so the
  // id from before the save is not reused.
  EXPECT_NE(loaded->Attachments[0].ID, png->ID);
  EXPECT_TRUE(loaded->Attachments[0].Data.empty());
  // The fresh id works in a preview.
  Info again = preview(*loaded, r->Info->ID);
  EXPECT_EQ(again.ID, r->Info->ID);
  // A non-null entry shows that the preview found the bytes behind the fresh id.
  EXPECT_TRUE(core->get(again.ID)->created->AttData[0] != nullptr);

  // Editing the open document also registers its attachments anew, so this form and the loaded one
  // don't share an id.
  auto edit = core->CreatedForm(r->Info->ID);
  ASSERT_TRUE(edit.has_value());
  EXPECT_EQ(edit->BookID, r->BookID);
  EXPECT_EQ(edit->Attachments[0].Name, "pixel.png");
  EXPECT_NE(edit->Attachments[0].ID, loaded->Attachments[0].ID);
}

// Each thread brings a different path. The single row must end up with both, so an empty path may
// not erase one that the other thread stored.
TEST_F(OutbookTest, TwoThreadsBookingAFreshPreviewMakeOneRow) {
  for (int round = 0; round < 5; ++round) {
    Info i = preview(form("T-" + std::to_string(round)));
    // Releases both threads together to make their bookings overlap. Each round uses a new number,
    // which gives five rows in the end.
    std::barrier start(2);
    int64_t ids[2] = {};
    std::vector<std::thread> ts;
    for (int t = 0; t < 2; ++t) {
      ts.emplace_back([&, t] {
        start.arrive_and_wait();
        auto r = core->StoreCreated({}, i.ID, t == 0 ? "a.xml" : "", t == 1 ? "a.pdf" : "");
        // Each thread writes its own slot, so no lock is needed. A failed booking leaves -1, which
        // the check after the join reports.
        ids[t] = r.value_or(-1);
      });
    }
    for (auto& th : ts) th.join();
    EXPECT_GT(ids[0], 0);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(row(ids[0]).XMLPath, "a.xml");
    EXPECT_EQ(row(ids[0]).PDFPath, "a.pdf");
  }
  EXPECT_EQ(rows(), 5u);
}

TEST_F(OutbookTest, ASecondDocumentWithABookedNumberGetsTheNumberText) {
  Info first = preview(form("RE-7"));
  ASSERT_TRUE(core->StoreCreated({}, first.ID, "", "").has_value());
  // A preview with a booked number still opens; the clash is found when it is booked.
  Info second = preview(form("RE-7"));
  auto r = core->StoreCreated({}, second.ID, "", "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "Die Rechnungsnummer RE-7 ist in den Ausgangsrechnungen schon vergeben.");
  EXPECT_TRUE(r.error().Is(register_::ErrNumberUsed()));
  // The refused document stays open and unbooked.
  EXPECT_EQ(core->Info(second.ID)->BookID, 0);
}

TEST_F(OutbookTest, BookingOverAFinalRowIsRefusedByIdentity) {
  auto a = core->SaveCreated({}, form("RE-8"), "", out);
  ASSERT_TRUE(a.has_value() && a->Problems.empty());
  ASSERT_TRUE(core->FinalizeOutgoing({}, a->BookID).has_value());
  // Closing the finalised document leaves only the row. The refusal must then come from the row
  // that the new preview names, not from a document already marked final.
  core->Close(a->Info->ID);
  xrgen::Invoice f = form("RE-8");
  f.BookID = a->BookID;
  Info i = preview(f);
  auto r = core->StoreCreated({}, i.ID, "", "");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(register_::ErrFinalized()));
  EXPECT_EQ(r.error().Message(), "Die Rechnung RE-8 ist finalisiert und kann nicht mehr geändert werden.");
}

// A received document has a valid id but is no created one, so finalising it fails just as for the
// unknown id d99.
TEST_F(OutbookTest, FinalizingAReceivedDocumentIsNotFound) {
  auto received = core->Open(put("eingang/rechnung.xml", RichInvoice()));
  ASSERT_TRUE(received.has_value());
  auto r = core->FinalizeCreated({}, received->ID);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrNotFound()));
  EXPECT_TRUE(core->FinalizeCreated({}, "d99").error().Is(ErrNotFound()));
  // Booking a received document is no error but does nothing: 0 means no row, and -1 would show a
  // failure.
  EXPECT_EQ(core->StoreCreated({}, received->ID, "x.xml", "").value_or(-1), 0);
}

TEST_F(OutbookTest, WithoutARegister) {
  // Builds the core again without a register. Booking and listing then succeed with 0 and an empty
  // list, while the calls that need a row fail with ErrNoRegister.
  make({.withRegister = false});
  Info i = preview(form());
  EXPECT_EQ(core->StoreCreated({}, i.ID, "x.xml", "").value_or(-1), 0);
  auto list = core->ListOutgoing({}, {});
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
  EXPECT_TRUE(core->SaveCreated({}, form(), "", out).error().Is(ErrNoRegister()));
  EXPECT_TRUE(core->FinalizeCreated({}, i.ID).error().Is(ErrNoRegister()));
  EXPECT_TRUE(core->LoadOutgoing({}, 1, false).error().Is(ErrNoRegister()));
  EXPECT_TRUE(core->OpenOutgoing({}, 1).error().Is(ErrNoRegister()));
  EXPECT_TRUE(core->FinalizeOutgoing({}, 1).error().Is(ErrNoRegister()));
  EXPECT_TRUE(core->DeleteOutgoing({}, 1).error().Is(ErrNoRegister()));
  EXPECT_EQ(core->SaveCreated({}, form(), "", out).error().Message(), "Das Rechnungsbuch ist nicht verfügbar.");
  // A draft keeps its book id and has no attachments.
  xrgen::Invoice d = form();
  d.BookID = 4;
  ASSERT_TRUE(SaveCreateDraft(d).has_value());
  // The id stays although no row 4 can be looked up; with a register, a deleted or final row
  // resets it to 0, as the next test shows.
  EXPECT_EQ(core->CreateSetupFor({}).Draft->BookID, 4);
}

TEST_F(OutbookTest, ADraftOfADeletedOrFinalRowOpensAsNew) {
  xrgen::Invoice f = form("RE-20");
  auto png = core->AddCreateAttachmentData("pixel.png", Fixture("pixel.png"));
  f.Attachments = {*png};
  auto draftRow = core->SaveCreated({}, f, "", out);
  auto finalRow = core->SaveCreated({}, form("RE-21"), "", out);
  auto deletedRow = core->SaveCreated({}, form("RE-22"), "", out);
  ASSERT_TRUE(draftRow && finalRow && deletedRow);
  ASSERT_TRUE(core->FinalizeOutgoing({}, finalRow->BookID).has_value());
  ASSERT_TRUE(core->DeleteOutgoing({}, deletedRow->BookID).has_value());
  // The field want is the book id the draft has once loaded, where 0 makes it a new invoice; atts
  // is its number of attachments.
  struct Case {
    const char* name;
    int64_t bookID;
    int64_t want;
    std::size_t atts;
  };
  for (const Case& c : {Case{"draft row", draftRow->BookID, draftRow->BookID, 1},
                        Case{"final row", finalRow->BookID, 0, 0}, Case{"deleted row", deletedRow->BookID, 0, 0}}) {
    SCOPED_TRACE(c.name);
    // This form brings no attachments of its own, as the two cases expecting none confirm. The one
    // expected for the draft row therefore comes from the row.
    xrgen::Invoice d = form();
    d.BookID = c.bookID;
    ASSERT_TRUE(SaveCreateDraft(d).has_value());
    CreateSetup s = core->CreateSetupFor({});
    ASSERT_TRUE(s.Draft.has_value());
    EXPECT_EQ(s.Draft->BookID, c.want);
    EXPECT_EQ(s.Draft->Attachments.size(), c.atts);
  }
}

}  // namespace
}  // namespace blv::app::testing

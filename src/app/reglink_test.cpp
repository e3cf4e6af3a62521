/*
 * Drives the register through the core and compares stored rows with the views that open documents
 * hold. Documents are opened by path or from bytes, then changed through the page's calls, and
 * both sides are read back. Ids d1, d2 and so on follow the order of opening, and files are judged
 * against numbers and accounts recorded earlier in the same test, so the order of steps matters.
 * The tests at the end need no core and check the hashes and the conversion of a row directly.
 */
#include <sys/stat.h>

#include <limits>

#include "app/test_support.h"
#include "nativehost/sidefile.h"

namespace blv::app::testing {
namespace {

class RegisterLinkTest : public CoreFixture {
 protected:
  // Reads the stored row instead of trusting the view in i. Failures are noted without ending the
  // test: a missing view asks for id 0, and a failed read returns a default row, so the
  // comparisons that follow still run.
  register_::Entry row(const Info& i) {
    EXPECT_TRUE(i.Register.has_value()) << i.FileName;
    auto r = core->Register->Get({}, i.Register ? i.Register->ID : 0);
    EXPECT_TRUE(r.has_value());
    return r.value_or(register_::Entry{});
  }
  // An empty list can mean a failed read too, but then the expectation above has already marked
  // the test as failed.
  std::vector<register_::Action> actions(int64_t id) {
    auto a = core->Register->Actions({}, id);
    EXPECT_TRUE(a.has_value());
    return a.value_or(std::vector<register_::Action>{});
  }
};

TEST_F(RegisterLinkTest, RecordsKindTitlePaymentStatusAccountAndDuplicates) {
  struct Case {
    std::string file, content;
    std::string kind, kindTitle, payStatus, iban, bankStatus;
    size_t duplicates;
  };
  // The cases build on each other. The first file makes its account the known one, so the
  // different IBAN in other-account.xml is "neu". The last file shares its number with the first
  // and so has one duplicate. The direct debit and the credit note carry no IBAN.
  const Case cases[] = {
      {"transfer.xml", RichInvoice(), "invoice", "Rechnung", "offen", "DE02120300000000202051", "", 0},
      {"debit.xml", DirectDebitInvoice(), "invoice", "Rechnung", "lastschrift", "", "", 0},
      {"credit.xml", CreditNote(), "creditnote", "Gutschrift", "", "", "", 0},
      {"corrected.xml", CorrectedInvoice(), "invoice", "Rechnungskorrektur", "offen", "DE02120300000000202051", "", 0},
      {"other-account.xml", OtherAccountInvoice(), "invoice", "Rechnung", "offen", "DE89370400440532013000", "neu", 0},
      {"again.xml", SameNumberInvoice(), "invoice", "Rechnung", "offen", "DE02120300000000202051", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto info = core->Open(put(c.file, c.content));
    ASSERT_TRUE(info.has_value()) << info.error().Message();
    register_::Entry r = row(*info);
    EXPECT_EQ(r.Kind, c.kind);
    EXPECT_EQ(r.KindTitle, c.kindTitle);
    EXPECT_EQ(r.PayStatus, c.payStatus);
    EXPECT_EQ(r.IBAN, c.iban);
    EXPECT_EQ(r.BankStatus, c.bankStatus);
    // The fingerprint covers the file's bytes as they are, so it can be computed from the content
    // alone.
    EXPECT_EQ(r.Fingerprint, bytesHash(c.content));
    EXPECT_EQ(r.Path, dir / c.file);
    EXPECT_EQ(r.FileName, c.file);
    EXPECT_EQ(r.Number, info->Summary.Number);
    EXPECT_EQ(r.IssueDate, "2024-03-05");
    EXPECT_EQ(info->Register->Duplicates.size(), c.duplicates);
    // A bank view exists exactly when an IBAN was recorded; an empty status in it means there is
    // nothing to confirm.
    EXPECT_EQ(info->Register->Bank.has_value(), !c.iban.empty());
    if (info->Register->Bank) {
      EXPECT_EQ(info->Register->Bank->Status, c.bankStatus);
    }
  }
  // The duplicate names the first file's row.
  auto again = core->Info("d6");
  ASSERT_EQ(again->Register->Duplicates.size(), 1u);
  EXPECT_EQ(again->Register->Duplicates[0].FileName, "transfer.xml");
  EXPECT_TRUE(again->Register->Duplicates[0].FileExists);
  // ordered_json keeps the order in which members are written, so the check below covers their
  // order as well as their names.
  nlohmann::ordered_json dup = again->Register->Duplicates[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : dup.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "fileName", "path", "firstSeen", "statusLabel", "payable",
                                            "fileExists"}));
}

TEST_F(RegisterLinkTest, CentsHalfAwayFromZeroAndSaturating) {
  struct Case {
    std::string amount;
    int64_t cents;
  };
  // 0.125 is 12.5 cents and becomes 13, its negative becomes -13. Amounts beyond the range of
  // int64_t stop at its limits instead of wrapping.
  const Case cases[] = {
      {"0.125", 13},
      {"-0.125", -13},
      {"1234.5", 123450},
      {"99999999999999999999.99", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999.99", std::numeric_limits<int64_t>::min()},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A number and a fingerprint of its own for each case keep the rows apart; n is raised only in
    // the record call, so both use the same value.
    model::Document d = testsupport::DocBuilder().Number("C-" + std::to_string(n)).Build();
    d.Totals.Payable = testsupport::Num(c.amount);
    // Calls record directly, without a file: c.xml is never written, and false keeps the side file
    // step out.
    auto r = core->record(d, dir / "c.xml", "fp" + std::to_string(n++), false);
    ASSERT_TRUE(r.has_value()) << c.amount;
    EXPECT_EQ(core->Register->Get({}, r->ID)->PayableCents, c.cents) << c.amount;
  }
  // Without a payable amount the tax-inclusive total counts.
  model::Document d = testsupport::DocBuilder().Number("C-x").Build();
  // An unset amount, which differs from a set amount of zero: only the unset one makes the other
  // total count.
  d.Totals.Payable = model::Dec();
  // 1000.5 cents, so the fallback amount is rounded in the same way, to 1001.
  d.Totals.TaxInclusive = testsupport::Num("10.005");
  auto r = core->record(d, dir / "c.xml", "fp-x", false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(core->Register->Get({}, r->ID)->PayableCents, 1001);
}

TEST_F(RegisterLinkTest, MailOriginSideFileBecomesTheReceiptAction) {
  // Letter case of the member names does not matter.
  const std::string a = put("mail/a.xml", RichInvoice());
  WriteText(nativehost::SideFilePath(a), R"({"From":"Anna <anna@example.org>","Subject":"Rechnung Juni","Date":""})");
  // Kept while the register is off, consumed at the next opening.
  const std::string b = put("mail/b.xml", CreditNote());
  WriteText(nativehost::SideFilePath(b), R"({"from":"buch@example.org","subject":"Gutschrift"})");
  // Never touched by an opening from bytes, even under the file's name.
  const std::string c = put("mail/c.xml", CorrectedInvoice());
  WriteText(nativehost::SideFilePath(c), R"({"from":"x@example.org","subject":"Korrektur"})");
  // A FIFO at the side file's name does not hold the opening.
  const std::string d = put("mail/d.xml", DirectDebitInvoice());
  // Opening a FIFO for reading normally waits for a writer, and none comes here; a plain blocking
  // open would hang the test.
  ASSERT_EQ(::mkfifo(nativehost::SideFilePath(d).c_str(), 0600), 0);

  auto ia = core->Open(a);
  ASSERT_TRUE(ia.has_value());
  // Gone because its values reached the log, which the action read next confirms.
  EXPECT_FALSE(fs::exists(nativehost::SideFilePath(a)));
  auto acts = actions(ia->Register->ID);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].Kind, "eingang");
  EXPECT_EQ(acts[0].Target, "Anna <anna@example.org>");
  EXPECT_EQ(acts[0].Detail, "Rechnung Juni");
  EXPECT_TRUE(acts[0].OK);

  // With the setting off, record returns before it looks at the side file, so sender and subject
  // are not lost.
  setRegister(false);
  auto ib = core->Open(b);
  ASSERT_TRUE(ib.has_value());
  EXPECT_FALSE(ib->Register.has_value());
  EXPECT_TRUE(fs::exists(nativehost::SideFilePath(b)));
  setRegister(true);
  // The same file again: this time a row is made, and the side file that was kept turns into its
  // single action.
  ib = core->Open(b);
  ASSERT_TRUE(ib.has_value());
  EXPECT_FALSE(fs::exists(nativehost::SideFilePath(b)));
  acts = actions(ib->Register->ID);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].Target, "buch@example.org");

  // The name alone must not lead to the file on disk: the bytes may come from elsewhere, so the
  // side file stays and the new row has no action.
  auto ic = core->OpenBytes(c, CorrectedInvoice());
  ASSERT_TRUE(ic.has_value());
  EXPECT_TRUE(fs::exists(nativehost::SideFilePath(c)));
  EXPECT_TRUE(actions(ic->Register->ID).empty());

  auto id = core->Open(d);
  ASSERT_TRUE(id.has_value());
  // The FIFO is neither read as a mail origin nor removed, and the document itself opens as usual.
  EXPECT_TRUE(fs::exists(nativehost::SideFilePath(d)));
  EXPECT_TRUE(actions(id->Register->ID).empty());
}

TEST_F(RegisterLinkTest, ChangesRefreshEveryTabOfTheRowKeepingItsDuplicates) {
  // Has the number of the next two, which gives their row the one duplicate that has to survive
  // the changes.
  ASSERT_TRUE(core->Open(put("first.xml", SameNumberInvoice())).has_value());  // d1
  auto byPath = core->Open(put("rich.xml", RichInvoice()));                      // d2
  // Equal bytes give an equal fingerprint, so this second document shares the row of d2.
  auto byBytes = core->OpenBytes("rich.xml", RichInvoice());                     // d3, same row
  ASSERT_TRUE(byPath.has_value() && byBytes.has_value());
  const int64_t id = byPath->Register->ID;
  ASSERT_EQ(byBytes->Register->ID, id);
  ASSERT_EQ(byPath->Register->Duplicates.size(), 1u);

  using Change = std::function<Result<RegInfo>()>;
  struct Case {
    std::string name;
    Change change;
    std::string status, payStatus;
  };
  // Run in order on one row: the payment also moves the review status to "freigegeben", and the
  // later review change must leave "bezahlt" in place.
  const Case cases[] = {
      {"payment", [&] { return core->SetPayment({}, id, "bezahlt", "2025-03-01", "100,00"); }, "freigegeben", "bezahlt"},
      {"review", [&] { return core->SetRegisterStatus({}, id, "pruefung", "nachfragen"); }, "pruefung", "bezahlt"},
  };
  for (const Case& c : cases) {
    auto r = c.change();
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->PayStatus, c.payStatus) << c.name;
    // Both documents are checked, though the change names just the row: a refresh that stopped at
    // the first match would leave d3 with the old state.
    for (const char* tab : {"d2", "d3"}) {
      auto i = core->Info(tab);
      ASSERT_TRUE(i.has_value());
      EXPECT_EQ(i->Register->Status, c.status) << c.name << " " << tab;
      EXPECT_EQ(i->Register->PayStatus, c.payStatus) << c.name << " " << tab;
      EXPECT_EQ(i->Register->Duplicates.size(), 1u) << c.name << " " << tab;
      EXPECT_EQ(i->Rev, 1) << c.name << " " << tab;  // a new view does not raise the revision
    }
  }
  // A payment status the register does not know comes back as an error.
  auto bad = core->SetPayment({}, id, "vielleicht", "", "");
  EXPECT_FALSE(bad.has_value());
}

TEST_F(RegisterLinkTest, ConfirmingAnAccountRaisesTheRevisionOfEveryNewAccountDocument) {
  // The first account seen for a seller is taken as known, so d1 and d3 set the baseline for their
  // sellers; the second account of each, in d2 and d4, is "neu".
  auto rich = core->Open(put("rich.xml", RichInvoice()));                                       // d1
  auto other = core->Open(put("other.xml", OtherAccountInvoice()));                             // d2, "neu"
  auto s1 = core->Open(put("s1.xml", OtherSeller("S-1", "DE75512108001245126199")));            // d3
  auto s2 = core->Open(put("s2.xml", OtherSeller("S-2", "GB82WEST12345698765432")));            // d4, "neu"
  ASSERT_TRUE(rich && other && s1 && s2);
  ASSERT_EQ(other->Register->Bank->Status, "neu");
  ASSERT_EQ(s2->Register->Bank->Status, "neu");

  // Confirms the account of d2 alone; what happens to d4 is a side effect of the call.
  auto r = core->ConfirmBank({}, other->Register->ID);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Bank->Status, "geprueft");
  struct Want {
    const char* id;
    int64_t rev;
    std::string bank;
  };
  // d2 and d4 both go from revision 1 to 2 because both were "neu" before the call. Only d2
  // becomes "geprueft"; d4 belongs to another seller and still waits for its own confirmation. d1
  // and d3 had nothing to confirm and stay at 1.
  const Want wants[] = {{"d1", 1, ""}, {"d2", 2, "geprueft"}, {"d3", 1, ""}, {"d4", 2, "neu"}};
  for (const Want& w : wants) {
    auto i = core->Info(w.id);
    ASSERT_TRUE(i.has_value());
    EXPECT_EQ(i->Rev, w.rev) << w.id;
    EXPECT_EQ(i->Register->Bank->Status, w.bank) << w.id;
  }
  // No row has an id this high, so the register's error is passed through.
  auto none = core->ConfirmBank({}, core->Info("d1")->Register->ID + 1000);
  EXPECT_FALSE(none.has_value());
}

TEST_F(RegisterLinkTest, WithoutRegisterPageCallsFailWithNotFoundAndNothingIsRecorded) {
  (void)core->Register->Close();
  // The null pointer is what the core tests for; closing the register alone would not reach those
  // branches.
  core->Register.reset();
  auto info = core->Open(put("a.xml", RichInvoice()));
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->Register.has_value());
  // The document is fingerprinted even though there is no row to store it in.
  EXPECT_EQ(core->get("d1")->fp, bytesHash(RichInvoice()));
  using Call = std::function<Result<RegInfo>()>;
  // The arguments would be acceptable to a register, so the missing register is what makes the
  // calls fail.
  const std::pair<const char*, Call> calls[] = {
      {"status", [&] { return core->SetRegisterStatus({}, 1, "neu", ""); }},
      {"payment", [&] { return core->SetPayment({}, 1, "offen", "", ""); }},
      {"bank", [&] { return core->ConfirmBank({}, 1); }},
  };
  for (const auto& [name, call] : calls) {
    auto r = call();
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().Is(ErrNotFound())) << name;
  }
  // Stamping works on the open document and reports no error although the values have no row to go
  // to.
  auto s = core->SetStamp({}, "d1", {{"a", "b"}});
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->Err.has_value());
}

TEST(Fingerprint, SHA256OfTheFileInBlocksOrEmpty) {
  TempDir dir;
  // 300,000 bytes take five reads of up to 65,536 bytes, the last one holding 37,856, so the loop
  // and a short final block are both covered.
  std::string big(300000, 'x');
  // Varied bytes make the blocks differ; with equal ones, a swapped or repeated block could go
  // unnoticed.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  WriteText(dir / "big", big);
  WriteText(dir / "empty", "");
  // Published digests pin the algorithm and the lower-case form. Comparing the two functions with
  // each other would not notice an error they share.
  EXPECT_EQ(bytesHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(bytesHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fileHash(dir / "empty"), bytesHash(""));
  EXPECT_EQ(fileHash(dir / "big"), bytesHash(big));
  EXPECT_EQ(fileHash(dir / "missing"), "");
  // Opening a folder for reading succeeds and the read then fails, so this reaches the read error,
  // while the missing file stops at open.
  EXPECT_EQ(fileHash(dir.path().string()), "");  // a folder cannot be read
}

TEST(RegInfoOfARow, CopiesFieldsParsesStampAndKeepsDuplicateOrder) {
  register_::Entry row;
  row.ID = 5;
  row.Status = "neu";
  // The number in "Zahl" is left out of the expected stamp: only members that are strings are
  // taken over.
  row.Stamp = R"({"Kostenstelle":"4711","Zahl":3})";
  register_::Entry d1, d2;
  d1.ID = 9;
  d1.FileName = "x.xml";
  d2.ID = 3;
  RegInfo r = regInfo(row, {d1, d2});
  EXPECT_EQ(r.ID, 5);
  EXPECT_EQ(r.Stamp, (StampValues{{"Kostenstelle", "4711"}}));
  ASSERT_EQ(r.Duplicates.size(), 2u);
  // 9 before 3: the order given is kept and not sorted by id.
  EXPECT_EQ(r.Duplicates[0].ID, 9);
  EXPECT_EQ(r.Duplicates[1].ID, 3);
  // The bank lookup is a separate step that needs a register, so the plain conversion leaves it
  // unset.
  EXPECT_FALSE(r.Bank.has_value());
  // Broken JSON costs the stamp alone; the row still gives a view.
  row.Stamp = "{kaputt";
  EXPECT_TRUE(regInfo(row, {}).Stamp.empty());
}

}  // namespace
}  // namespace blv::app::testing

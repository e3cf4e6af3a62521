/*
 * Exercises how the core turns a document id or a register row id into an entry, and the texts
 * built from entries and sizes. Files are written with put and opened, which yields both ids;
 * closing a document then leaves its row as the remaining way to reach it. Resolving by row reads
 * the file again, so the tests delete or overwrite files in between to reach the failure paths.
 */
#include "app/references.h"
#include "app/test_support.h"
#include "i18n/i18n.h"

namespace blv::app::testing {
namespace {

class ReferenceTest : public CoreFixture {};

TEST_F(ReferenceTest, RefsNameOpenDocumentsOrRegisterRows) {
  auto open = core->Open(put("offen.xml", RichInvoice()));
  ASSERT_TRUE(open.has_value());
  auto other = core->Open(put("konto.xml", OtherAccountInvoice()));  // another account: "neu"
  ASSERT_TRUE(other.has_value());
  std::string gone = put("weg.xml", CreditNote());
  auto removed = core->Open(gone);
  ASSERT_TRUE(removed.has_value());
  // The returned infos stay usable after closing, so the row ids can still be taken from them
  // below.
  core->Close(other->ID);
  core->Close(removed->ID);
  fs::remove(gone);
  const int64_t otherRow = other->Register->ID, goneRow = removed->Register->ID;

  struct Case {
    const char* name;
    std::string docID;
    int64_t regID;
    std::string error;  // empty: found
    std::string path;   // of the entry found
  };
  // A given id decides alone: "d9" fails even beside a valid row, and an open id ignores the row
  // passed with it. The row counts when the id is empty, and 0 stands for no row.
  const Case cases[] = {
      {"open document", open->ID, 0, "", dir / "offen.xml"},
      {"open id wins over a row", open->ID, otherRow, "", dir / "offen.xml"},
      {"closed id", "d9", otherRow, "nicht gefunden", ""},
      {"row of a closed document", "", otherRow, "", dir / "konto.xml"},
      {"row whose file is gone", "", goneRow, "weg.xml: Datei nicht mehr vorhanden (" + (dir / "weg.xml") + ")", ""},
      {"no id and no row", "", 0, "nicht gefunden", ""},
      {"unknown row", "", 999, "nicht gefunden", ""},
  };
  for (const Case& c : cases) {
    auto e = core->resolve({}, c.docID, c.regID);
    if (c.error.empty()) {
      ASSERT_TRUE(e.has_value()) << c.name << ": " << e.error().Message();
      EXPECT_EQ(e->path, c.path) << c.name;
    } else {
      ASSERT_FALSE(e.has_value()) << c.name;
      EXPECT_EQ(e.error().Message(), c.error) << c.name;
    }
  }
  // The table compares texts; this pins the error's identity, which callers can test in whatever
  // language the message is.
  EXPECT_TRUE(core->resolve({}, "", 0).error().Is(ErrNotFound()));
}

TEST_F(ReferenceTest, RegisterRowIsReadAfreshWithoutBeingRecordedOrOpened) {
  auto fresh = core->Open(put("erste.xml", RichInvoice()));
  ASSERT_TRUE(fresh.has_value());
  auto other = core->Open(put("konto.xml", OtherAccountInvoice()));  // another account: "neu"
  ASSERT_TRUE(other.has_value());
  ASSERT_EQ(other->Register->Bank->Status, "neu");
  // Stored before closing, so the link can reach the later result through the register alone.
  ASSERT_TRUE(core->LinkAttachment({}, other->ID, "A2", "1", true).has_value());
  core->Close(other->ID);
  const int64_t row = other->Register->ID;
  const int64_t before = core->Register->Get({}, row)->OpenCount;

  auto e = core->resolve({}, "", row);
  ASSERT_TRUE(e.has_value()) << e.error().Message();
  EXPECT_EQ(core->Register->Get({}, row)->OpenCount, before);
  // Just the first document is still open; resolving the row must not add a second one.
  EXPECT_EQ(core->List().size(), 1u);
  // An empty id and revision 0 mark an entry that belongs to no open document, whose revision
  // starts at 1.
  EXPECT_TRUE(e->id.empty());
  EXPECT_EQ(e->rev, 0);
  // A SHA-256 has 32 bytes, written as 64 hex digits.
  EXPECT_EQ(e->fp.size(), 64u);
  EXPECT_EQ(e->opened.Time, testsupport::FixedNow().Time);
  ASSERT_TRUE(e->reg.has_value());
  EXPECT_EQ(e->reg->ID, row);
  EXPECT_TRUE(e->reg->Duplicates.empty());
  // The stored link comes back, and the unconfirmed account keeps the payment code off as it
  // does for the open document.
  EXPECT_EQ(e->doc->Attachments[1].Manual, std::vector<std::string>{"1"});
  ASSERT_TRUE(e->reg->Bank.has_value());
  EXPECT_EQ(e->reg->Bank->Status, "neu");
  EXPECT_FALSE(core->optionsFor(*e).GiroCode);
  // The counterpart: also resolved by row, but its account was the first one seen for the seller,
  // so the payment code stays on.
  auto known = core->resolve({}, "", fresh->Register->ID);
  ASSERT_TRUE(known.has_value());
  EXPECT_TRUE(core->optionsFor(*known).GiroCode);
}

TEST_F(ReferenceTest, UnreadableRowFileGivesTheFriendlyOpenError) {
  std::string p = put("kaputt.xml", RichInvoice());
  auto i = core->Open(p);
  ASSERT_TRUE(i.has_value());
  core->Close(i->ID);
  // The path still exists, so the failure comes from reading the content and not from the check
  // for a missing file.
  WriteText(p, "kein Beleg");
  auto e = core->resolve({}, "", i->Register->ID);
  ASSERT_FALSE(e.has_value());
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
  // the rest of the message is left open.
  EXPECT_EQ(e.error().Message().rfind("kaputt.xml ", 0), 0u) << e.error().Message();
}

TEST_F(ReferenceTest, TitleOfKindNumberAndSeller) {
  struct Case {
    const char* name;
    std::string xml;
    std::string want;
  };
  // The last case strips both the name and the trading name, and the dash must go with them.
  const Case cases[] = {
      {"invoice", RichInvoice(), "Rechnung RE-2024-0815 – Müller & Söhne Haustechnik GmbH"},
      {"credit note", CreditNote(), "Gutschrift GS-2024-0001 – Müller & Söhne Haustechnik GmbH"},
      {"no seller",
       Derive(RichInvoice(), {{"<ram:Name>Müller &amp; Söhne Haustechnik GmbH</ram:Name>\n", ""},
                              {"<ram:TradingBusinessName>Müller Haustechnik</ram:TradingBusinessName>", ""}}),
       "Rechnung RE-2024-0815"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto i = core->Open(put("t" + std::to_string(n++) + ".xml", c.xml));
    ASSERT_TRUE(i.has_value()) << c.name;
    EXPECT_EQ(title(core->get(i->ID).value()), c.want) << c.name;
  }
}

TEST_F(ReferenceTest, HumanSizeInTheSettingsLanguage) {
  // Goes through the settings, unlike a direct switch of the UI language.
  setLanguage("en");
  EXPECT_EQ(humanSize(1023), "1023 bytes");
  EXPECT_EQ(humanSize(1572864), "1.5 MB");
  setLanguage("de");
  EXPECT_EQ(humanSize(1023), "1023 Byte");
}

}  // namespace
}  // namespace blv::app::testing

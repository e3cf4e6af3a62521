/*
 * Checks how settings, stamp values, register data and the created state of a document turn into
 * render options, and how stamp values are stored. The fixture saves one stamp template for
 * invoices and builds one document. The tests of optionsFor put that document into entries made by
 * hand, so each source of a value can be set or left out on its own. The SetStamp tests instead
 * open a real file first, because they need an entry with a register row, and then compare the
 * returned info, the entry and the row. The last two tests cover draft names and save targets and
 * need no core.
 */
#include "app/test_support.h"
#include "i18n/i18n.h"
#include "register/register.h"

namespace blv::app::testing {
namespace {

// An invoice stamp with a field of every behaviour: a source, a template value, "{heute}", and
// the two kinds that keep their template value.
render::Stamp TestStamp() {
  // Builds one field from its label, kind, template value and source, in that order, to keep the
  // table below readable.
  auto field = [](std::string label, std::string kind, std::string value, std::string source) {
    render::StampField f;
    f.Label = std::move(label);
    f.Kind = std::move(kind);
    f.Value = std::move(value);
    f.Source = std::move(source);
    return f;
  };
  render::Stamp s;
  s.Title = "Eingang";
  // The fields marked "sign" and "fixed" also name the order as their source. If optionsFor did
  // not skip these kinds, they would show the order reference instead of their template value.
  s.Fields = {field("Eingegangen am", "text", "{heute}", ""), field("Bestellung", "text", "", "order"),
              field("Projekt", "text", "P-0", "project"), field("Vermerk", "text", "vorgegeben", ""),
              field("Entscheidung", "sign", "Unterschrift", "order"), field("Hinweis", "fixed", "fest", "order")};
  return s;
}

class OptionsTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // Stored under the key for invoices, which is the key Options looks up for the document built
    // next.
    ASSERT_TRUE(store->Update([](settings::Settings& s) { s.Stamps["invoice"] = TestStamp(); }).has_value());
    doc = std::make_shared<model::Document>(
        testsupport::DocBuilder().Number("RE-1").Build());
    // The one source with content: it fills "Bestellung". The document gets no project here, so
    // "Projekt" keeps its template value P-0.
    doc->OrderRef = "B-77";
  }

  // Reduces the stamp to label and value, so a case can compare all fields at once. Labels must
  // differ, as a repeated one would overwrite the earlier value.
  std::map<std::string, std::string> fieldValues(const render::Options& o) {
    std::map<std::string, std::string> out;
    for (const auto& f : o.Stamp.Fields) out[f.Label] = f.Value;
    return out;
  }

  std::shared_ptr<model::Document> doc;
};

// The rule under test: a value set by the user wins, even an empty one, then a non-empty prefill,
// then the expanded template.
TEST_F(OptionsTest, StampValuesPrefillAndTemplateInThatOrder) {
  struct Case {
    std::string name;
    std::optional<StampValues> stamp;
    std::optional<StampValues> regStamp;
    std::map<std::string, std::string> want;
  };
  // The result without any user value: "{heute}" has become the fixed clock's day, the order
  // reference has replaced the empty template value, and the rest comes from the template.
  const std::map<std::string, std::string> base = {
      {"Eingegangen am", "10.03.2025"}, {"Bestellung", "B-77"},          {"Projekt", "P-0"},
      {"Vermerk", "vorgegeben"},        {"Entscheidung", "Unterschrift"}, {"Hinweis", "fest"}};
  // Copies the base and overwrites just the named labels, so each case lists only what differs.
  auto with = [&](std::map<std::string, std::string> changes) {
    auto m = base;
    for (auto& [k, v] : changes) m[k] = v;
    return m;
  };
  const Case cases[] = {
      {"no values: prefill, then the expanded template", std::nullopt, std::nullopt, base},
      {"a user value wins over the prefill", StampValues{{"Bestellung", "B-1"}}, std::nullopt,
       with({{"Bestellung", "B-1"}})},
      {"an emptied value prints empty", StampValues{{"Bestellung", ""}, {"Vermerk", ""}}, std::nullopt,
       with({{"Bestellung", ""}, {"Vermerk", ""}})},
      {"sign and fixed keep their template value", StampValues{{"Entscheidung", "x"}, {"Hinweis", "y"}},
       std::nullopt, base},
      {"labels match exactly", StampValues{{"bestellung", "B-1"}}, std::nullopt, base},
      {"the register's values when the entry has none", std::nullopt, StampValues{{"Vermerk", "aus dem Buch"}},
       with({{"Vermerk", "aus dem Buch"}})},
      {"the entry's values before the register's", StampValues{{"Vermerk", "neu"}}, StampValues{{"Vermerk", "alt"}},
       with({{"Vermerk", "neu"}})},
  };
  for (const Case& c : cases) {
    entry e;
    e.doc = doc;
    e.stamp = c.stamp;
    // A register view is attached just for cases that carry register values; the others leave it
    // out, so optionsFor has to manage without one.
    if (c.regStamp) {
      e.reg = RegInfo{};
      e.reg->Stamp = *c.regStamp;
    }
    render::Options o = core->optionsFor(e);
    EXPECT_EQ(fieldValues(o), c.want) << c.name;
    EXPECT_EQ(o.Stamp.Title, "Eingang");
  }
}

// The payment code hangs on the setting and on the bank status "neu"; the created state alone
// decides the draft mark and here also hides the stamp. A final invoice loses the draft mark but
// still prints no stamp.
TEST_F(OptionsTest, SettingsCreatedStateAndBankCheckDecideTheFlags) {
  struct Case {
    std::string name;
    bool giroPrint;
    std::optional<std::string> bankStatus;  // none: no register view; "": view without bank check
    std::optional<Created> created;
    bool giro, hide, draft;
  };
  const Case cases[] = {
      {"payment code without register view", true, std::nullopt, std::nullopt, true, false, false},
      {"payment code with a confirmed account", true, "geprueft", std::nullopt, true, false, false},
      {"payment code without bank check", true, "", std::nullopt, true, false, false},
      {"no payment code for a new account", true, "neu", std::nullopt, false, false, false},
      {"no payment code when switched off", false, std::nullopt, std::nullopt, false, false, false},
      {"unfinished created invoice: draft, no stamp", true, std::nullopt, Created{1, false, ""}, true, true, true},
      {"final created invoice: no stamp, no draft", true, std::nullopt, Created{1, true, "11.03.2025"}, true, true,
       false},
  };
  for (const Case& c : cases) {
    // Written for each case, since the store keeps the value from the case before.
    ASSERT_TRUE(store->Update([&](settings::Settings& s) { s.GiroPrint = c.giroPrint; }).has_value());
    entry e;
    e.doc = doc;
    e.created = c.created;
    if (c.bankStatus) {
      e.reg = RegInfo{};
      // An empty status leaves the register view in place with no bank check, which must not hold
      // back the payment code.
      if (!c.bankStatus->empty()) e.reg->Bank = register_::BankCheck{*c.bankStatus, "DE02", {}, ""};
    }
    render::Options o = core->optionsFor(e);
    EXPECT_EQ(o.GiroCode, c.giro) << c.name;
    EXPECT_EQ(o.HideStamp, c.hide) << c.name;
    EXPECT_EQ(o.Draft, c.draft) << c.name;
  }
}

TEST_F(OptionsTest, OptionsFollowTheSettings) {
  // Extras is switched off and Compact is expected on, as the option is the inverse of the
  // setting; ShowStamp and HideStamp are related the same way.
  ASSERT_TRUE(store->Update([](settings::Settings& s) {
    s.ShowStamp = false;
    s.Carry = true;
    s.Extras = false;
    s.ColorPrint = true;
    s.DocLang = "en";
  }).has_value());
  render::Options o = core->Options(*doc);
  EXPECT_TRUE(o.HideStamp);
  EXPECT_TRUE(o.Carry);
  EXPECT_TRUE(o.Compact);
  EXPECT_TRUE(o.ColorPrint);
  // Options leaves the payment code and the draft mark unset, because they depend on the entry,
  // which optionsFor knows and Options does not.
  EXPECT_FALSE(o.GiroCode);
  EXPECT_FALSE(o.Draft);
  EXPECT_EQ(o.Lang, "en");
  EXPECT_EQ(o.Now.Time, testsupport::FixedNow().Time);
  EXPECT_EQ(o.Stamp.Fields[0].Value, "10.03.2025");
  // The stamp of the document's kind.
  model::Document q = testsupport::DocBuilder(model::Kind::Quotation).Build();
  // Expected from the store's own quotation template, so the invoice stamp saved in SetUp must not
  // turn up here.
  EXPECT_EQ(core->Options(q).Stamp, store->Get().Stamps["quotation"].Expand(testsupport::FixedNow()));
  EXPECT_EQ(core->Options(q).Stamp.Title, store->Get().Stamps["quotation"].Title);
}

// Covers the order of trimming and cutting, the treatment of empty labels and values, and the
// label limit. All cases run on the same open document, so each call must replace the values of
// the one before rather than add to them.
TEST_F(OptionsTest, SetStampTrimsCutsAndKeepsTheFirst24Labels) {
  const std::string a = put("a.xml", RichInvoice());
  ASSERT_TRUE(core->Open(a).has_value());
  // 100 characters in all. The cut at 80 keeps the 78 letters and both blanks, and the second trim
  // then leaves 78.
  std::string spaced = std::string(78, 'v') + "  " + std::string(20, 'w');  // 79th and 80th are blanks
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
    StampValues want;
  };
  std::vector<std::pair<std::string, std::string>> thirty;
  StampValues first24;
  // Sent from "Feld 30" down to "Feld 1", so the first 24 are 30 to 7. Taking 24 after sorting by
  // label would give a different set, starting with "Feld 1".
  for (int i = 0; i < 30; ++i) {
    std::string label = "Feld " + std::to_string(30 - i);  // sent in an order the map does not keep
    thirty.emplace_back(label, "x");
    if (i < 24) first24[label] = "x";
  }
  const Case cases[] = {
      {"80 code points, then trimmed", {{"Vermerk", spaced}}, {{"Vermerk", std::string(78, 'v')}}},
      {"trimmed first", {{"Vermerk", "  ä" + std::string(80, 'b') + " "}}, {{"Vermerk", "ä" + std::string(79, 'b')}}},
      {"empty label dropped, empty value kept", {{"", "x"}, {"Leer", ""}}, {{"Leer", ""}}},
      {"30 labels keep the first 24 sent", thirty, first24},
  };
  int64_t rev = 1;
  for (const Case& c : cases) {
    auto r = core->SetStamp({}, "d1", c.values);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_FALSE(r->Err.has_value()) << c.name;
    // Opening gives revision 1, and each call must raise it by exactly one, so the four cases end
    // at 5.
    EXPECT_EQ(r->Info.Rev, ++rev) << c.name;
    auto e = core->get("d1");
    EXPECT_EQ(e->stamp, c.want) << c.name;
    ASSERT_TRUE(r->Info.Register.has_value());
    EXPECT_EQ(r->Info.Register->Stamp, c.want) << c.name;
    // Stored with the register row, so a later run gets them back.
    auto row = core->Register->Get({}, r->Info.Register->ID);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(nlohmann::json::parse(row->Stamp).get<StampValues>(), c.want) << c.name;
  }
  auto missing = core->SetStamp({}, "d9", {{"a", "b"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ErrNotFound()));
}

// Each pair keeps within the core's limits of 24 labels and 80 characters, yet the register
// refuses the whole. The call still succeeds, with the refusal in Err.
TEST_F(OptionsTest, OversizeStampValuesComeBackWithTheRegistersErrorAndStaySet) {
  const std::string a = put("a.xml", RichInvoice());
  ASSERT_TRUE(core->Open(a).has_value());
  std::vector<std::pair<std::string, std::string>> big;
  // Labels are not cut, so their 24 times 300 bytes and the values' 24 times 80 add up to 9,120
  // bytes before the JSON around them.
  for (int i = 0; i < 24; ++i) big.emplace_back(std::string(300, static_cast<char>('a' + i)), std::string(80, 'z'));
  auto r = core->SetStamp({}, "d1", big);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->Err.has_value());
  EXPECT_EQ(r->Err->Message(), "Stempelwerte zu umfangreich");
  EXPECT_EQ(r->Info.Rev, 2);
  EXPECT_EQ(core->get("d1")->stamp->size(), 24u);
  // The entry above holds all 24 values, while the row keeps its empty text: a refused save writes
  // nothing.
  EXPECT_EQ(core->Register->Get({}, r->Info.Register->ID)->Stamp, "");
}

TEST(DraftName, MarksUnfinishedCreatedInvoicesBeforeTheExtension) {
  struct Case {
    std::string lang, name;
    std::optional<Created> created;
    std::string want;
  };
  // The mark goes before the last dot of the file name. In "a.b/c" the dot belongs to the folder,
  // so the mark goes to the end; in "x.tar.gz" just "gz" counts as the extension. Final and
  // received documents keep their name.
  const Case cases[] = {
      {"de", "Rechnung 17.pdf", Created{}, "Rechnung 17 (Entwurf).pdf"},
      {"en", "Rechnung 17.pdf", Created{}, "Rechnung 17 (Draft).pdf"},
      {"de", "a.b/c", Created{}, "a.b/c (Entwurf)"},
      {"de", "x.tar.gz", Created{}, "x.tar (Entwurf).gz"},
      {"de", "Rechnung 17.pdf", Created{3, true, "12.03.2025"}, "Rechnung 17.pdf"},
      {"de", "Rechnung 17.pdf", std::nullopt, "Rechnung 17.pdf"},
  };
  for (const Case& c : cases) {
    i18n::SetUI(c.lang);
    entry e;
    e.created = c.created;
    EXPECT_EQ(draftName(e, c.name), c.want) << c.lang << " " << c.name;
  }
  // The language set in the loop outlasts this test, so it is put back to German.
  i18n::SetUI("de");
}

TEST(TargetFor, TheSourceFolderAndStemWithPDF) {
  model::Document d;
  settings::Settings s = settings::Defaults();
  // With this pattern the name comes from the source file alone, so the empty document has no
  // effect on it.
  s.PDFFileName = "{Datei}";
  const auto now = testsupport::FixedNow();
  EXPECT_EQ(TargetFor(d, "/a/b/Rechnung 17.xml", now, s),
            std::make_pair(std::string("/a/b"), std::string("Rechnung 17.pdf")));
  // A file directly under the root must give "/" and not an empty folder, and just the last
  // extension is replaced.
  EXPECT_EQ(TargetFor(d, "/x.tar.gz", now, s), std::make_pair(std::string("/"), std::string("x.tar.pdf")));
  // A source without a folder saves in the working folder, never relative to wherever the program runs later.
  EXPECT_EQ(TargetFor(d, "mail.xml", now, s),
            std::make_pair(std::filesystem::current_path().string(), std::string("mail.pdf")));
}

}  // namespace
}  // namespace blv::app::testing

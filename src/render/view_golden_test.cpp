// Golden views of built documents in German and English. Run with BLV_UPDATE_GOLDEN=1 to rewrite
// the files under testdata/view after a deliberate change, and review the difference.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "render/view.h"
#include "testsupport/doc_builder.h"
#include "testsupport/golden.h"
#include "testsupport/view_json.h"

namespace blv::render {
namespace {

namespace fs = std::filesystem;
using testsupport::Company;
using testsupport::Day;
using testsupport::DocBuilder;
using testsupport::Item;
using testsupport::Num;

// Shared by the invoice, the quotation and the despatch advice, so a change here alters the golden
// files of all three. LegalInfo mixes both separators and holds a double space: legalParts cuts it
// into three pieces and collapses the space in the second. The letters in LegalID keep
// registerText from adding its label.
model::Party Seller() {
  model::Party p = Company("Nordlicht Technik GmbH", "Hafenstraße 12", "20457", "Hamburg");
  p.TradingName = "Nordlicht";
  p.VATID = "DE123456789";
  p.TaxNumber = "22/123/45678";
  p.LegalID = "HRB 98765";
  p.LegalInfo = "Amtsgericht Hamburg | Geschäftsführung: Jana  Kruse // Sitz: Hamburg";
  p.ElectronicAddr = "rechnung@nordlicht.example";
  p.Contact = {"Jana Kruse", "+49 40 123456", "jana.kruse@nordlicht.example"};
  return p;
}

// The Austrian address brings out the country line that the seller's German one leaves out. The id
// feeds the customer number row, and the electronic address ends up among the reference rows.
model::Party Buyer() {
  model::Party p = Company("Stadtwerke Linz", "Hauptplatz 1", "4020", "Linz", "AT");
  p.IDs = {"K-4711"};
  p.ElectronicAddr = "eingang@stadtwerke.example";
  return p;
}

// Used by the invoice alone. The terms text holds a line feed, so the view has to deal with terms
// of more than one line.
model::Payment Transfer() {
  model::Payment p;
  p.MeansCode = "58";
  p.AccountName = "Nordlicht Technik GmbH";
  p.IBAN = "DE02120300000000202051";
  p.BIC = "BYLADEM1001";
  p.BankName = "Hamburger Sparkasse";
  p.Remittance = "RE-2025-0042";
  p.TermsText = "Zahlbar innerhalb von 30 Tagen netto.\nBei Zahlung bis 15.03.2025 gilt der Skonto.";
  return p;
}

// An invoice with sub-lines, allowances, a cash-discount term, attachments linked to lines,
// extras and findings.
model::Document Invoice() {
  // The net amounts of the three top-level lines are chosen to add up to a round base: 6 x 95 =
  // 570 here, 220 for the kit and 0 for the optional line, together 790.
  model::Line service = Item("10", "Wartung Lüftungsanlage", "6", "HUR", "95", "19");
  service.Description = "Quartalswartung nach DIN EN 13779";
  service.Period = {Day("2025-02-01"), Day("2025-02-28")};
  service.AccountingRef = "KST-4400";
  service.AttachmentKeys = {"A1"};
  service.References = {{"Dokument", "Stundennachweis", ""}};

  model::Line kit = Item("20", "Filterpaket", "1", "C62", "240", "19");
  kit.SellerItemID = "FP-200";
  kit.BuyerItemID = "M-88";
  kit.GrossPrice = Num("260");
  kit.Allowances = {testsupport::Allowance(false, "20", "Rahmenvertrag")};
  // Replaces the plain product of quantity and price: 1 x 240 less the line allowance of 20 is
  // 220. The gross price of 260 plays no part in this sum.
  kit.NetAmount = Num("220");
  // Sub-lines priced at 0 add nothing to the kit's 220. Their ids have four characters, within the
  // limit of 6 that longLineIDs checks, so the view keeps the ids as positions instead of
  // switching to sequence numbers.
  kit.Sub = {Item("20.1", "Taschenfilter F7", "4", "C62", "0", "19"), Item("20.2", "Vorfilter G4", "4", "C62", "0", "19")};
  kit.Sub[0].StandardItemID = "4006381333931";
  kit.Sub[1].Lots = {"L-2025-07"};

  model::Line optional = Item("30", "Ersatzmotor (optional)", "1", "C62", "480", "19");
  optional.Optional = true;
  // Set to zero although the price is 480, so the optional line is shown but does not count
  // towards the 790.
  optional.NetAmount = Num("0");

  model::Attachment hours;
  hours.ID = "Stundennachweis";
  hours.Filename = "stunden.png";
  hours.MimeType = "image/png";
  // The length must be given because the bytes contain zeros; built from the bare literal, the
  // string would end after the eighth byte. The data stops at the chunk name, so no image
  // dimensions follow.
  hours.Data = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  hours.LineIDs = {"10"};
  model::Attachment report;
  report.ID = "Prüfbericht";
  report.Description = "Messprotokoll Februar";
  report.Filename = "pruefbericht.pdf";
  // No MIME type is set on this attachment, unlike the other two. The data is 9 + 3000 = 3009
  // bytes long, which fixes the size text in the golden file.
  report.Data = std::string("%PDF-1.7\n") + std::string(3000, '0');
  // One attachment linked to a line and to one of its sub-lines; together with AutoLinked this
  // covers the reference text that lists several positions and says the link was detected.
  report.LineIDs = {"20", "20.1"};
  report.AutoLinked = true;
  model::Attachment terms;
  // An attachment that is just a link: it has a URI but no data and no file name.
  terms.ID = "AGB";
  terms.URI = "https://nordlicht.example/agb";
  terms.MimeType = "url";

  DocBuilder b;
  b.Number("RE-2025-0042")
      .TypeCode("380")
      .Issued("2025-03-01")
      .Due("2025-03-31")
      .Seller(Seller())
      .Buyer(Buyer())
      .Line(service)
      .Line(kit)
      .Line(optional)
      .DocAllowance(testsupport::Allowance(false, "23.70", "Treuerabatt"))
      .DocAllowance(testsupport::Allowance(true, "15", "", "19"))
      .Attachment(hours)
      .Attachment(report)
      .Attachment(terms)
      .Extra("SupplyChainTradeTransaction/ApplicableHeaderTradeSettlement/SpecifiedTradeSettlementHeaderMonetarySummation/"
             "TaxBasisTotalAmount",
             "781.30")
      .Finding(model::Severity::Warning, "BLV-IBAN", "Die BIC BYLADEM1001 hat ein ungewöhnliches Format.")
      .Finding(model::Severity::Note, "BLV-XR", "Hinweis")
      .FileName("RE-2025-0042.xml", "XRechnung (CII)")
      .Totalled();
  model::Document doc = b.Build();
  // Percent and base explain the amount given to the builder: 3 % of 790 is 23.70. With the charge
  // of 15 the tax base becomes 790 - 23.70 + 15 = 781.30, the figure in the extra above. Change
  // one of these and the others have to follow.
  doc.DocAllowances[0].Percent = Num("3");
  doc.DocAllowances[0].BaseAmount = Num("790");
  // The charge was built without a reason text, so the code is what remains to describe it.
  doc.DocAllowances[1].ReasonCode = "FC";
  doc.OrderRef = "B-2025-117";
  doc.BuyerReference = "04011000-12345-67";
  // The second value carries a date in German form inside its text, which the English view has to
  // rewrite.
  doc.References = {{"Vertrag", "RV-2023-08", "BT-12"}, {"Lieferschein", "LS-881 vom 27.02.2025", "BT-16"}};
  doc.Notes = {"Vielen Dank für Ihren Auftrag."};
  doc.Payment = Transfer();
  doc.Payment.Skonto = {{10, Num("2"), Num("")}};
  doc.Delivery.PartyName = "Stadtwerke Linz, Technikzentrale";
  doc.Delivery.Address = Company("", "Industriezeile 30", "4020", "Linz", "AT").Address;
  doc.Delivery.Date = Day("2025-02-27");
  return doc;
}

// Has the same type code as the invoice, yet the view must title it by its kind. The lines come to
// 40 x 18.5 = 740 and 8 x 85 = 680, so 1420 net. The payment holds terms but no account.
model::Document Quotation() {
  model::Line filter = Item("1", "Taschenfilter F7", "40", "C62", "18.5", "19");
  filter.Notes = {"Lieferzeit etwa zwei Wochen"};
  model::Line install = Item("2", "Montage", "8", "HUR", "85", "19");
  model::Document doc = DocBuilder(model::Kind::Quotation)
                            .Number("AN-2025-007")
                            .TypeCode("380")
                            .Issued("2025-03-03")
                            .Seller(Seller())
                            .Buyer(Buyer())
                            .Line(filter)
                            .Line(install)
                            .FileName("angebot.xml", "UBL Quotation")
                            .Totalled()
                            .Build();
  doc.ValidUntil = Day("2025-04-30");
  doc.ProjectRef = "Lüftung Halle 3";
  doc.Payment.TermsText = "Zahlbar innerhalb von 14 Tagen netto.";
  return doc;
}

// Prices and rates are passed as empty strings and Totalled is not called, since a despatch advice
// is shown without prices, totals or VAT rows. The two lines cover serial numbers with a
// backorder, and lots.
model::Document Despatch() {
  model::Line pallet = Item("1", "Taschenfilter F7", "40", "C62", "", "");
  pallet.Serials = {"SN-1001", "SN-1002"};
  pallet.BackorderQty = Num("10");
  pallet.BackorderReason = "folgt in KW 12";
  pallet.OrderLineRef = "3";
  model::Line pack = Item("2", "Vorfilter G4", "40", "C62", "", "");
  pack.Lots = {"L-2025-07"};
  model::Document doc = DocBuilder(model::Kind::DespatchAdvice)
                            .Number("LS-881")
                            .Issued("2025-02-27")
                            .Seller(Seller())
                            .Buyer(Buyer())
                            .Line(pallet)
                            .Line(pack)
                            .FileName("lieferschein.xml", "UBL DespatchAdvice")
                            .Build();
  doc.OrderRef = "B-2025-117";
  doc.Buyer.IDs = {"K-4711"};
  doc.Delivery.PartyName = "Technikzentrale";
  doc.Delivery.Address = Company("", "Industriezeile 30", "4020", "Linz", "AT").Address;
  doc.Delivery.Date = Day("2025-02-27");
  doc.Delivery.ShipmentID = "00340434161094042557";
  doc.Delivery.GrossWeight = "86 kg";
  doc.Delivery.PackageCount = "2";
  return doc;
}

// A self-billing credit note: the buyer issues it for a supply made by the seller.
model::Document SelfBilling() {
  // The small unit price tests more than two decimals: 1840 x 0.082 = 150.88.
  model::Line energy = Item("1", "Einspeisung Photovoltaik Februar", "1840", "KWH", "0.082", "0", "AE");
  energy.Period = {Day("2025-02-01"), Day("2025-02-28")};
  model::Document doc = DocBuilder(model::Kind::CreditNote)
                            .Number("GS-2025-0002")
                            .TypeCode("389")
                            .Issued("2025-03-05")
                            .Seller(Company("Hof Sonnenberg", "Sonnenberg 3", "4040", "Linz", "AT"))
                            .Buyer(Company("Stadtwerke Linz", "Hauptplatz 1", "4020", "Linz", "AT"))
                            .Line(energy)
                            .FileName("gutschrift.xml", "XRechnung (UBL)")
                            .Totalled()
                            .Build();
  // Relies on the built document having a VAT row, which stems from the single line; without one,
  // index 0 would be out of bounds.
  doc.Taxes[0].ExemptionText = "Steuerschuldnerschaft des Leistungsempfängers";
  doc.Taxes[0].ExemptionCode = "VATEX-EU-AE";
  doc.Payment.MeansCode = "58";
  // The account belongs to the seller although the buyer issues the document, because the buyer
  // owes the money for the supply.
  doc.Payment.AccountName = "Hof Sonnenberg";
  doc.Payment.IBAN = "AT611904300234573201";
  doc.Payment.BIC = "OPSKATWW";
  doc.Payment.Remittance = "GS-2025-0002";
  return doc;
}

// Holds a function instead of a finished document, so that a document is built afresh when its
// test runs and no two tests share one.
struct GoldenCase {
  const char* name;
  model::Document (*make)();
  const char* lang;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenCase; without it a failing parameter would be printed as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name << "." << c.lang; }

class GoldenView : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenView, MatchesTheReviewedFile) {
  const auto& c = GetParam();
  Options opt;
  opt.Lang = c.lang;
  using namespace std::chrono;
  // A fixed instant, 08:30 UTC with an offset of 3600 seconds, keeps the generation time in the
  // golden files from changing with each run.
  opt.Now = ZonedTime{sys_days(year(2025) / March / 10) + hours(8) + minutes(30), 3600};
  opt.GiroCode = true;
  opt.Carry = true;
  const std::string actual = testsupport::ViewJSON(newView(c.make(), opt));

  // Name and language together form the file name, such as invoice.de.json, so each pair may occur
  // once in the list below.
  const fs::path golden = fs::path(BLV_TESTDATA_DIR) / "view" / (std::string(c.name) + "." + c.lang + ".json");
  // A rewriting run reports a skip instead of a pass, because nothing was compared.
  if (testsupport::RewriteGolden(golden, actual)) GTEST_SKIP() << "rewrote " << golden;
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with BLV_UPDATE_GOLDEN=1";
  EXPECT_EQ(actual, testsupport::ReadFile(golden));
}

INSTANTIATE_TEST_SUITE_P(Documents, GoldenView,
                         ::testing::Values(GoldenCase{"invoice", Invoice, "de"}, GoldenCase{"invoice", Invoice, "en"},
                                           GoldenCase{"quotation", Quotation, "de"},
                                           GoldenCase{"quotation", Quotation, "en"},
                                           GoldenCase{"despatch", Despatch, "de"}, GoldenCase{"despatch", Despatch, "en"},
                                           GoldenCase{"self_billing", SelfBilling, "de"},
                                           GoldenCase{"self_billing", SelfBilling, "en"}));

}  // namespace
}  // namespace blv::render

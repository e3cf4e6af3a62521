/*
 * Builds the fixed sample documents and options from which document pages are rendered in tests.
 * The functions follow one path: a DocBuilder takes the header, the parties and the lines,
 * Totalled is called on the priced documents once their lines are in, and Build yields the model.
 * Payment, delivery and exemption details are then set on the built document itself. No input
 * comes from a clock or a random source: varying values are computed from the line index, so a
 * call with the same arguments describes the same document again.
 */
#include "render/pagetest/page_docs.h"

#include "base/base64.h"
#include "testsupport/doc_builder.h"

namespace blv::render::pagetest {

using testsupport::Company;
using testsupport::Day;
using testsupport::DocBuilder;
using testsupport::Item;
using testsupport::Num;

namespace {

// The common seller of the documents except Hostile. WithSeller takes this party and replaces just
// its name, so the address, contact and legal text stay equal when name lengths are compared.
model::Party Seller() {
  model::Party p = Company("Nordlicht Bürobedarf GmbH", "Hafenstraße 12", "20457", "Hamburg");
  p.VATID = "DE123456789";
  // The two slashes are part of the text, not a comment.
  p.LegalInfo = "Geschäftsführerin: Jana Beispiel // Amtsgericht Hamburg HRB 12345";
  p.ElectronicAddr = "rechnung@nordlicht.example";
  // Filled by position: name, phone, mail. Hostile relies on the same order.
  p.Contact = {"Jana Beispiel", "+49 40 1234567", "jana@nordlicht.example"};
  return p;
}

model::Party Buyer() { return Company("Stadtwerke Musterstadt", "Postfach 10 20 30", "12345", "Musterstadt"); }

// Works on a finished document, not on the builder, so callers run it after Build. ManyLines and
// Rich use it; the other invoices carry no bank data from here.
void BankDetails(model::Document& doc) {
  doc.Payment.MeansCode = "58";
  doc.Payment.IBAN = "DE02120300000000202051";
  doc.Payment.BIC = "BYLADEM1001";
  doc.Payment.BankName = "Musterbank";
  doc.Payment.TermsText = "Zahlbar innerhalb von 30 Tagen netto.";
}

}  // namespace

Options OptionsIn(const std::string& lang) {
  Options o;
  o.Lang = lang;
  // A pinned moment keeps anything derived from the current time equal between runs.
  o.Now = testsupport::FixedNow();
  return o;
}

// Payment data is added after Build. With n of 0 or less the loop adds no line, yet the totals
// step still runs.
model::Document ManyLines(int n) {
  DocBuilder b;
  b.Number("R-2025-0042").Issued("2025-03-01").Due("2025-03-31").Seller(Seller()).Buyer(Buyer());
  for (int i = 1; i <= n; ++i) {
    const std::string price = std::to_string(10 + (i * 37) % 90) + "." + std::to_string(10 + (i * 13) % 90);
    model::Line l = Item(std::to_string(i), "Artikel " + std::to_string(i) + " Büroklammern verzinkt", std::to_string(1 + i % 7),
                         "H87", price, "19");
    l.SellerItemID = "BK-" + std::to_string(1000 + i);
    l.Description = "Packung zu 100 Stück, Größe " + std::to_string(20 + i % 5) + " mm";
    // Odd lines name one warehouse and even lines the other. With the description this gives each
    // line its two detail texts.
    l.Notes.push_back("Lieferung aus Lager " + std::string(i % 2 ? "Nord" : "Süd"));
    b.Line(std::move(l));
  }
  b.Totalled().FileName("rechnung-0042.xml");
  model::Document doc = b.Build();
  BankDetails(doc);
  return doc;
}

// Each varying property follows its own remainder pattern, so tall rows, wide numbers and long
// names fall together in changing combinations as n grows. A page break can thus meet many
// different row heights.
model::Document UnevenLines(int n) {
  DocBuilder b;
  b.Number("R-2025-0044").Issued("2025-03-01").Due("2025-03-31").Seller(Seller()).Buyer(Buyer());
  for (int i = 1; i <= n; ++i) {
    std::string name = "Posten " + std::to_string(i);
    for (int w = 0; w < (i * 7) % 11 * (i % 3 == 0 ? 4 : 1); ++w) name += " Ersatzteil";
    const std::string qty = std::to_string(i % 9 == 0 ? 12000 + i : 1 + i % 4);
    const std::string price = std::to_string(i % 13 == 0 ? 98000 + i : 3 + i % 50) + ".25";
    model::Line l = Item(std::to_string(i), name, qty, "H87", price, "19");
    for (int k = 0; k < (i * 5) % 7 % 5; ++k) l.Notes.push_back("Hinweis " + std::to_string(k + 1) + " zu Posten " + std::to_string(i));
    b.Line(std::move(l));
  }
  b.Totalled().FileName("rechnung-0044.xml");
  return b.Build();
}

// The ordinary lines before and after show whether the layout resumes properly around the tall
// one.
model::Document TallItem() {
  DocBuilder b;
  b.Number("R-2025-0043").Issued("2025-03-01").Seller(Seller()).Buyer(Buyer());
  b.Line(Item("1", "Einleitung", "1", "H87", "10.00", "19"));
  model::Line tall = Item("2", "Wartungsvertrag mit sehr langer Leistungsbeschreibung", "1", "C62", "1200.00", "19");
  // The height comes from the number of notes, not from one long text, so the item offers 120
  // separate places to break. Lowering the count far enough would let it fit on one sheet and
  // defeat the document's purpose.
  for (int i = 1; i <= 120; ++i) tall.Notes.push_back("Leistungsbestandteil " + std::to_string(i));
  b.Line(std::move(tall));
  b.Line(Item("3", "Abschluss", "1", "H87", "20.00", "19"));
  b.Totalled().FileName("rechnung-0043.xml");
  return b.Build();
}

// The header is kept small, without a due date or bank data, so that pages made with different
// names differ in the seller name alone.
model::Document WithSeller(const std::string& seller) {
  DocBuilder b;
  model::Party s = Seller();
  s.Name = seller;
  b.Number("R-2025-0044").Issued("2025-03-01").Seller(s).Buyer(Buyer());
  b.Line(Item("1", "Beratung", "2", "HUR", "95.00", "19"));
  b.Totalled().FileName("rechnung-0044.xml");
  return b.Build();
}

// The empty strings passed to Item leave price and VAT rate unset, and Totalled is not called
// because there is nothing to add up.
model::Document Despatch() {
  DocBuilder b(model::Kind::DespatchAdvice);
  b.Number("LS-77").Issued("2025-03-01").Seller(Seller()).Buyer(Buyer());
  model::Line set = Item("1", "Montageset", "2", "SET", "", "");
  // The sub-line must be attached before the set is moved into the builder; afterwards the local
  // object no longer holds the line.
  set.Sub.push_back(Item("1.1", "Schrauben M6", "40", "H87", "", ""));
  b.Line(std::move(set));
  b.Line(Item("2", "Winkel verzinkt", "12", "H87", "", ""));
  b.FileName("lieferschein-77.xml", "UBL DespatchAdvice");
  model::Document doc = b.Build();
  doc.Delivery.Date = Day("2025-03-02");
  doc.Delivery.ShipmentID = "SHP-4711";
  return doc;
}

model::Document Rich() {
  DocBuilder b;
  b.Number("R-2025-0100").Issued("2025-03-01").Due("2025-03-31").Seller(Seller()).Buyer(Buyer());
  // A reference into the document under construction, for fields that are set here without a
  // builder call. It is used before Build only; later changes go to the built copy.
  model::Document& d = b.Doc();
  d.BuyerReference = "991-12345-67";
  d.OrderRef = "B-2025-17";
  d.Period = {Day("2025-02-01"), Day("2025-02-28")};
  d.References.push_back({"Vertragsnummer", "V-2024-0815", "BT-12"});
  d.References.push_back({"Lieferscheinnummer", "LS-1234567890 vom 05.02.2025 und weitere Teillieferungen", "BT-16"});
  d.Notes.push_back("Vielen Dank für Ihren Auftrag.\nBitte geben Sie bei Zahlung die Rechnungsnummer an.");

  model::Line group = Item("10", "Arbeitsplatz komplett", "1", "C62", "0.00", "19");
  group.Sub.push_back(Item("10.1", "Schreibtisch höhenverstellbar", "1", "H87", "489.00", "19"));
  // Nests a third level below 10.1, so the rendering has to handle more than one depth of
  // sub-lines.
  group.Sub.back().Sub.push_back(Item("10.1.1", "Kabelkanal", "1", "H87", "29.00", "19"));
  group.Sub.push_back(Item("10.2", "Bürostuhl", "1", "H87", "349.00", "19"));
  // Set by hand because the group's own price is 0.00: 489.00 + 29.00 + 349.00 = 867.00. Changing
  // a price below the group means changing this sum too.
  group.NetAmount = Num("867.00");
  group.AttachmentKeys.push_back("A1");
  b.Line(std::move(group));
  model::Line paper = Item("20", "Kopierpapier A4", "10", "PK", "4.99", "7");
  paper.SellerItemID = "KP-80";
  paper.StandardItemID = "4012345678901";
  b.Line(std::move(paper));
  model::Line opt = Item("30", "Verlängerte Garantie", "1", "C62", "99.00", "19");
  opt.Optional = true;
  b.Line(std::move(opt));
  b.Line(Item("40", "Ausfuhr Ersatzteile", "1", "C62", "50.00", "0", "E"));
  b.DocAllowance(testsupport::Allowance(false, "20.00", "Treuerabatt"));

  model::Attachment img;
  img.ID = "Foto-Arbeitsplatz";
  img.Filename = "arbeitsplatz.png";
  img.Description = "Foto des aufgebauten Arbeitsplatzes";
  img.MimeType = "image/png";
  img.Data = SmallPNG();
  // Must equal the ID of the group line above, which ties the image to that line.
  img.LineIDs.push_back("10");
  b.Attachment(std::move(img));
  // This attachment has a URI and no data, the opposite of the image, so both kinds occur.
  model::Attachment link;
  link.ID = "Datenblatt";
  link.URI = "https://example.com/datenblatt.pdf";
  b.Attachment(std::move(link));

  b.Extra("Invoice/ExchangedDocument/IncludedNote/SubjectCode", "AAI");
  b.Finding(model::Severity::Warning, "BR-DE-15", "Leitweg-ID fehlt");
  b.Totalled().FileName("rechnung-0100.xml");
  model::Document doc = b.Build();
  doc.Taxes.back().ExemptionText = "Steuerfreie Ausfuhrlieferung";
  doc.Taxes.back().ExemptionCode = "VATEX-EU-G";
  BankDetails(doc);
  doc.Payment.Skonto.push_back({14, Num("2"), {}});
  doc.Delivery.PartyName = "Stadtwerke Musterstadt, Lager";
  doc.Delivery.Address = Company("", "Industriestraße 5", "12345", "Musterstadt").Address;
  return doc;
}

// The field name comes first, so a text found in a page tells which field it came from.
std::string HostileText(const std::string& field) {
  return field +
         " <script>window.__pwned=1</script><img src=x onerror=\"window.__pwned=1\">\"'><b onmouseover='window.__pwned=1'>"
         "</style><script>window.__pwned=1</script></template></script><svg onload=window.__pwned=1> "
         "javascript:window.__pwned=1 {{JS}} {{{CSS}}} &amp; &lt;";
}

// Quantities, prices and VAT rates stay plain numbers so that the document can still be totalled;
// the hostile text goes into the descriptive fields. Values that exist only after Build, such as
// the tax group, are overwritten at the end.
model::Document Hostile() {
  auto h = HostileText;
  DocBuilder b;
  model::Document& d = b.Doc();
  d.Number = h("number");
  d.TypeCode = h("typecode");
  d.IssueDate = Day(h("issued"));
  d.DueDate = Day(h("due"));
  d.Currency = h("currency");
  d.BuyerReference = h("buyerref");
  d.OrderRef = h("order");
  d.ProjectRef = h("project");
  d.References.push_back({h("reflabel"), h("refvalue"), h("refbt")});
  d.Notes.push_back(h("note"));
  // Seller and buyer get identical texts, so a field name in the page does not tell the two
  // parties apart.
  for (model::Party* p : {&d.Seller, &d.Buyer}) {
    p->Name = h("name");
    p->TradingName = h("trading");
    p->IDs.push_back(h("id"));
    p->Address.Lines.push_back(h("street"));
    p->Address.Zip = h("zip");
    p->Address.City = h("city");
    p->Address.Subdivision = h("region");
    p->Address.Country = h("country");
    p->VATID = h("vatid");
    p->TaxNumber = h("taxno");
    p->LegalID = h("legalid");
    p->LegalInfo = h("legal");
    p->ElectronicAddr = h("eaddr");
    p->Contact = {h("contact"), h("phone"), h("mail")};
  }

  model::Line l = Item(h("lineid"), h("linename"), "1", h("unit"), "10.00", "19", h("category"));
  l.Description = h("linedesc");
  l.Notes.push_back(h("linenote"));
  l.SellerItemID = h("sellerid");
  l.BuyerItemID = h("buyerid");
  l.StandardItemID = h("gtin");
  l.Attributes.push_back({h("attrlabel"), h("attrvalue"), ""});
  l.References.push_back({h("linereflabel"), h("linerefvalue"), ""});
  l.Lots.push_back(h("lot"));
  // The same text is set as the attachment's Key below, so the link between line and attachment
  // holds although the key is hostile.
  l.AttachmentKeys.push_back(h("key"));
  l.Sub.push_back(Item(h("subid"), h("subname"), "1", "H87", "1.00", "19"));
  b.Line(std::move(l));
  b.DocAllowance(testsupport::Allowance(false, "1.00", h("allowance")));

  model::Attachment a;
  a.ID = h("attid");
  a.Filename = h("attfile");
  a.Description = h("attdesc");
  // Starts like a real image type and then closes the quote, which tests the type where it is
  // placed inside an attribute.
  a.MimeType = "image/png\" onerror=\"window.__pwned=1";
  a.Data = SmallPNG();
  a.URI = "javascript:window.__pwned=1";
  a.LineIDs.push_back(h("lineid"));
  b.Attachment(std::move(a));
  // The key is written after the attachment has been added, directly on the last entry, so it
  // replaces whatever stood there.
  b.Doc().Attachments.back().Key = h("key");

  b.Extra(h("extrapath"), h("extravalue"));
  b.Finding(model::Severity::Error, h("rule"), h("message"));
  b.Totalled();
  b.FileName(h("file"), h("standard"));
  model::Document doc = b.Build();
  doc.Taxes.front().ExemptionText = h("exemption");
  doc.Taxes.front().ExemptionCode = h("exemptcode");
  model::Payment& p = doc.Payment;
  p.MeansCode = h("means");
  p.MeansText = h("meanstext");
  p.Remittance = h("remittance");
  p.IBAN = h("iban");
  p.AccountName = h("account");
  p.BIC = h("bic");
  p.BankName = h("bank");
  p.MandateRef = h("mandate");
  p.DebitIBAN = h("debit");
  p.CreditorID = h("creditor");
  p.CardInfo = h("card");
  p.TermsText = h("terms");
  p.Alternatives.push_back({h("altcode"), h("alttext"), h("altiban"), h("altaccount"), h("altbic")});
  doc.Delivery.PartyName = h("deliveryparty");
  doc.Delivery.Address.Lines.push_back(h("deliverystreet"));
  doc.Delivery.ShipmentID = h("shipment");
  doc.Delivery.GrossWeight = h("weight");
  doc.Delivery.PackageCount = h("packages");
  doc.Delivery.Terms = h("deliveryterms");
  return doc;
}

// Draft, GiroCode and Carry are all switched on so that the optional parts of the page are
// rendered with hostile content too.
Options HostileOptions() {
  Options o = OptionsIn("de");
  o.Stamp.Title = HostileText("stamptitle");
  o.Stamp.Columns = 2;
  // The kind stays a plain word here so that each kind's own rendering meets a hostile label and
  // value. The field after the loop covers a kind that is itself hostile.
  for (const char* kind : {"", "date", "check", "sign", "fixed", "select"}) {
    StampField f;
    f.Label = HostileText(std::string("stamplabel-") + kind);
    f.Value = HostileText(std::string("stampvalue-") + kind);
    f.Kind = kind;
    o.Stamp.Fields.push_back(f);
  }
  StampField odd;
  odd.Label = HostileText("stampkindlabel");
  odd.Kind = HostileText("stampkind");
  o.Stamp.Fields.push_back(odd);
  o.Draft = true;
  o.GiroCode = true;
  o.Carry = true;
  return o;
}

// The result holds binary data with zero bytes in it, so use its size and not a C string. The
// decoding outcome is not checked here; a change to the text must keep it valid Base64.
std::string SmallPNG() {
  return DecodeBase64(
             "iVBORw0KGgoAAAANSUhEUgAAADwAAAAoCAIAAAAt2Q6oAAAAUElEQVR42u3XsQkAIAxFwWziRk7mrCJOYGOdKqDFwWs/XJnEXDup9ZH0ahvQ0NDQ0NDl6D9Z"
             "+RYaGhoaGroe7faAhoaGhob2I0JDQ0NDQ98OHYa/MLWo6eQAAAAASUVORK5CYII=",
             Base64Mode::AllOrNothing)
      .data;
}

}  // namespace blv::render::pagetest

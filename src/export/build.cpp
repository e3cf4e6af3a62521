// The export record of a read document.
#include <fmt/format.h>

#include "base/text.h"
#include "codes/codes.h"
#include "export/export.h"

namespace blv::export_ {

namespace {

// Year-month-day with leading zeros, such as 2026-11-08; an unset date becomes an empty string.
std::string iso(const model::Date& d) {
  if (!d.IsSet()) return {};
  auto ymd = d.Day();
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// The decimal's own text: 19 and 19.00 stay distinct, and an unset value gives an empty string.
std::string dec(const model::Dec& d) { return d.String(); }

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

Partner partnerOf(const model::Party& p) {
  Partner out;
  out.Name = p.Name;
  out.Handelsname = p.TradingName;
  out.Kennungen = p.IDs;
  out.UstId = p.VATID;
  out.Steuernummer = p.TaxNumber;
  out.Register = p.LegalID;
  out.Strasse = p.Address.Lines;
  out.Plz = p.Address.Zip;
  out.Ort = p.Address.City;
  out.Land = p.Address.Country;
  out.EAdresse = p.ElectronicAddr;
  out.Ansprechpartner = p.Contact.Name;
  out.Telefon = p.Contact.Phone;
  out.Email = p.Contact.Email;
  return out;
}

// Takes the whole document rather than its payment part, because the document number stands in for
// a missing remittance text.
Zahlung paymentOf(const model::Document& d) {
  const model::Payment& p = d.Payment;
  Zahlung z;
  // A text in the document wins; if it is blank, the wording for the code is used, such as
  // "SEPA-Überweisung" for 58.
  z.Art = blank(p.MeansText) ? codes::PaymentMeans(p.MeansCode) : p.MeansText;
  z.Code = p.MeansCode;
  z.Iban = p.IBAN;
  z.Bic = p.BIC;
  z.Kontoinhaber = p.AccountName;
  z.Verwendungszweck = blank(p.Remittance) ? d.Number : p.Remittance;
  z.Mandat = p.MandateRef;
  z.GlaeubigerId = p.CreditorID;
  z.BelastetesKonto = p.DebitIBAN;
  z.Bedingungen = p.TermsText;
  for (const model::Skonto& s : p.Skonto) z.Skonto.push_back({s.Days, dec(s.Percent), dec(s.Base)});
  return z;
}

Position positionOf(const model::Line& l, std::string pos, int depth) {
  Position p;
  p.Pos = std::move(pos);
  p.Ebene = depth;
  p.Artikelnummer = l.SellerItemID;
  p.ArtikelnummerKaeufer = l.BuyerItemID;
  p.Gtin = l.StandardItemID;
  p.Bezeichnung = l.Name;
  p.Beschreibung = l.Description;
  p.Menge = dec(l.Quantity);
  p.Einheit = l.Unit;
  // Without a unit code the lookup is skipped and the text stays empty.
  p.EinheitText = l.Unit.empty() ? std::string() : codes::Unit(l.Unit);
  p.Einzelpreis = dec(l.Price);
  p.Preisbasis = dec(l.PriceBaseQty);
  p.Nettobetrag = dec(l.NetAmount);
  p.Steuerkategorie = l.TaxCategory;
  p.Steuersatz = dec(l.TaxPercent);
  p.Bestellposition = l.OrderLineRef;
  p.Kontierung = l.AccountingRef;
  p.Von = iso(l.Period.Start);
  p.Bis = iso(l.Period.End);
  p.Bestellt = dec(l.OrderedQuantity);
  p.Rueckstand = dec(l.BackorderQty);
  p.Optional = l.Optional;
  p.Hinweise = l.Notes;
  return p;
}

// Every line of the tree, depth first, each before its sub-lines. A line's own part of its
// number is its id, else its place in its list; sub-lines add theirs after a point.
std::vector<Position> positionsOf(const std::vector<model::Line>& top) {
  // One list being walked: its lines, the index of the line to visit next, and the full number of
  // the line that owns it, empty at the top. The lists stay in the document; only pointers to them
  // are kept.
  struct Level {
    const std::vector<model::Line>* lines;
    std::size_t next;
    std::string parent;
  };
  std::vector<Position> out;
  std::vector<Level> stack{{&top, 0, ""}};
  while (!stack.empty()) {
    Level& lv = stack.back();
    // This list is finished; the one below continues at its own next index. An empty document ends
    // here at once.
    if (lv.next == lv.lines->size()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the sub-lines are pushed, so the walk resumes behind this line when it
    // returns to this list.
    std::size_t i = lv.next++;
    const model::Line& l = (*lv.lines)[i];
    // The second line without an id becomes "2", and its second sub-line "2.2". An id is added
    // whole, so "1.1" below "1" gives "1.1.1". Equal numbers are not made distinct.
    std::string own = l.ID.empty() ? std::to_string(i + 1) : l.ID;
    std::string pos = lv.parent.empty() ? own : lv.parent + "." + own;
    // Taken before the sub-lines are pushed; a top line has one level on the stack and so depth 0.
    int depth = static_cast<int>(stack.size()) - 1;
    out.push_back(positionOf(l, pos, depth));
    // The push may relocate the levels and leave lv dangling. l stays valid because it refers to
    // the document, and pos can be moved because positionOf already has its copy.
    if (!l.Sub.empty()) stack.push_back({&l.Sub, 0, std::move(pos)});  // lv is not used after this
  }
  return out;
}

// The first field that is not blank wins and is returned untrimmed. If none qualifies the name is
// empty, and Build still adds it, so the list keeps one entry per attachment.
std::string attachmentName(const model::Attachment& a) {
  for (const std::string* s : {&a.Filename, &a.Description, &a.URI, &a.ID}) {
    if (!blank(*s)) return *s;
  }
  return {};
}

}  // namespace

Befund BefundOf(const model::Finding& f) {
  return Befund{model::String(f.Severity), f.Rule, f.Message};
}

Beleg Build(const model::Document& d) {
  Beleg b;
  b.Datei = d.FileName;
  b.Standard = d.Standard;
  b.Version = d.Version;
  b.Belegart = model::Title(d.Kind);
  b.Typcode = d.TypeCode;
  b.Nummer = d.Number;
  b.Belegdatum = iso(d.IssueDate);
  b.Faellig = iso(d.DueDate);
  b.GueltigBis = iso(d.ValidUntil);
  b.Leistungsdatum = iso(d.DeliveryDate);
  b.LeistungVon = iso(d.Period.Start);
  b.LeistungBis = iso(d.Period.End);
  b.Waehrung = d.Currency;
  b.LeitwegId = d.BuyerReference;
  b.Bestellnummer = d.OrderRef;
  b.Projekt = d.ProjectRef;
  for (const model::LabeledValue& r : d.References) b.Referenzen.push_back({r.Label, r.Value});
  b.Hinweise = d.Notes;

  b.Absender = partnerOf(d.Seller);
  b.Empfaenger = partnerOf(d.Buyer);
  // The payee's own test decides; a country alone does not count as set.
  if (d.Payee.IsSet()) b.Zahlungsempfaenger = partnerOf(d.Payee);
  if (!d.Delivery.PartyName.empty() || d.Delivery.Address.IsSet()) {
    Partner p;
    p.Name = d.Delivery.PartyName;
    p.Strasse = d.Delivery.Address.Lines;
    p.Plz = d.Delivery.Address.Zip;
    p.Ort = d.Delivery.Address.City;
    p.Land = d.Delivery.Address.Country;
    b.Lieferanschrift = std::move(p);
  }

  const model::Totals& t = d.Totals;
  // Filled by position, so the order here must match the order of the fields in the type of
  // Summen.
  b.Summen = {dec(t.LineTotal), dec(t.AllowanceTotal), dec(t.ChargeTotal), dec(t.TaxExclusive), dec(t.TaxTotal),
              dec(t.TaxInclusive), dec(t.Prepaid), dec(t.Rounding), dec(t.Payable)};
  for (const model::TaxBreakdown& x : d.Taxes) {
    // Trimming removes the joining space when either part is missing: a code with a blank text
    // leaves just the code.
    std::string exemption(TrimSpace(x.ExemptionCode + " " + x.ExemptionText));
    b.Steuern.push_back({x.Category, dec(x.Percent), dec(x.Taxable), dec(x.Tax), std::move(exemption)});
  }
  const model::Payment& p = d.Payment;
  // Any one of these four opens the block. Other details alone, such as a BIC, do not.
  if (!p.MeansCode.empty() || !p.IBAN.empty() || !p.TermsText.empty() || !p.MandateRef.empty()) {
    b.Zahlung = paymentOf(d);
  }

  b.Positionen = positionsOf(d.Lines);
  for (const model::Attachment& a : d.Attachments) b.Anhaenge.push_back(attachmentName(a));
  for (const model::Finding& f : d.Findings) {
    // Findings of other severities raise neither counter but are listed like the rest.
    if (f.Severity == model::Severity::Error) ++b.Fehler;
    if (f.Severity == model::Severity::Warning) ++b.Warnungen;
    b.Befunde.push_back(BefundOf(f));
  }
  return b;
}

}  // namespace blv::export_

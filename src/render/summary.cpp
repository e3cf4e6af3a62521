/*
 * Turns a document into a flat record of texts ready to show and writes that record as JSON.
 * Summarize reads the UI language once, builds a view in that language and passes both to the
 * helpers for findings, payment and attachments. The payment part takes the seller and due date
 * from the summary being filled, so these fields must be set before it. The to_json overloads are
 * found by the JSON library through their namespace, which is how the outer ones write the nested
 * parts.
 */
#include "render/summary.h"

#include "base/text.h"
#include "codes/codes.h"
#include "i18n/i18n.h"
#include "render/giro.h"
#include "render/labels.h"
#include "render/view.h"

namespace blv::render {

namespace {

// Kinds without a case of their own, the kind "other" among them, are reported as "invoice".
std::string kindKey(model::Kind k) {
  switch (k) {
    case model::Kind::CreditNote: return "creditnote";
    case model::Kind::Quotation: return "quotation";
    case model::Kind::DespatchAdvice: return "despatch";
    default: return "invoice";
  }
}

// The kind's own title, or the document-type table's title of any listed type code but "380".
std::string kindTitle(const i18n::Lang& l, const model::Document& doc) {
  std::string title = model::Title(doc.Kind);
  auto [typeTitle, known] = codes::DocumentType(TrimSpace(doc.TypeCode));
  if (known && doc.TypeCode != "380") title = typeTitle;
  // Both sources give an untranslated title, so the lookup in the UI language comes last and
  // serves either.
  return l.S(title);
}

// The trading name stands in only when the name is empty; with both empty the result is empty.
std::string nameOf(const model::Party& p) { return p.Name.empty() ? p.TradingName : p.Name; }

// Drops the space character alone; tabs and other white space stay.
std::string withoutBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// Setting bit 0x20 turns an ASCII capital into its small letter ('E' 0x45 becomes 'e' 0x65), so
// "EUR" and "Eur" both match. The length test comes first and guards the three index accesses.
bool equalsEUR(std::string_view code) {
  return code.size() == 3 && (code[0] | 0x20) == 'e' && (code[1] | 0x20) == 'u' && (code[2] | 0x20) == 'r';
}

FindingInfo findingInfo(const i18n::Lang& l, const model::Finding& f) {
  // Whatever is neither error nor warning becomes "info", the same split by which Summarize
  // counts.
  std::string severity = f.Severity == model::Severity::Error     ? "error"
                         : f.Severity == model::Severity::Warning ? "warning"
                                                                  : "info";
  return {std::move(severity), l.S(model::String(f.Severity)), f.Rule, f.Message, f.Path, f.Line};
}

// Needs DueDate and Seller already filled in s. The amount comes from the caller, so the panel's
// total, the payment text and the payment code rest on one value.
PaymentInfo paymentInfo(const i18n::Lang& l, const model::Document& doc, const Summary& s, const model::Dec& amount,
                        const view& v) {
  const model::Payment& p = doc.Payment;
  PaymentInfo out;
  // The document's own wording goes before the name looked up from the means code.
  out.Means = firstNonEmpty({p.MeansText, l.S(codes::PaymentMeans(p.MeansCode))});
  out.AccountName = p.AccountName;
  out.IBAN = formatIBAN(p.IBAN);
  out.IBANRaw = withoutBlanks(p.IBAN);
  out.BIC = p.BIC;
  out.Amount = num(l, amount, 2);
  out.Reference = p.Remittance.empty() ? doc.Number : p.Remittance;
  out.DueDate = s.DueDate;
  out.Skonto = v.Skonto;
  // Either a mandate reference or one of the two means codes is enough.
  out.DirectDebit = !p.MandateRef.empty() || p.MeansCode == "59" || p.MeansCode == "49";
  out.Terms = p.TermsText;
  // With a direct debit the payer has no transfer to make, and a credit note asks for none, so
  // neither gets a code. The currency must be the euro.
  if (doc.Kind == model::Kind::Invoice && !out.DirectDebit && equalsEUR(doc.Currency)) {
    // Takes the IBAN without blanks and the amount as a decimal, not the grouped and localised
    // texts. Without an account name the seller is the payee.
    out.GiroCode = giroCode(firstNonEmpty({p.AccountName, s.Seller}), out.IBANRaw, p.BIC, out.Reference, amount);
  }
  return out;
}

AttInfo attInfo(const i18n::Lang& l, const model::Attachment& a, const view& v) {
  AttInfo out;
  out.Key = a.Key;
  out.Name = attName(a);
  // Direction controls are ignored in the comparison only; Desc keeps the description as it is.
  if (StripBidiControls(a.Description) != out.Name) out.Desc = a.Description;
  out.Mime = a.MimeType;
  out.Bytes = a.Data ? static_cast<int64_t>(a.Data->size()) : 0;
  out.URI = a.URI;
  out.LineIDs = a.LineIDs;
  for (const auto& id : a.LineIDs) {
    auto it = v.posOf.find(id);
    // One entry is added for each line id, so Positions and LineIDs match index by index. An id
    // that is unknown or has an empty position stands for itself.
    out.Positions.push_back(it != v.posOf.end() && !it->second.empty() ? it->second : id);
  }
  out.Auto = a.AutoLinked;
  out.Manual = a.Manual;
  // Without data the declared type is kept, and size and preview stay empty. With data MimeOf
  // replaces the declared type, and the preview is chosen from that result in lower case.
  if (out.Bytes > 0) {
    out.Mime = MimeOf(a);
    out.Size = size(l, out.Bytes);
    out.Preview = PreviewKind(AsciiLower(out.Mime));
  }
  return out;
}

}  // namespace

Summary Summarize(const model::Document& doc) {
  const i18n::Lang& l = i18n::UI();
  Options opt;
  opt.Lang = l.Code();
  const view v = newView(doc, opt);

  Summary s;
  s.Kind = kindKey(doc.Kind);
  s.KindTitle = kindTitle(l, doc);
  s.Subject = v.Subject;
  s.Standard = doc.Standard;
  s.Syntax = doc.Syntax;
  s.Version = doc.Version;
  // Number and seller also name the document (tabs, print and mail titles).
  s.Number = StripBidiControls(doc.Number);
  s.IssueDate = date(l, doc.IssueDate);
  s.DueDate = date(l, doc.DueDate);
  s.Seller = StripBidiControls(nameOf(doc.Seller));
  s.Buyer = nameOf(doc.Buyer);
  s.Currency = doc.Currency;
  // The payable amount if it is set, else the total including tax. The reference points into doc,
  // so no copy is made.
  const model::Dec& amount = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
  // A despatch advice keeps an empty Payable.
  if (doc.Kind != model::Kind::DespatchAdvice) s.Payable = moneyCur(l, amount, doc.Currency);
  s.LineCount = static_cast<int64_t>(doc.Lines.size());

  for (const auto& f : doc.Findings) {
    // Each finding goes into the list and into exactly one counter, so the three counters add up
    // to the length of the list.
    s.Findings.push_back(findingInfo(l, f));
    if (f.Severity == model::Severity::Error) {
      ++s.Errors;
    } else if (f.Severity == model::Severity::Warning) {
      ++s.Warnings;
    } else {
      ++s.Infos;
    }
  }

  // Payment data belong to invoices and credit notes only; documents of kind other have none.
  if (doc.Kind == model::Kind::Invoice || doc.Kind == model::Kind::CreditNote) {
    s.Payment = paymentInfo(l, doc, s, amount, v);
  }

  if (doc.PDFCheck) {
    PDFCheckInfo c{doc.PDFCheck->Checked, l.S(doc.PDFCheck->Note), {}};
    for (const auto& it : doc.PDFCheck->Items) c.Items.push_back({l.S(it.Label), it.Value, it.Found, it.Other});
    s.PDFCheck = std::move(c);
  }

  for (const auto& a : doc.Attachments) s.Attachments.push_back(attInfo(l, a, v));
  s.FromPDF = !doc.SourcePDF.empty();
  return s;
}

void to_json(nlohmann::ordered_json& j, const PaymentInfo& p) {
  // ordered_json keeps the order of insertion, so the order written here is the order in the
  // output.
  j = nlohmann::ordered_json{
      {"means", p.Means},         {"accountName", p.AccountName}, {"iban", p.IBAN},
      {"ibanRaw", p.IBANRaw},     {"bic", p.BIC},                 {"amount", p.Amount},
      {"reference", p.Reference}, {"dueDate", p.DueDate},         {"skonto", p.Skonto},
      {"directDebit", p.DirectDebit}, {"terms", p.Terms},
  };
  if (!p.GiroCode.empty()) j["giroCode"] = p.GiroCode;
}

void to_json(nlohmann::ordered_json& j, const FindingInfo& f) {
  j = nlohmann::ordered_json{{"severity", f.Severity}, {"label", f.Label}, {"rule", f.Rule},
                             {"message", f.Message},   {"path", f.Path},   {"line", f.Line}};
}

void to_json(nlohmann::ordered_json& j, const AttInfo& a) {
  j = nlohmann::ordered_json{
      {"key", a.Key},   {"name", a.Name},       {"desc", a.Desc},           {"mime", a.Mime},
      {"size", a.Size}, {"bytes", a.Bytes},     {"uri", a.URI},             {"lineIds", a.LineIDs},
      {"positions", a.Positions}, {"auto", a.Auto}, {"manual", a.Manual}, {"preview", a.Preview},
  };
}

void to_json(nlohmann::ordered_json& j, const PDFCheckItemInfo& i) {
  j = nlohmann::ordered_json{{"label", i.Label}, {"value", i.Value}, {"found", i.Found}, {"other", i.Other}};
}

void to_json(nlohmann::ordered_json& j, const PDFCheckInfo& c) {
  // The explicit array makes a check without items give [] and not null.
  j = nlohmann::ordered_json{{"checked", c.Checked}, {"note", c.Note}, {"items", nlohmann::ordered_json::array()}};
  for (const auto& i : c.Items) j["items"].push_back(i);
}

void to_json(nlohmann::ordered_json& j, const Summary& s) {
  j = nlohmann::ordered_json{
      {"kind", s.Kind},         {"kindTitle", s.KindTitle}, {"subject", s.Subject},     {"standard", s.Standard},
      {"syntax", s.Syntax},     {"version", s.Version},     {"number", s.Number},       {"issueDate", s.IssueDate},
      {"dueDate", s.DueDate},   {"seller", s.Seller},       {"buyer", s.Buyer},         {"currency", s.Currency},
      {"payable", s.Payable},   {"lineCount", s.LineCount},
  };
  if (s.Payment) j["payment"] = *s.Payment;
  // Starts as an array for the same reason, so a document without findings still has the list.
  j["findings"] = nlohmann::ordered_json::array();
  for (const auto& f : s.Findings) j["findings"].push_back(f);
  j["errors"] = s.Errors;
  j["warnings"] = s.Warnings;
  j["infos"] = s.Infos;
  j["attachments"] = nlohmann::ordered_json::array();
  for (const auto& a : s.Attachments) j["attachments"].push_back(a);
  j["fromPdf"] = s.FromPDF;
  if (s.PDFCheck) j["pdfCheck"] = *s.PDFCheck;
}

}  // namespace blv::render

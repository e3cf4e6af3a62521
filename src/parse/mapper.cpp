#include "parse/mapper.h"

#include <utility>

#include "base/text.h"
#include "i18n/i18n.h"

namespace blv::parse {

namespace {

// Longest value of an extra in bytes before it is cut.
constexpr std::size_t kExtraMax = 300;

// Most characters of one text a reader takes, and of one note; longer texts are cut.
constexpr std::size_t kFieldMax = 10'000;
constexpr std::size_t kNoteMax = 1u << 20;

// The element path leads to from n (n itself for an empty path) and its trimmed text, which marks
// it read; nullptr and "" for an absent element.
std::pair<xmlx::Node*, std::string_view> textAt(xmlx::Node* n, std::string_view path) {
  xmlx::Node* e = path.empty() ? n : xmlx::Find(n, path);
  if (e == nullptr) return {nullptr, {}};
  return {e, xmlx::Text(e)};
}

// True for an element that holds a note of the document or of a line (a UBL note, the content of
// a CII note, openTRANS remarks): these may be longer than other texts.
bool isNote(const xmlx::Node* e) {
  std::string_view local = e->Local();
  if (local == "Note" || local == "REMARKS") return true;
  return local == "Content" && e->Parent() != nullptr && e->Parent()->Local() == "IncludedNote";
}

// text cut to at most max characters, the last of them "…", when it is longer; otherwise text.
std::string_view cutText(std::string_view text, std::size_t max, std::string& buf) {
  if (text.size() <= max) return text;  // never more characters than bytes
  if (CutRunes(text, max).size() == text.size()) return text;
  buf = std::string(CutRunes(text, max - 1)) + "…";
  return buf;
}

// A number or date as quoted in a finding: cut like a text.
std::string quoted(std::string_view text) {
  std::string buf;
  return std::string(cutText(text, kFieldMax, buf));
}

// " (BT-2)" for a label, "" without one.
std::string labelSuffix(std::string_view label) {
  if (label.empty()) return {};
  return " (" + std::string(label) + ")";
}

}  // namespace

void mapper::find(model::Severity sev, std::string_view rule, std::string message, const xmlx::Node* n) {
  model::Finding f;
  f.Severity = sev;
  f.Rule = std::string(rule);
  f.Message = std::move(message);
  if (n != nullptr) {
    f.Path = xmlx::Path(n);
    f.Line = n->Line();
  }
  doc_.Add(std::move(f));
}

template <>
std::string mapper::val<std::string>(xmlx::Node* n, std::string_view path, std::string_view) {
  auto [e, text] = textAt(n, path);
  if (e == nullptr) return {};
  return cut(text, isNote(e) ? kNoteMax : kFieldMax, e, "");
}

std::string mapper::attr(const xmlx::Node* n, std::string_view name) {
  return cut(xmlx::AttrValue(n, name), kFieldMax, n, "/@" + std::string(name));
}

std::string mapper::cut(std::string_view text, std::size_t max, const xmlx::Node* at, std::string_view suffix) {
  std::string buf;
  if (cutText(text, max, buf).data() == text.data()) return std::string(text);
  const std::string what = (at != nullptr ? xmlx::Path(at) : std::string()) + std::string(suffix);
  find(model::Severity::Warning, "BLV-CUT",
       i18n::T("Der Text von %s war länger als %d Zeichen und wurde gekürzt.", {what, max}), at);
  return buf;
}

template <>
model::Dec mapper::val<model::Dec>(xmlx::Node* n, std::string_view path, std::string_view label) {
  auto [e, text] = textAt(n, path);
  if (text.empty()) return {};
  auto d = model::ParseDec(text);
  if (!d) {
    find(model::Severity::Warning, "BLV-NUM",
         i18n::T("„%s“ ist keine gültige Zahl%s.", {quoted(text), labelSuffix(label)}), e);
    return {};
  }
  if (text.find(',') != std::string_view::npos) {
    find(model::Severity::Warning, "BLV-NUM",
         i18n::T("Zahl „%s“ verwendet ein Komma statt eines Punkts%s.", {quoted(text), labelSuffix(label)}), e);
  }
  return *d;
}

template <>
model::Date mapper::val<model::Date>(xmlx::Node* n, std::string_view path, std::string_view label) {
  auto [e, text] = textAt(n, path);
  if (text.empty()) return {};
  auto [date, ok] = model::ParseDate(text);
  if (!ok) {
    find(model::Severity::Warning, "BLV-DATE",
         i18n::T("„%s“ ist kein gültiges Datum%s.", {quoted(text), labelSuffix(label)}), e);
    return {};  // keeps no text: an unreadable date of a read document shows as empty
  }
  if (text.find('.') != std::string_view::npos && text.find('-') == std::string_view::npos) {
    find(model::Severity::Note, "BLV-DATE",
         i18n::T("Datum „%s“ ist nicht im vorgeschriebenen Format JJJJ-MM-TT%s.", {quoted(text), labelSuffix(label)}),
         e);
  }
  return date;
}

std::string mapper::str(xmlx::Node* n, std::string_view path) { return val<std::string>(n, path); }

model::Dec mapper::dec(xmlx::Node* n, std::string_view path, std::string_view label) {
  return val<model::Dec>(n, path, label);
}

model::Date mapper::date(xmlx::Node* n, std::string_view path, std::string_view label) {
  return val<model::Date>(n, path, label);
}

std::string cutField(model::Document& doc, std::string_view text, std::string_view what) {
  return mapper(doc).cut(text, kFieldMax, nullptr, what);
}

void collectExtras(model::Document& doc, xmlx::Node* root) {
  if (root == nullptr) return;
  const std::string prefix = "/" + std::string(root->Local()) + "/";
  xmlx::Unused(root, [&](xmlx::Node* e) {
    std::string_view text = xmlx::Text(e);
    model::Extra x;
    if (text.size() > kExtraMax) {
      // Cut on a character boundary so that no later writer sees broken UTF-8.
      x.Value = std::string(CutUTF8(text, kExtraMax)) + " …";
    } else {
      x.Value = std::string(text);
    }
    x.Path = xmlx::Path(e);
    if (x.Path.starts_with(prefix)) x.Path.erase(0, prefix.size());
    x.Line = e->Line();
    doc.Extras.push_back(std::move(x));
    return true;
  });
}

namespace {

template <typename Range>
std::string join(std::string_view sep, const Range& parts) {
  std::string out;
  bool first = true;
  for (std::string_view p : parts) {
    p = TrimSpace(p);
    if (p.empty()) continue;
    if (!first) out += sep;
    out += p;
    first = false;
  }
  return out;
}

}  // namespace

std::string joinNonEmpty(std::string_view sep, std::initializer_list<std::string_view> parts) {
  return join(sep, parts);
}

std::string joinNonEmpty(std::string_view sep, const std::vector<std::string>& parts) { return join(sep, parts); }

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    v = TrimSpace(v);
    if (!v.empty()) return std::string(v);
  }
  return {};
}

void addNote(model::Document& doc, std::string_view text) {
  std::string_view note = TrimSpace(text);
  if (note.empty()) return;
  if (note.front() == '#') {
    // "#" code "#" text: at most three pieces split at "#"; a three-byte code is dropped.
    std::size_t second = note.find('#', 1);
    if (second != std::string_view::npos && second - 1 == 3) note = TrimSpace(note.substr(second + 1));
  }
  doc.Notes.emplace_back(note);
}

void addRef(std::vector<model::LabeledValue>& refs, std::string_view label, std::string_view value,
            std::string_view bt) {
  std::string_view v = TrimSpace(value);
  if (v.empty()) return;
  refs.push_back(model::LabeledValue{std::string(label), std::string(v), std::string(bt)});
}

std::string stripSpace(std::string_view text) { return StripSpace(text); }

void addPaymentMeans(model::Payment& pay, model::PaymentAlt means) {
  if (!pay.MeansCode.empty()) {
    pay.Alternatives.push_back(std::move(means));
    return;
  }
  pay.MeansCode = std::move(means.MeansCode);
  pay.MeansText = std::move(means.MeansText);
  pay.IBAN = std::move(means.IBAN);
  pay.AccountName = std::move(means.AccountName);
  pay.BIC = std::move(means.BIC);
}

std::string electronicAddr(mapper& m, xmlx::Node* n) {
  std::string addr = m.str(n, "");
  const std::string scheme = m.attr(n, "schemeID");
  // A scheme without an address names nothing: the address stays empty.
  if (!addr.empty() && !scheme.empty() && scheme != "EM") addr += " (" + scheme + ")";
  return addr;
}

}  // namespace blv::parse

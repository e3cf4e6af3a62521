// The view's receipt stamp, draft mark, attachments, extras, findings note and origin note.
#include <string>

#include "base/base64.h"
#include "base/text.h"
#include "render/view.h"

namespace blv::render {

namespace {

// Image thumbnails are kept below this size.
constexpr std::size_t kThumbnailLimit = 4194304;

// True for a text of the form DD.MM.YYYY (digits and points only; the calendar is not checked).
bool DateShaped(std::string_view s) {
  // The length is tested first, which keeps the fixed positions read here and in the loop within
  // the text.
  if (s.size() != 10 || s[2] != '.' || s[5] != '.') return false;
  // Positions 2 and 5 hold the points and are left out.
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Starts from a full copy, so choices, source and the required flag pass through unchanged; just
// label and value are adapted. The order of the branches matters, as the first two return before
// the date step.
StampField ShownField(const i18n::Lang& l, const StampField& f) {
  StampField out = f;
  out.Label = l.S(f.Label);
  if (f.Kind == "sign" || f.Kind == "check") return out;
  if (f.Kind == "fixed") {
    // The value steps in as the text when there is no label, and it isn't translated. Label ""
    // with value "Nur intern" ends as label "Nur intern" and an empty value.
    if (out.Label.empty()) out.Label = f.Value;
    out.Value.clear();
    return out;
  }
  // A real date is written in the document language; any other text, also one that is shaped
  // like a date but is none, stays.
  const std::string_view trimmed = TrimSpace(f.Value);
  if (!l.German() && DateShaped(trimmed)) {
    std::string rewritten = locValue(l, trimmed);
    // Writing back just on a change keeps the blanks around a text such as 31.02.2025, which has
    // the shape but is no date.
    if (rewritten != trimmed) out.Value = std::move(rewritten);
  }
  return out;
}

// Reads v.L and v.posOf, so both must be filled before attachments are added.
attView Attachment(const view& v, const model::Attachment& a) {
  const i18n::Lang& l = *v.L;
  attView out;
  out.Key = a.Key;
  out.Name = attName(a);
  // A description that repeats the name, apart from invisible direction marks, isn't shown a
  // second time.
  if (StripBidiControls(a.Description) != out.Name) out.Desc = a.Description;
  out.URI = a.URI;
  out.Auto = a.AutoLinked;
  if (!a.URI.empty()) out.URIText = l.T("Verweis: %s", {a.URI});
  out.Mime = a.MimeType;

  // Missing and empty data are treated alike: no size, no thumbnail, and the declared type stays.
  if (a.Data && !a.Data->empty()) {
    const std::string& data = *a.Data;
    out.Size = size(l, static_cast<int64_t>(data.size()));
    out.Mime = MimeOf(a);
    if (out.Mime.starts_with("image/") && data.size() < kThumbnailLimit) {
      out.Image = true;
      out.Data = data;
      out.DataURI = "data:" + out.Mime + ";base64," + EncodeBase64(data);
    }
  }

  if (!a.LineIDs.empty()) {
    std::vector<std::string> positions;
    positions.reserve(a.LineIDs.size());
    for (const auto& id : a.LineIDs) {
      auto it = v.posOf.find(id);
      // An id without a shown line appears as it is.
      positions.push_back(it == v.posOf.end() ? id : it->second);
    }
    out.Lines = l.S("Pos.") + " " + internal::joined(positions, ", ");
    out.Ref = l.T("zu %s", {out.Lines});
    if (a.AutoLinked) out.Ref += " " + l.S("(automatisch erkannt)");
  }
  return out;
}

}  // namespace

// Splits at each slash and keeps the last three parts, so a/b/c/d becomes b › c › d. The size test
// also keeps end() - 3 from pointing before the start of a shorter list.
std::string friendlyPath(std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() >= 4) parts.erase(parts.begin(), parts.end() - 3);
  return internal::joined(parts, " › ");
}

namespace internal {

void addStamp(view& v, const model::Document& doc, const Options& opt) {
  const i18n::Lang& l = *v.L;
  // A title alone already makes it the user's own stamp, which then stays without fields.
  const bool factory = opt.Stamp.Title.empty() && opt.Stamp.Fields.empty();
  const Stamp source = factory ? DefaultStamp(doc.Kind, opt.Now) : opt.Stamp;

  v.Stamp.Title = l.S(source.Title);
  v.Stamp.Columns = source.Columns;
  for (const auto& f : source.Fields) {
    // A fixed field may lack a label because ShownField takes its value instead.
    if (f.Label.empty() && f.Kind != "fixed") continue;
    v.Stamp.Fields.push_back(ShownField(l, f));
  }
  if (ValidLogo(source.Logo)) {
    v.StampLogo.Text = source.Logo;
    v.stampLogo = logoPNG(source.Logo);
  }
  // Hiding sets just this flag; the stamp is filled in either way.
  v.ShowStamp = !opt.HideStamp;
  if (opt.Draft) v.Draft = l.S("ENTWURF");
}

void addAttachments(view& v, const model::Document& doc) {
  v.Attach.reserve(doc.Attachments.size());
  for (const auto& a : doc.Attachments) v.Attach.push_back(Attachment(v, a));
}

void addExtras(view& v, const model::Document& doc, const Options& opt) {
  if (opt.Compact) return;
  v.Extras.reserve(doc.Extras.size());
  // The full path travels along as the third value, since the short one can be ambiguous.
  for (const auto& e : doc.Extras) v.Extras.push_back({friendlyPath(e.Path), e.Value, e.Path});
}

void addNotesAtEnd(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  // Counts are added to what v already holds, so this must run once per view.
  findingsView& f = v.Findings;
  for (const auto& x : doc.Findings) {
    switch (x.Severity) {
      case model::Severity::Error:
        ++f.Errors;
        break;
      case model::Severity::Warning:
        ++f.Warnings;
        break;
      default:
        ++f.Infos;
    }
  }
  // Infos are counted but don't trigger the note.
  f.Any = f.Errors + f.Warnings >= 1;
  if (f.Any) {
    f.Note = l.T(
        "Prüfhinweise: %d Fehler, %d Warnungen – die Datei weicht vom Standard ab. Einzelheiten zeigt Belvaro in der "
        "Seitenleiste.",
        {f.Errors, f.Warnings});
  }
  // Needs v.Generated to be set beforehand. Direction marks are removed from the file name, as
  // they could reorder the sentence around it.
  v.SourceNote = l.T(
      "Sichtkopie erstellt mit Belvaro am %s aus %s (%s). Maßgeblich ist die elektronische Originaldatei.",
      {v.Generated, StripBidiControls(doc.FileName), doc.Standard});
}

}  // namespace internal

}  // namespace blv::render

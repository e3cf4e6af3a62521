// Attachment files the document names, attachment keys and links to invoice lines.
#include <fmt/format.h>

#include <array>

#include "base/text.h"
#include "i18n/i18n.h"
#include "parse/internal.h"

namespace blv::parse::internal {

std::string lower(std::string_view s) { return LowerEach(s); }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string conventionLine(const std::vector<const model::Line*>& lines, const model::Attachment& a) {
  if (a.ID.empty() && a.Filename.empty() && a.Description.empty()) return {};
  std::string text = lower(a.ID + " " + a.Filename + " " + a.Description);
  static constexpr std::array<std::string_view, 7> kPrefixes = {"pos-", "pos_", "pos.", "pos. ", "pos ",
                                                                "position ", "position-"};
  for (const model::Line* l : lines) {
    if (l->ID.empty()) continue;
    std::string id = lower(l->ID);
    for (std::string_view prefix : kPrefixes) {
      std::string pattern = std::string(prefix) + id;
      // Only the first occurrence counts, and no digit may follow it.
      std::size_t at = text.find(pattern);
      if (at == std::string::npos) continue;
      std::size_t end = at + pattern.size();
      if (end == text.size() || !isDigit(text[end])) return l->ID;
    }
    if (l->SellerItemID.size() > 3 && text.find(lower(l->SellerItemID)) != std::string::npos) return l->ID;
  }
  return {};
}

void finishAttachments(model::Document& doc) {
  std::vector<model::Line*> lines = doc.AllLines();
  std::vector<const model::Line*> view(lines.begin(), lines.end());
  for (std::size_t i = 0; i < doc.Attachments.size(); ++i) {
    model::Attachment& a = doc.Attachments[i];
    a.Key = fmt::format("A{}", i + 1);
    if (!a.LineIDs.empty()) continue;
    std::string id = conventionLine(view, a);
    if (id.empty()) continue;
    a.LineIDs = {std::move(id)};
    a.AutoLinked = true;
  }
  for (model::Line* l : lines) {
    l->AttachmentKeys.clear();
    for (const model::Attachment& a : doc.Attachments) {
      for (const std::string& id : a.LineIDs) {
        if (id == l->ID) {
          l->AttachmentKeys.push_back(a.Key);
          break;
        }
      }
    }
  }
}

void resolveReferenced(model::Document& doc, const Loader& load) {
  for (model::Attachment& a : doc.Attachments) {
    if (a.Data || a.Filename.empty() || !a.URI.empty()) continue;
    if (auto content = load(a.Filename)) {
      a.Data = std::move(*content);
      continue;
    }
    doc.Add(model::Finding{
        model::Severity::Note, "BLV-ATT",
        i18n::T("Der Anhang „%s“ wird im Beleg erwähnt, liegt aber nicht neben der Datei.", {a.Filename}), "", 0});
  }
}

}  // namespace blv::parse::internal

#include "app/attachments.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "i18n/i18n.h"

namespace blv::app {

namespace {

constexpr std::array<std::string_view, 21> kOpenable = {
    ".pdf", ".png", ".jpg", ".jpeg", ".gif", ".bmp",  ".webp", ".tif", ".tiff", ".txt", ".csv",
    ".xml", ".xlsx", ".xls", ".ods", ".docx", ".doc", ".odt",  ".pptx", ".odp", ".rtf"};

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

void eraseAll(std::vector<std::string>& list, std::string_view v) {
  std::erase_if(list, [&](const std::string& s) { return s == v; });
}

}  // namespace

const Error& ErrNotOpenable() {
  static const Error e = Error::Sentinel(+[]() -> std::string {
    return i18n::UI().S("dieser Dateityp wird aus Sicherheitsgründen nicht direkt geöffnet – bitte „Speichern unter …“ verwenden");
  });
  return e;
}

bool Openable(std::string_view name) {
  std::string ext = AsciiLower(FileExt(name));
  return std::find(kOpenable.begin(), kOpenable.end(), ext) != kOpenable.end();
}

bool linkAttachment(model::Document& doc, std::string_view key, std::string_view lineID, bool add) {
  if (lineID.empty()) return false;
  model::Attachment* att = nullptr;
  for (auto& a : doc.Attachments) {
    if (a.Key == key) att = &a;
  }
  model::Line* line = nullptr;
  for (model::Line* l : doc.AllLines()) {
    if (l->ID == lineID) line = l;
  }
  if (att == nullptr || line == nullptr) return false;
  if (add) {
    if (contains(att->LineIDs, lineID)) return true;
    att->LineIDs.emplace_back(lineID);
    att->Manual.emplace_back(lineID);
    line->AttachmentKeys.emplace_back(key);
    return true;
  }
  if (!contains(att->Manual, lineID)) return false;
  eraseAll(att->Manual, lineID);
  eraseAll(att->LineIDs, lineID);
  eraseAll(line->AttachmentKeys, key);
  return true;
}

}  // namespace blv::app

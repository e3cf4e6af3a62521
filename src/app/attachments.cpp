/*
 * Writes attachments of open documents to files and edits the links between attachments and lines.
 * The Core methods look a document up by id, work on the snapshot that get returns and leave the
 * file and link work to free functions that know nothing of Core. LinkAttachment never edits the
 * shared document: it changes a copy and swaps that in under mu_ with a new revision, so snapshots
 * taken earlier keep their state. Links set by hand also go to Register under the document's fp,
 * and applyLinks puts them back on a document from there.
 */
#include "app/attachments.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include "app/core.h"
#include "app/filenames.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "platform/tempdir.h"
#include "platform/zone.h"

namespace blv::app {

namespace {

// Entries are lower case with the dot, as Openable compares them. The count must match the list: a
// larger one leaves empty views at the end, and those would match a name without an extension.
constexpr std::array<std::string_view, 21> kOpenable = {
    ".pdf", ".png", ".jpg", ".jpeg", ".gif", ".bmp",  ".webp", ".tif", ".tiff", ".txt", ".csv",
    ".xml", ".xlsx", ".xls", ".ods", ".docx", ".doc", ".odt",  ".pptx", ".odp", ".rtf"};

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

void eraseAll(std::vector<std::string>& list, std::string_view v) {
  std::erase_if(list, [&](const std::string& s) { return s == v; });
}

// Absent data and data of length zero are treated alike, so an empty attachment is refused as a
// mere reference.
bool hasData(const model::Attachment& a) { return a.Data && !a.Data->empty(); }

Error onlyReference() {
  return i18n::MakeError("der Anhang ist nur ein Verweis und enthält keine Daten");
}

// The first 12 lower-case hexadecimal digits of the SHA-256 digest of data.
std::string digestFolder(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Six bytes give twelve digits, high half first: the byte 0x4f adds "4f".
  for (int i = 0; i < 6; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

}  // namespace

Result<void> saveAttachmentData(const model::Attachment& a, const std::string& path) {
  if (!hasData(a)) return Fail(onlyReference());
  if (auto w = WriteFileAtomic(path, *a.Data, ".blv-*.tmp", 0644); !w) return w;
  // Marked after the write, because the write replaces the file and a mark set earlier would go
  // with the old one.
  platform::MarkDownloaded(path);
  return {};
}

Result<std::string> attachmentCopy(const model::Attachment& a, const std::string& dir) {
  if (!hasData(a)) return Fail(onlyReference());
  std::string name = AttachmentName(a);
  // Judged by the name the copy will get, not by the MIME type, and before a folder is made, so a
  // refusal leaves nothing on disk.
  if (!Openable(name)) return Fail(ErrNotOpenable());
  if (auto ok = platform::MakePrivateDir(dir); !ok) return Fail(ok.error());
  // The digest keeps attachments of the same name but different content apart, while equal data
  // and name lead to the same path again.
  std::string folder = dir + "/" + digestFolder(*a.Data);
  if (auto ok = platform::MakePrivateDir(folder); !ok) return Fail(ok.error());
  std::string path = folder + "/" + name;
  if (auto w = WriteFileAtomic(path, *a.Data, ".blv-*.tmp", 0600); !w) return Fail(w.error());
  platform::MarkDownloaded(path);
  return path;
}

const Error& ErrNotOpenable() {
  // The sentinel holds a function instead of a text, so one object serves as identity for Is and
  // still follows a later change of language.
  static const Error e = Error::Sentinel(+[]() -> std::string {
    return i18n::UI().S("dieser Dateityp wird aus Sicherheitsgründen nicht direkt geöffnet – bitte „Speichern unter …“ verwenden");
  });
  return e;
}

bool Openable(std::string_view name) {
  std::string ext = AsciiLower(Extension(name));
  return std::find(kOpenable.begin(), kOpenable.end(), ext) != kOpenable.end();
}

bool linkAttachment(model::Document& doc, std::string_view key, std::string_view lineID, bool add) {
  // Lines without an id have an empty ID, so an empty lineID would otherwise match one of them.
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
    // LineIDs holds all links of the attachment, Manual the ones added here. Returning early keeps
    // a link made by the document out of Manual, and so not removable.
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

Result<std::shared_ptr<const model::Attachment>> Core::Attachment(const std::string& id,
                                                                 const std::string& key) {
  auto e = get(id);
  if (!e) return Fail(e.error());
  const model::Attachment* found = nullptr;
  for (const model::Attachment& a : e->doc->Attachments) {
    if (a.Key == key) {
      found = &a;
      break;
    }
  }
  if (found == nullptr) return Fail(ErrNotFound());
  // Shares the snapshot's document: the bytes are not copied and stay alive with the record.
  return std::shared_ptr<const model::Attachment>(e->doc, found);
}

Result<void> Core::SaveAttachment(const std::string& id, const std::string& key,
                                  const std::string& path) {
  auto a = Attachment(id, key);
  if (!a) return Fail(a.error());
  return saveAttachmentData(**a, path);
}

Result<std::string> Core::AttachmentTempFile(const std::string& id, const std::string& key) {
  auto a = Attachment(id, key);
  if (!a) return Fail(a.error());
  std::string dir = TempDir;
  if (dir.empty()) {
    auto runtime = platform::RuntimeDir();
    if (!runtime) return Fail(runtime.error());
    dir = *runtime;
  }
  return attachmentCopy(**a, dir);
}

bool Core::applyLinks(model::Document& doc, const std::string& fp) {
  if (!Register || fp.empty() || doc.Attachments.empty()) return false;
  auto links = Register->Links(std::stop_token{}, fp);
  if (!links) return false;  // stored links are a courtesy: the document opens without them
  // Restored links enter Manual again and stay removable. A stored link whose attachment or line
  // is not in doc is skipped, yet the result is still true.
  for (const register_::Link& l : *links) linkAttachment(doc, l.AttKey, l.LineID, true);
  return !links->empty();
}

Result<InfoWithError> Core::LinkAttachment(std::stop_token stop, const std::string& id,
                                           const std::string& key, const std::string& lineID,
                                           bool add) {
  settings::Settings s = Settings->Get();
  entry snap;
  // Repeats from a new snapshot whenever another change was swapped in while the copy was being
  // edited.
  while (true) {
    auto e = get(id);
    if (!e) return Fail(e.error());
    // The copy is made outside the lock: attachments may be large.
    auto changed = std::make_shared<model::Document>(*e->doc);
    if (!linkAttachment(*changed, key, lineID, add)) {
      if (add) {
        return Fail(i18n::MakeError(
            "Anhang oder Position nicht gefunden (Positionen ohne Kennung lassen sich nicht zuordnen)"));
      }
      return Fail(i18n::MakeError("nur von Hand gesetzte Zuordnungen lassen sich lösen"));
    }
    std::lock_guard lock(mu_);
    auto it = docs_.find(id);
    if (it == docs_.end()) return Fail(ErrNotFound());
    // Swapped in only over the document the copy was made of; else another change came first.
    if (it->second.doc != e->doc) continue;
    it->second.doc = std::move(changed);
    ++it->second.rev;
    snap = it->second;
    break;
  }
  InfoWithError out{infoOf(snap, s), std::nullopt};
  // The change on the document is already in place here. A failed store does not undo it but is
  // reported in Err beside the new info.
  if (Register && !snap.fp.empty()) {
    if (auto r = Register->SetLink(stop, snap.fp, key, lineID, add); !r) out.Err = r.error();
  }
  return out;
}

Result<compare::Result> Core::Compare(const std::string& a, const std::string& b) {
  auto ea = get(a);
  if (!ea) return Fail(ea.error());
  auto eb = get(b);
  if (!eb) return Fail(eb.error());
  // Checked after both lookups, so an unknown id given twice is reported as not found.
  if (a == b) return Fail(i18n::MakeError("bitte zwei verschiedene Belege wählen"));
  return compare::Compare(*ea->doc, *eb->doc);
}

}  // namespace blv::app

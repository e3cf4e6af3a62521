#include "app/references.h"

#include <fmt/format.h>

#include "app/internal.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "render/summary.h"

namespace blv::app {

std::string humanSize(int64_t n) {
  if (n >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
  if (n < 1024) return i18n::T("%d Byte", {n});
  return fmt::format("{} KB", n / 1024);
}

std::string title(const entry& e) {
  render::Summary s = render::Summarize(*e.doc);
  std::string t(TrimSpace(s.KindTitle + " " + s.Number));
  if (!s.Seller.empty()) t += " – " + s.Seller;
  return t;
}

Result<entry> Core::resolve(std::stop_token stop, const std::string& docID, int64_t regID) {
  if (!docID.empty()) return get(docID);
  if (!Register || regID == 0) return Fail(ErrNotFound());
  auto row = Register->Get(stop, regID);
  // No such row or a register failure: the reference names nothing.
  if (!row) return Fail(ErrNotFound());
  if (!row->FileExists) {
    return Fail(i18n::Errorf("%s: Datei nicht mehr vorhanden (%s)", {row->FileName, row->Path}));
  }
  return loadEntry(row->Path);
}

Result<entry> Core::loadEntry(const std::string& path) {
  auto doc = parse::File(path);
  if (!doc) return Fail(friendlyOpenError(path, doc.error()));
  analyze(*doc);
  entry e;
  e.path = path;
  e.fp = fileHash(path);
  applyLinks(*doc, e.fp);
  if (Register && !e.fp.empty()) {
    if (auto row = Register->ByFingerprint(std::stop_token{}, e.fp)) {
      RegInfo r = regInfo(*row, {});
      // As for an open document, so that the payment code follows the bank check.
      addBank(r);
      e.reg = std::move(r);
    }
  }
  e.opened = Now();
  e.doc = std::make_shared<const model::Document>(std::move(*doc));
  return e;
}

}  // namespace blv::app

// The buffered output of both writers and the CSV writer.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <ios>

#include "sheet/internal.h"

namespace blv::sheet {

namespace internal {

namespace {

constexpr std::size_t kBufSize = 64 * 1024;

// The error of a failed stream write: the system's error when the write set one.
Error streamError(int err) {
  std::error_code ec = err != 0 ? std::error_code(err, std::generic_category()) : make_error_code(std::io_errc::stream);
  return Error(ec.message(), ec);
}

}  // namespace

void BufWriter::Write(std::string_view s) {
  count_ += s.size();
  if (err_) return;
  buf_.append(s);
  if (buf_.size() >= kBufSize) drain();
}

void BufWriter::WriteDirect(std::string_view s) {
  count_ += s.size();
  if (err_) return;
  buf_.assign(s);
  drain();
}

void BufWriter::drain() {
  if (err_ || buf_.empty()) return;
  errno = 0;
  try {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  } catch (const std::ios_base::failure&) {
    // A stream set to throw: its failure is reported like any other.
  }
  if (!out_) err_ = streamError(errno);
  buf_.clear();
}

Result<void> BufWriter::Flush() {
  drain();
  if (!err_) {
    errno = 0;
    try {
      out_.flush();
    } catch (const std::ios_base::failure&) {
      // reported below
    }
    if (!out_) err_ = streamError(errno);
  }
  if (err_) return Fail(*err_);
  return {};
}

}  // namespace internal

Result<void> WriteBytes(std::ostream& out, std::string_view bytes) {
  internal::BufWriter w(out);
  w.WriteDirect(bytes);
  return w.Flush();
}

namespace {

bool startsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, static_cast<int32_t>(s.size()), c);
  return c >= 0 && u_isUWhiteSpace(c);
}

bool needsQuotes(std::string_view f, char sep) {
  if (f.empty()) return false;
  if (f == "\\.") return true;
  for (char c : f) {
    if (c == sep || c == '"' || c == '\r' || c == '\n') return true;
  }
  return startsWithSpace(f);
}

// One record with CR LF at its end; quoted fields have their quotes doubled, CR dropped and LF
// written as CR LF.
void writeRecord(internal::BufWriter& w, const std::vector<std::string>& fields, char sep) {
  std::string rec;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) rec += sep;
    const std::string& f = fields[i];
    if (!needsQuotes(f, sep)) {
      rec += f;
      continue;
    }
    rec += '"';
    for (char c : f) {
      if (c == '"') {
        rec += "\"\"";
      } else if (c == '\n') {
        rec += "\r\n";
      } else if (c != '\r') {
        rec += c;
      }
    }
    rec += '"';
  }
  rec += "\r\n";
  w.Write(rec);
}

}  // namespace

Result<void> WriteCSV(std::ostream& out, const Sheet& s) {
  const i18n::Lang& lang = i18n::UI();
  internal::BufWriter w(out);
  w.WriteDirect("\xEF\xBB\xBF");
  if (auto r = w.Flush(); !r) return r;
  char sep = lang.German() ? ';' : ',';
  writeRecord(w, s.Header, sep);
  std::vector<std::string> fields;
  for (const auto& row : s.Rows) {
    fields.clear();
    for (const Cell& c : row) fields.push_back(internal::csvText(c, lang));
    writeRecord(w, fields, sep);
  }
  return w.Flush();
}

}  // namespace blv::sheet

// libFuzzer entry for mailfile::Parse, both formats. Besides not crashing, a result must keep the
// reader's limits: attachments per message, the size of each, and a date in RFC 3339 form or empty.
// Run from a clang-19 build configured with -DBLV_FUZZ=ON (full malloc stacks let the libgsf
// suppression match):
//   export ASAN_OPTIONS=fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=src/mailfile/fuzz/lsan.supp
//   mailfile_parse_fuzz -dict=src/mailfile/fuzz/mail.dict -max_len=65536 CORPUS testdata/mailfile/fuzz-seeds
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mailfile/mailfile.h"
#include "testsupport/fuzz_support.h"

namespace {

constexpr std::size_t kMaxPart = 52'428'800;
// 99 attachments per mail before its last part, eight attached mails inside one another, 100 in
// the innermost one.
constexpr std::size_t kMaxAttachments = 8 * 99 + 100;

bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM" / "-HH:MM".
bool rfc3339(std::string_view d) {
  if (d.size() != 20 && d.size() != 25) return false;
  if (!digits(d.substr(0, 4)) || d[4] != '-' || !digits(d.substr(5, 2)) || d[7] != '-' || !digits(d.substr(8, 2)) ||
      d[10] != 'T' || !digits(d.substr(11, 2)) || d[13] != ':' || !digits(d.substr(14, 2)) || d[16] != ':' ||
      !digits(d.substr(17, 2))) {
    return false;
  }
  if (d.size() == 20) return d[19] == 'Z';
  return (d[19] == '+' || d[19] == '-') && digits(d.substr(20, 2)) && d[22] == ':' && digits(d.substr(23, 2));
}

void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libgsf reports damaged compound files through GLib's log; the results are checked here.
  g_log_set_default_handler(quiet, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool outlook = in.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  auto m = blv::mailfile::Parse("fuzz.eml", in);
  if (!outlook) BLV_REQUIRE(!blv::mailfile::Parse("fuzz.msg", in).has_value());
  if (!m) {
    BLV_REQUIRE(!m.error().Message().empty());
    return 0;
  }
  BLV_REQUIRE(m->Date.empty() || rfc3339(m->Date));
  BLV_REQUIRE(m->Attachments.size() <= (outlook ? 100 : kMaxAttachments));
  for (const auto& a : m->Attachments) {
    BLV_REQUIRE(!a.Name.empty());
    BLV_REQUIRE(a.Data.size() <= kMaxPart);
    if (outlook) continue;
    BLV_REQUIRE(!a.Type.empty());
    for (char c : a.Type) BLV_REQUIRE(!(c >= 'A' && c <= 'Z'));
  }
  if (outlook) BLV_REQUIRE(m->Date.empty());
  return 0;
}

// Shared by the fuzz entries and the tests that replay seeds through them: the check that stops a
// run, and feeding inputs to the entry. Needs no test framework, so that the entries include it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

// Stops the run with the failed check named.
#define BLV_REQUIRE(ok)                                                     \
  do {                                                                      \
    if (!(ok)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #ok); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace blv::testsupport {

// Feeds s to the fuzz entry linked into the test.
inline void RunFuzzEntry(std::string_view s) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Feeds the fuzz entry the prefixes of s of 0, step, 2·step, … bytes up to its size, and s whole
// when the last of them is shorter. step is at least 1.
inline void RunFuzzPrefixes(std::string_view s, std::size_t step = 1) {
  std::size_t n = 0;
  for (; n <= s.size(); n += step) RunFuzzEntry(s.substr(0, n));
  if (n - step < s.size()) RunFuzzEntry(s);
}

}  // namespace blv::testsupport

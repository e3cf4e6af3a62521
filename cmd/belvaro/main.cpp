#include <cstdio>
#include <string>

#include "i18n/i18n.h"

int main() {
  blv::i18n::SetUI(blv::i18n::Resolve(""));
  std::printf("Belvaro %s\n", BLV_VERSION);
  return 0;
}

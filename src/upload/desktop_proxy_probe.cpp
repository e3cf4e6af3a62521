// Test helper: one WebDAV upload in a process of its own, so that the desktop's proxy settings
// are read from the environment the test gives it. Arguments: address, user, password, file
// name. Prints the stored path, or the error and exits with 1.
#include <cstdio>

#include "upload/conn.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s address user password name\n", argv[0]);
    return 2;
  }
  using namespace blv::upload;
  auto c = Dial({}, argv[3], Profile{.Kind = "webdav", .Target = argv[1], .User = argv[2]});
  if (!c) {
    std::printf("%s\n", c.error().Message().c_str());
    return 1;
  }
  auto r = Place({}, **c, "", argv[4], "desktop proxy probe");
  std::printf("%s\n", r ? r->c_str() : r.error().Message().c_str());
  return r ? 0 : 1;
}

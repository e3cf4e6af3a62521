// blv-dump FILE: prints a read document as canonical JSON (a developer and test tool).
#include <iostream>
#include <string>
#include <vector>

#include "testsupport/dump.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return blv::testsupport::RunDump(args, std::cout, std::cerr);
}

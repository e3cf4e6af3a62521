// A cupsd of the page tests' own with the queues they name on the command line (the first one
// the default): prints one JSON line with the client environment that reaches it, then serves
// until its standard input ends. Prints {"skip": reason} when no cupsd can start here.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "testsupport/cupsd.h"

int main(int argc, char** argv) {
  std::string why;
  auto cupsd = blv::testsupport::TestCupsd::Start(why);
  if (!cupsd) {
    std::printf("%s\n", nlohmann::json{{"skip", why}}.dump().c_str());
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (auto r = cupsd->AddQueue(argv[i], i == 1); !r) {
      std::printf("%s\n", nlohmann::json{{"skip", r.error().Message()}}.dump().c_str());
      return 0;
    }
  }
  nlohmann::json env{{"CUPS_SERVER", std::getenv("CUPS_SERVER")}, {"CUPS_SERVERROOT", std::getenv("CUPS_SERVERROOT")}};
  std::printf("%s\n", env.dump().c_str());
  std::fflush(stdout);
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}

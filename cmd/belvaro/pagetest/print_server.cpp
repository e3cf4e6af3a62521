// Test-only: a cupsd of the page test's own with one default file: queue "Seite". Prints
// "cupsd <CUPS_SERVER> <CUPS_SERVERROOT>" once it listens; then every line "jobs" on standard
// input is answered with the titles of the queue's ended jobs, one JSON array per line. Ends (and
// stops the server) when standard input closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "testsupport/cupsd.h"

int main() {
  std::string why;
  auto cupsd = blv::testsupport::TestCupsd::Start(why);
  if (!cupsd) {
    std::printf("skip %s\n", why.c_str());
    return 0;
  }
  if (auto added = cupsd->AddQueue("Seite", true); !added) {
    std::printf("skip %s\n", added.error().Message().c_str());
    return 0;
  }
  std::printf("cupsd %s %s\n", std::getenv("CUPS_SERVER"), std::getenv("CUPS_SERVERROOT"));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "jobs") continue;
    nlohmann::json titles = nlohmann::json::array();
    for (const auto& job : blv::testsupport::WaitForJobs("Seite")) titles.push_back(job.Title);
    std::printf("%s\n", titles.dump().c_str());
    std::fflush(stdout);
  }
  return 0;
}

// Test helpers that read a written PDF back with the command-line tools of qpdf and poppler.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace blv::app::testing {

// Standard output and error of a shell command, and its exit status.
inline std::pair<std::string, int> Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return {"", -1};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

// s quoted for the shell (test paths hold no single quote).
inline std::string Q(const std::string& s) { return "'" + s + "'"; }

// The page count pdfinfo gives; -1 when it fails.
inline int Pages(const std::string& pdf) {
  auto [out, rc] = Shell("pdfinfo " + Q(pdf));
  auto pos = out.find("Pages:");
  return rc != 0 || pos == std::string::npos ? -1 : std::stoi(out.substr(pos + 6));
}

// The document information pdfinfo shows, from its "Key:   value" lines; empty when it fails.
inline std::map<std::string, std::string> PDFInfo(const std::string& pdf) {
  std::map<std::string, std::string> info;
  std::istringstream lines(Shell("pdfinfo " + Q(pdf)).first);
  for (std::string line; std::getline(lines, line);) {
    if (auto colon = line.find(':'); colon != std::string::npos) {
      const auto value = line.find_first_not_of(' ', colon + 1);
      info[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
  }
  return info;
}

}  // namespace blv::app::testing

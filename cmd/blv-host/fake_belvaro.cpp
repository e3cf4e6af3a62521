// Test-only stand-in for belvaro: writes to $BLV_FAKE_RECORD (through a temporary file and a
// rename, so a reader sees it whole) a JSON record of its arguments, whether it leads its own
// session, whether standard input, output and error are /dev/null, and its other open descriptors.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  const char* record = std::getenv("BLV_FAKE_RECORD");
  if (record == nullptr) return 2;
  nlohmann::json j;
  j["args"] = std::vector<std::string>(argv + 1, argv + argc);
  j["sessionLeader"] = ::getsid(0) == ::getpid();
  struct stat null {};
  ::stat("/dev/null", &null);
  std::vector<bool> devNull;
  for (int fd = 0; fd < 3; ++fd) {
    struct stat st {};
    devNull.push_back(::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev);
  }
  j["devNull"] = devNull;
  std::vector<int> others;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) others.push_back(fd);
    }
    ::closedir(d);
  }
  j["otherFds"] = others;
  const std::string tmp = std::string(record) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 2;
  std::fputs(j.dump().c_str(), f);
  std::fclose(f);
  return std::rename(tmp.c_str(), record) == 0 ? 0 : 2;
}

#include "entry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "applog/applog.h"
#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/version.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "nativehost/host.h"
#include "platform/process.h"

namespace blv::bridge {

namespace {

// The log file with every entry led by the program's name and version.
class LogFile : public applog::Output {
 public:
  explicit LogFile(int fd) : fd_(fd) {}
  ~LogFile() override { ::close(fd_); }
  Result<std::size_t> Write(std::string_view bytes) override {
    std::string line = "blv-host " + std::string(kVersion) + " ";
    line += bytes;
    // One write per entry: the file is opened for appending, so entries never interleave.
    ssize_t n;
    do {
      n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(SysError("write", "blv-host.log", errno));
    return bytes.size();
  }

 private:
  int fd_;
};

bool regularExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

void logTo(const std::string& path, const std::vector<std::string>& args) {
  // Non-blocking, so that a FIFO at the name cannot hold the host; only a regular file is taken.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_size > kMaxLogSize && ::ftruncate(fd, 0) != 0))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    applog::SetOutput(nullptr);
    return;
  }
  applog::SetOutput(std::make_shared<LogFile>(fd));
  if (args.size() >= 3) {
    std::string who;
    for (std::size_t i = 2; i < args.size(); ++i) who += (i > 2 ? " " : "") + args[i];
    applog::Printf("gestartet für {}", who);
  }
}

std::string uiLanguage(const std::string& settingsPath) {
  std::string setting;
  if (auto text = ReadFile(settingsPath)) {
    auto j = ParseJSON(*text);
    if (j && j->is_object()) {
      if (auto it = j->find("language"); it != j->end() && it->is_string()) setting = it->get<std::string>();
    }
  }
  return i18n::Resolve(setting);
}

std::string appPath() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = self.parent_path() / "belvaro";
    struct stat st {};
    if (::stat(beside.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return beside.string();
  }
  // Empty and relative entries would start a program from the mail client's current folder.
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path ? path : "";;) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with('/')) {
      const std::string candidate = std::string(entry) + "/belvaro";
      if (regularExecutable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

Result<void> launch(const std::string& app, const std::vector<std::string>& files, const StartFunc& start) {
  std::vector<std::string> argv{app};
  argv.insert(argv.end(), files.begin(), files.end());
  if (auto first = start(argv, true); first) return first;
  return start(argv, false);
}

int Main(const std::vector<std::string>& args) {
  if (args.size() >= 2 && (args[1] == "-v" || args[1] == "--version")) {
    std::cout << "blv-host " << kVersion << std::endl;
    return 0;
  }
  // A closed reply channel is a write error, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string dir = datadir::Dir();
  logTo(dir + "/blv-host.log", args);
  i18n::SetUI(uiLanguage(dir + "/settings.json"));

  nativehost::Host host;
  host.Version = std::string(kVersion);
  // Absolute, so the saved paths handed to belvaro can never be taken for options or mode words.
  std::error_code ec;
  auto inbox = std::filesystem::absolute(datadir::Inbox(), ec);
  host.Inbox = ec ? datadir::Inbox() : inbox.lexically_normal().string();
  host.AppPath = appPath;
  host.Launch = [](const std::string& app, const std::vector<std::string>& files) {
    return launch(app, files, [](const std::vector<std::string>& argv, bool newSession) {
      return platform::StartDetached(argv, newSession);
    });
  };
  if (auto served = host.Serve(STDIN_FILENO, STDOUT_FILENO); !served) {
    applog::Printf("Fehler: {}", served.error().Message());
    return 1;
  }
  return 0;
}

}  // namespace blv::bridge

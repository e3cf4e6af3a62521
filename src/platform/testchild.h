// Test-only: a program started in the background with its output captured, waited for with a
// time limit and killed with its process group when the test is done with it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace blv::platform::testing {

// Writes an executable script bin/name that records its argument count and arguments, one a
// line, into the file record (written whole once the script ran).
inline void WriteRecorder(const std::string& bin, const std::string& name, const std::string& record) {
  std::string path = bin + "/" + name;
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return;
  std::fprintf(f, "#!/bin/sh\nprintf '%%s\\n' \"$#\" \"$@\" > '%s.tmp'\nmv '%s.tmp' '%s'\n", record.c_str(),
               record.c_str(), record.c_str());
  std::fclose(f);
  ::chmod(path.c_str(), 0700);
}

class Child {
 public:
  // Starts argv[0] (a path) with the environment changed by env (an empty value removes the
  // variable) in folder cwd (empty: this one); standard output and error go to one pipe.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        const std::string& cwd = {}) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty()) all.erase(k);
      else all[k] = v;
    }
    std::vector<std::string> envText;
    for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
    std::vector<char*> ev, av;
    for (auto& s : envText) ev.push_back(s.data());
    ev.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& s : args) av.push_back(s.data());
    av.push_back(nullptr);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&at);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_setpgroup(&at, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    if (::posix_spawn(&pid_, av[0], &fa, &at, av.data(), ev.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    ::close(p[1]);
    out_ = p[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    Kill(SIGKILL);
    if (out_ >= 0) ::close(out_);
  }

  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }

  // Signals the process group of a child still running, then reaps it.
  void Kill(int sig) {
    if (pid_ > 0 && !code_) {
      ::kill(-pid_, sig);
      Wait(std::chrono::seconds(10));
    }
  }

  // The exit code (128 + signal for a signal) once the child ended within limit, else nullopt.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && !code_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= end) break;
      drain(20);
    }
    drain(0);
    return code_;
  }

  // The next line of output (without its end) within limit.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = text_.find('\n', taken_);
      if (nl != std::string::npos) {
        std::string line = text_.substr(taken_, nl - taken_);
        taken_ = nl + 1;
        return line;
      }
      // The read that meets the end of the output may still have brought the line.
      if (out_ < 0) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      drain(static_cast<int>(left.count()));
    }
  }

  // Everything the child wrote so far.
  const std::string& Output() {
    drain(0);
    return text_;
  }

 private:
  // Reads everything that is there, waiting up to ms for the first of it; false at the end of the
  // output. A child that wrote much and ended at once leaves all of it in the pipe.
  bool drain(int ms) {
    if (out_ < 0) return false;
    pollfd pfd{out_, POLLIN, 0};
    if (::poll(&pfd, 1, ms) <= 0) return true;
    char buf[65536];
    do {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        return false;
      }
      text_.append(buf, static_cast<std::size_t>(n));
      pfd.revents = 0;
    } while (::poll(&pfd, 1, 0) > 0);
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> code_;
  std::string text_;
  std::size_t taken_ = 0;
};

}  // namespace blv::platform::testing

// Test peers: a program started by the test that prints the port it listens on (127.0.0.1) on its
// first line and is ended with the test; and the test's own certificate authority.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace blv::mail::testpeer {

class Peer {
 public:
  // Starts argv; Port() is 0 when it could not start or printed no port within 20 seconds.
  explicit Peer(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c[64];
      ssize_t n = ::read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.find('\n') != std::string::npos) port_ = std::atoi(line.c_str());
  }
  ~Peer() { Stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int Port() const { return port_; }
  // Waits up to timeout for the peer to end by itself; true when it did.
  bool WaitEnd(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      ::usleep(10'000);
    }
    return pid_ <= 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!WaitEnd(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A certificate authority of the test's own and server certificates signed by it.
struct CA {
  std::filesystem::path Dir;
  std::string Error;

  explicit CA(std::filesystem::path dir) : Dir(std::move(dir)) {
    std::filesystem::create_directories(Dir);
    run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
         "-keyout", path("ca.key"), "-out", path("ca.pem")});
  }

  // name.pem and name.key for the subject alternative names san ("DNS:x,IP:127.0.0.1").
  void Server(const std::string& name, const std::string& san) {
    run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout",
         path(name + ".key"), "-out", path(name + ".csr")});
    std::string ext = path(name + ".ext");
    FILE* f = std::fopen(ext.c_str(), "w");
    if (f != nullptr) {
      std::fprintf(f, "subjectAltName=%s\n", san.c_str());
      std::fclose(f);
    }
    run({"/usr/bin/openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey",
         path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", path(name + ".pem")});
  }

  std::string path(const std::string& file) const { return (Dir / file).string(); }

 private:
  void run(const std::vector<std::string>& argv) {
    auto r = platform::Run(argv, "", platform::Limits{std::chrono::seconds(60), 0, 0},
                           platform::RunOptions{platform::Keep::ErrorOutput});
    if (!r) Error += r.error().Message() + "\n";
    else if (!r->Ok()) Error += r->Out + "\n";
  }
};

}  // namespace blv::mail::testpeer

// Running another program as a child process: an argument vector (never a shell), input on its
// standard input, its standard output captured, and limits on time, memory and output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::platform {

struct Limits {
  // Wall-clock time after which the child and its process group are killed; zero: no limit.
  std::chrono::milliseconds Time{0};
  // Address-space limit of the child in bytes (RLIMIT_AS); zero: no limit.
  uint64_t Memory = 0;
  // Most bytes of standard output kept; a child that writes more is killed. Zero: no limit.
  std::size_t Output = 0;
};

// How a child ended.
struct Exit {
  // The exit code when the child ended by itself, else -1.
  int Code = -1;
  // The signal that ended the child, else 0 (SIGKILL after a time-out or too much output).
  int Signal = 0;
  bool TimedOut = false;
  bool OutputCut = false;
  // What the child wrote to standard output (at most Limits::Output bytes).
  std::string Out;

  // True when the child ended by itself with code 0.
  bool Ok() const { return Code == 0 && Signal == 0 && !TimedOut && !OutputCut; }
  // A short English description of an abnormal end ("killed by signal 11 (Segmentation fault)",
  // "time limit of 30000 ms exceeded", "exit code 3"); empty for Ok().
  std::string Describe(const Limits& limits) const;
};

// Starts argv[0] (a path; PATH is not searched) with argv in a process group of its own, feeds it
// input on standard input, keeps its standard output and discards its standard error, and waits
// for it within the limits. Descriptors of this process do not leak into the child, and the child
// is killed when the calling thread ends. Fails with the operating system's error when the child
// cannot be started (a missing program gives ENOENT); every end of a started child, crashes and
// time-outs included, is an Exit.
Result<Exit> Run(const std::vector<std::string>& argv, std::string_view input, const Limits& limits);

}  // namespace blv::platform

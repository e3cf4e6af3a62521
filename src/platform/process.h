// Running another program as a child process: an argument vector (never a shell), input on its
// standard input, its standard output (or standard error) captured, limits on time, memory and
// output, and a stop request from the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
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
  // Most bytes of the kept stream; a child that writes more is killed. Zero: no limit.
  std::size_t Output = 0;
};

// Which output stream of the child a run keeps in Exit::Out; the other one goes to /dev/null.
enum class Keep { Output, ErrorOutput };

// Further choices of a run; the defaults give the plain run.
struct RunOptions {
  Keep Stream = Keep::Output;
  // A stop request kills the child and its process group; the run then ends with Exit::Stopped.
  std::stop_token Stop{};
  // Ends the run as soon as the child itself has ended: the rest of its process group is killed
  // at once and the kept stream is read to its end, so a group member left holding the stream open
  // cannot hold up the caller. Without it a run lasts until the kept stream is closed.
  bool EndWithChild = false;
};

// How a child ended.
struct Exit {
  // The exit code when the child ended by itself, else -1.
  int Code = -1;
  // The signal that ended the child, else 0 (SIGKILL after a time-out or too much output).
  int Signal = 0;
  bool TimedOut = false;
  bool OutputCut = false;
  // The caller asked the run to stop (RunOptions::Stop).
  bool Stopped = false;
  // What the child wrote to the kept stream (at most Limits::Output bytes).
  std::string Out;

  // True when the child ended by itself with code 0.
  bool Ok() const { return Code == 0 && Signal == 0 && !TimedOut && !OutputCut && !Stopped; }
  // A short English description of an abnormal end ("killed by signal 11 (Segmentation fault)",
  // "time limit of 30000 ms exceeded", "stopped by the caller", "exit code 3"); empty for Ok().
  std::string Describe(const Limits& limits) const;
};

// Starts argv[0] (a path; PATH is not searched) with argv in a process group of its own, feeds it
// input on standard input, keeps its standard output and discards its standard error, and waits
// for it within the limits. Descriptors of this process do not leak into the child, and the child
// is killed when the calling thread ends. Fails with the operating system's error when the child
// cannot be started (a missing program gives ENOENT); every end of a started child, crashes and
// time-outs included, is an Exit.
Result<Exit> Run(const std::vector<std::string>& argv, std::string_view input, const Limits& limits);

// Run with further choices: which stream is kept, a stop request, and ending with the child
// itself. A stop requested before the start starts nothing and gives an Exit with Stopped.
Result<Exit> Run(const std::vector<std::string>& argv, std::string_view input, const Limits& limits,
                 const RunOptions& options);

// Starts argv[0] (searched on PATH when it holds no "/") with argv in a session of its own (unless
// newSession is false), standard input and output on /dev/null and no other descriptor of this
// process, and returns without waiting; the child is reaped when it ends. Fails with the operating
// system's error when it cannot be started (ENOENT, EACCES, E2BIG, ...).
Result<void> StartDetached(const std::vector<std::string>& argv, bool newSession = true);

}  // namespace blv::platform

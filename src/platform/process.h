// Running another program as a child process: an argument vector (never a shell), input on its
// standard input, its standard output (or standard error) captured, limits on time, memory and
// output, and a stop request from the caller.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// A child kept running to answer one request after another: each request is written to its
// standard input and its answer read from its standard output. Started as by Run (argv[0] a path,
// a process group of its own, standard error discarded, no descriptor of this process inherited),
// but not tied to the starting thread, since any thread may use it later: the child is to end by
// itself when its standard input ends, which the destructor brings about when it kills the group.
// Not safe for use by two threads at once.
class Child {
 public:
  // Starts argv; fails with the operating system's error when it cannot be started (a missing
  // program gives ENOENT).
  static Result<std::unique_ptr<Child>> Start(const std::vector<std::string>& argv);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the child and its group and reaps it, unless that happened already.
  ~Child();

  pid_t Pid() const { return pid_; }
  // True once the child has ended by itself or was ended.
  bool Ended() const;

  // Writes request and reads the answer into answer. size tells from the bytes read so far how
  // long the whole answer is, or 0 while it cannot tell yet. Gives nothing once the whole answer
  // has arrived within limits.Time; the child goes on. Else the child is ended and the Exit tells
  // how: it ended by itself (closing its output), or was killed after limits.Time or after more
  // than limits.Output bytes of answer (limits.Memory is not applied: the child sets its own).
  // The object is spent then.
  std::optional<Exit> Exchange(std::string_view request, std::string& answer, const Limits& limits,
                               const std::function<std::size_t(std::string_view)>& size);

 private:
  Child(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  // Kills the group (when kill), reaps the child and closes the streams.
  Exit end(bool kill);
  pid_t pid_;
  int in_;
  int out_;
  bool reaped_ = false;
};

// Starts argv[0] (searched on PATH when it holds no "/") with argv in a session of its own (unless
// newSession is false), standard input and output on /dev/null and no other descriptor of this
// process, and returns without waiting; the child is reaped when it ends. Fails with the operating
// system's error when it cannot be started (ENOENT, EACCES, E2BIG, ...).
Result<void> StartDetached(const std::vector<std::string>& argv, bool newSession = true);

}  // namespace blv::platform

/*
 * Keeps descriptors 0 to 2 occupied and broken pipes non-fatal, and sends console text through one
 * stream that is flushed per call.
 */
#include "console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

namespace blv::belvaro {

void GuardStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // open returns the lowest free number, normally fd itself as the loop ascends; only another
    // number needs moving.
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
}

std::ostream& consoleWriter() { return std::cout; }

void consoleOut(std::string_view text) {
  std::ostream& out = consoleWriter();
  out << text << '\n';
  out.flush();
}

}  // namespace blv::belvaro

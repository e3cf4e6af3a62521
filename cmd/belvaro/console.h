// Console output of the window-less modes, version and help.
#pragma once

#include <ostream>
#include <string_view>

namespace blv::belvaro {

// Puts /dev/null on any of the standard descriptors 0, 1 and 2 that is closed, so no file the
// program opens later takes its number, and lets writes to a closed pipe fail instead of ending
// the process. Call first in main.
void GuardStandardStreams();

// Standard output (a terminal, file or pipe as the program was started; /dev/null when it was
// started with standard output closed).
std::ostream& consoleWriter();

// Writes text and one line end to consoleWriter and flushes it.
void consoleOut(std::string_view text);

}  // namespace blv::belvaro

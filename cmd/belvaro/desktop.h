// The desktop's shell functions the page service uses: showing a file in the file manager, the
// recently used files, opening with the desktop's handler and the default-apps page (none here).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/shell.h"

namespace blv::belvaro {

// Shows the file selected in the file manager (FileManager1 on the session bus, else its folder
// through xdg-open); an argument vector, never a command line.
Result<void> reveal(const std::string& path);

// True when path lies inside one of the folders: compared case-sensitively by whole path
// elements after lexical cleaning, so "/tmp/ab" is not inside "/tmp/a".
bool insideAny(const std::string& path, const std::vector<std::string>& folders);

// Adds an opened document to the recently used files on the shell's UI thread; documents inside
// the temporary folder or the folder of attachment copies (attachmentDir) are left out.
void addRecent(platform::Shell& shell, const std::string& path, const std::string& attachmentDir);

// Opens a file or web address with the desktop's handler: xdg-open with it as its one argument.
Result<void> openWithSystem(const std::string& target);

// Fails with the translated "unter Linux nicht verfügbar": Linux has no default-apps page.
Result<void> openDefaultApps();

}  // namespace blv::belvaro

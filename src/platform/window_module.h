// The window shell as a loadable module: the program maps GTK and WebKit only when it shows a
// window. The module (libbelvaro-window.so) holds shell_gtk.cpp and placement_gtk.cpp and exports
// one table of entry points; window_loader.cpp defines the functions of shell_gtk.h in the program
// by forwarding to that table. Both sides are built from the same tree.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/shell_gtk.h"

namespace blv::platform::internal {

// The module's entry points; Size and OptionsSize tell a module of another build.
struct WindowModule {
  std::size_t Size = sizeof(WindowModule);
  std::size_t OptionsSize = sizeof(WindowOptions);
  Result<std::unique_ptr<GtkShell>> (*Create)(WindowOptions options) = nullptr;
  Result<void> (*Run)(GtkShell& shell) = nullptr;
  WindowOps& (*Placement)(GtkShell& shell) = nullptr;
  void (*SetTheme)(GtkShell& shell, std::string theme) = nullptr;
  void (*AddRecentFile)(const std::string& path) = nullptr;
  Result<void> (*RevealFile)(const std::string& path) = nullptr;
};

// The name of the module's one exported function, which returns its table.
inline constexpr const char* kWindowModuleEntry = "blv_window_module";
// The module's file name, looked for beside the program first.
inline constexpr const char* kWindowModuleFile = "libbelvaro-window.so";

}  // namespace blv::platform::internal

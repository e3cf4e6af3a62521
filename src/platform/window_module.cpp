// The entry of the window module; everything else in the module is hidden, so its definitions of
// the shell_gtk.h functions never clash with the program's forwarding ones.
#include "platform/window_module.h"

namespace {

using namespace blv;
using namespace blv::platform;

const internal::WindowModule kTable = [] {
  internal::WindowModule m;
  m.Create = [](WindowOptions o) { return GtkShell::Create(std::move(o)); };
  m.Run = [](GtkShell& s) { return s.Run(); };
  m.Placement = [](GtkShell& s) -> WindowOps& { return s.Placement(); };
  m.SetTheme = [](GtkShell& s, std::string theme) { s.SetTheme(std::move(theme)); };
  m.AddRecentFile = [](const std::string& path) { AddRecentFile(path); };
  m.RevealFile = [](const std::string& path) { return RevealFile(path); };
  return m;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) const blv::platform::internal::WindowModule* blv_window_module() {
  return &kTable;
}

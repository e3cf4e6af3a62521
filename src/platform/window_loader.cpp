// The functions of shell_gtk.h in the program: each opens the window module on first use and
// forwards to it, so that window-less runs never map GTK or WebKit.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "i18n/i18n.h"
#include "platform/runtime.h"
#include "platform/window_module.h"

namespace blv::platform {

namespace {

// Core functions only the module calls: taking their addresses links them into the program, whose
// exported symbols the module resolves against.
[[gnu::used]] const void* const kForModule[] = {reinterpret_cast<const void*>(&RuntimeScript),
                                               reinterpret_cast<const void*>(&ParsePageMessage)};

// The module beside the program, else the one of the build tree.
std::string modulePath() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / internal::kWindowModuleFile;
    if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
  }
  return BLV_WINDOW_MODULE;
}

Result<const internal::WindowModule*> load() {
  const std::string path = modulePath();
  // Kept open for the life of the process: the window's code and threads run from it.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Fail(i18n::Errorf("Das Fenster kann nicht geladen werden: %s", {why ? why : path}));
  }
  using Entry = const internal::WindowModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, internal::kWindowModuleEntry));
  const internal::WindowModule* m = entry ? entry() : nullptr;
  if (!m || m->Size != sizeof(internal::WindowModule) || m->OptionsSize != sizeof(WindowOptions)) {
    return Fail(i18n::Errorf("Das Fenster kann nicht geladen werden: %s", {path}));
  }
  return m;
}

Result<const internal::WindowModule*> windowModule() {
  static const Result<const internal::WindowModule*> m = load();
  return m;
}

// The module of a shell that exists: loaded when the shell was made.
const internal::WindowModule& loaded() { return **windowModule(); }

}  // namespace

Result<std::unique_ptr<GtkShell>> GtkShell::Create(WindowOptions options) {
  auto m = windowModule();
  if (!m) return Fail(m.error());
  return (*m)->Create(std::move(options));
}

Result<void> GtkShell::Run() { return loaded().Run(*this); }

WindowOps& GtkShell::Placement() { return loaded().Placement(*this); }

void GtkShell::SetTheme(std::string theme) { loaded().SetTheme(*this, std::move(theme)); }

void AddRecentFile(const std::string& path) {
  // Called on the UI thread of a started GTK, so the module is loaded.
  if (auto m = windowModule()) (*m)->AddRecentFile(path);
}

Result<void> RevealFile(const std::string& path) {
  auto m = windowModule();
  if (!m) return Fail(m.error());
  return (*m)->RevealFile(path);
}

}  // namespace blv::platform

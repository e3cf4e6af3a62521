#include "window.h"

#include <fmt/format.h>

#include <iostream>
#include <thread>

#include "applog/applog.h"
#include "base/version.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "platform/instance.h"
#include "platform/shell_gtk.h"
#include "startup.h"

namespace blv::belvaro {

namespace internal {
std::optional<std::string_view> EmbeddedFrontend(std::string_view name);
}

namespace {

std::string joinList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
  return out + "]";
}

// A failure that ends the window run.
int programError(const Error& err) {
  applog::Print(fmt::format("level=ERROR msg=Programmfehler err=\"{}\"", err.Message()));
  std::cerr << "Programmfehler: " << err.Message() << std::endl;
  return 1;
}

// The page's own files.
WebResponse pageFiles(const WebRequest& r) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
  };
  std::string name = r.Target.substr(0, r.Target.find('?'));
  if (name == "/") name = "/index.html";
  auto data = internal::EmbeddedFrontend(std::string_view(name).substr(1));
  if (!data) return {404, {{"Content-Type", "text/plain; charset=utf-8"}}, std::make_shared<const std::string>("nicht gefunden")};
  std::string type = "application/octet-stream";
  for (auto [ext, t] : types) {
    if (name.ends_with(ext)) type = t;
  }
  return {200, {{"Content-Type", type}, {"Cache-Control", "no-store"}}, std::make_shared<const std::string>(*data)};
}

}  // namespace

int RunWindow(Start& start) {
  const std::string dataDir = datadir::Dir();
  auto logFile = applog::Setup(dataDir + "/belvaro.log", kVersion);
  if (start.SettingsErr) applog::Print(fmt::format("Einstellungen zurückgesetzt: {}", start.SettingsErr->Message()));
  if (start.RegisterErr) applog::Print(fmt::format("Rechnungsbuch nicht verfügbar: {}", start.RegisterErr->Message()));
  if (start.Register) {
    std::thread([reg = start.Register.get(), dataDir] {
      auto path = reg->Backup({}, dataDir + "/Sicherung", 7);
      if (!path) {
        applog::Print(fmt::format("Sicherung des Rechnungsbuchs fehlgeschlagen: {}", path.error().Message()));
      } else if (!path->empty()) {
        applog::Print(fmt::format("Rechnungsbuch gesichert: {}", *path));
      }
    }).detach();
  }
  if (int n = start.Policy->Count(); n > 0) {
    applog::Print(fmt::format("{} Gruppenrichtlinie(n) aktiv: {}", n, joinList(start.Policy->Locked())));
  }

  // One window per user: before GTK, so a second start hands over even without a display.
  auto dir = runtimeDir();
  if (!dir) return programError(dir.error());
  auto lock = platform::ClaimInstance(*dir, "belvaro", {start.Args, start.Cwd});
  if (!lock) return programError(lock.error());
  if (!*lock) return 0;

  const Theme theme = themeFor(start.Settings->Get().Theme);
  platform::WindowOptions o;
  o.Title = std::string(kProductName);
  o.Icon = std::string(*internal::EmbeddedFrontend("icon.svg"));
  o.DataDir = webviewDataDir();
  o.Theme = theme.Name;
  o.Background = theme.Background;
  o.Pages = pageFiles;
  o.Calls = [](std::string_view name, std::string_view) -> Result<std::string> {
    return Fail(i18n::Errorf("unbekannter Aufruf %s", {std::string(name)}));
  };
  o.Log = [](std::string line) { applog::Print(line); };
  auto shell = platform::GtkShell::Create(std::move(o));
  if (!shell) return programError(shell.error());
  platform::GtkShell* win = shell->get();
  (*lock)->Listen([win](platform::SecondStart) { win->BringToFront(); });

  if (auto ran = win->Run(); !ran) return programError(ran.error());
  if (logFile) (void)(*logFile)->Close();
  if (start.Register) (void)start.Register->Close();
  return 0;
}

}  // namespace blv::belvaro

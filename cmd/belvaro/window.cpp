/*
 * Builds the long-lived parts of a windowed start and runs them until the window closes. OpenStart
 * makes the settings store, policy, core and register and keeps their failures as values, so a
 * broken settings file or register becomes a notice and a log line instead of ending the start.
 * RunWindow then claims the single instance, creates the GTK shell, connects it to the Service and
 * blocks in the window's loop. Page requests go through PageHandler to the core; script calls,
 * dropped files and later starts go to the Service.
 */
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
#include "platform/tempdir.h"
#include "secret/secret.h"
#include "app/mailflow.h"
#include "app/server.h"
#include "netx/proxy.h"
#include "placement.h"
#include "startup.h"

namespace blv::belvaro {

namespace internal {
std::optional<std::string_view> EmbeddedFrontend(std::string_view name);
std::optional<std::string_view> EmbeddedIcon(std::string_view name);
}

namespace {

// Space-separated in brackets: {"a", "b"} gives "[a b]", an empty list "[]".
std::string joinList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
  return out + "]";
}

// A failure that ends the window run.
int programError(const Error& err) {
  // Goes to the log and to stderr; the returned 1 is the exit code, so callers can return this
  // call directly.
  applog::Print(fmt::format("level=ERROR msg=Programmfehler err=\"{}\"", err.Message()));
  std::cerr << "Programmfehler: " << err.Message() << std::endl;
  return 1;
}

}  // namespace

// Args and Cwd stay empty here; they must be filled in before RunWindow, which hands them to a
// running instance.
Start OpenStart(const app::Request& req) {
  Start start;
  auto [store, settingsErr] = openSettings();
  // The store is used even when settingsErr is set.
  start.Settings = store;
  start.SettingsErr = settingsErr;
  start.Policy = std::make_shared<policy::Policy>(policy::System());
  // Must be set before the first Get below. The hook shares ownership of the policy.
  start.Settings->Enforce = [p = start.Policy](settings::Settings& s) { p->Apply(s); };
  start.Settings->Get();  // the policies apply and the UI language is set from here on
  start.Core = app::New(start.Settings);
  // Read on every request, so a changed proxy setting applies at once.
  netx::SetProxySetting([store = start.Settings] {
    return store->RequestProxy([](std::string_view sealed) { return secret::Open(sealed); });
  });
  // An empty path means no register and no error, so neither a notice nor a log line follows.
  if (std::string path = register_::DefaultPath(); !path.empty()) {
    if (auto reg = register_::Open(path)) {
      start.Core->Register = std::move(*reg);
    } else {
      start.RegisterErr = reg.error();
    }
  }
  start.Request = req;
  return start;
}

WebHandler PageHandler(std::shared_ptr<app::Core> core) {
  // Every document route of the core (page, XML source, sender's PDF, attachments, comparison);
  // the handler keeps the core alive.
  return [core, serve = core->Handler(internal::EmbeddedFrontend)](const WebRequest& req) { return serve(req); };
}

std::shared_ptr<Service> MakeService(Start& start) {
  auto svc = std::make_shared<Service>(start.Core, start.Policy->Locked());
  if (start.SettingsErr) {
    svc->AddNotice(i18n::T("Die Einstellungen konnten nicht gelesen werden und wurden zurückgesetzt: %v. "
                           "Die Datei wird vor dem nächsten Speichern als %s aufbewahrt.",
                           {start.SettingsErr->Message(), start.Settings->BackupPath()}));
  }
  if (start.RegisterErr) {
    svc->AddNotice(i18n::T("Das Rechnungsbuch ist nicht verfügbar: %v", {start.RegisterErr->Message()}));
  }
  return svc;
}

// Runs in the first instance with what the second one sent. {"belvaro", "print", "a.xml"} reaches
// ParseArgs as {"print", "a.xml"}, along with the second start's folder, not this one's.
void SecondStarted(Service& svc, const platform::SecondStart& s) {
  std::vector<std::string> args = s.Args;
  // Erasing from an empty vector is undefined, hence the check.
  if (!args.empty()) args.erase(args.begin());
  svc.handle(app::ParseArgs(args, s.Cwd));
  svc.bringToFront();
}

int RunWindow(Start& start) {
  const std::string dataDir = datadir::Dir();
  auto logFile = applog::Setup(dataDir + "/belvaro.log", kVersion);
  if (start.SettingsErr) {
    applog::Print(fmt::format("Einstellungen zurückgesetzt: {} (die Datei wird vor dem nächsten Speichern als {} aufbewahrt)",
                              start.SettingsErr->Message(), start.Settings->BackupPath()));
  }
  if (start.RegisterErr) applog::Print(fmt::format("Rechnungsbuch nicht verfügbar: {}", start.RegisterErr->Message()));
  register_::Store* reg = start.Core->Register.get();
  if (reg) {
    std::thread([reg, dataDir] {
      auto path = reg->Backup({}, dataDir + "/Sicherung", 7);
      if (!path) {
        applog::Print(fmt::format("Sicherung des Rechnungsbuchs fehlgeschlagen: {}", path.error().Message()));
      } else if (!path->empty()) {
        // An empty path is a success without anything to report.
        applog::Print(fmt::format("Rechnungsbuch gesichert: {}", *path));
      }
    }).detach();
  }
  auto svc = MakeService(start);
  if (int n = start.Policy->Count(); n > 0) {
    applog::Print(fmt::format("{} Gruppenrichtlinie(n) aktiv: {}", n, joinList(start.Policy->Locked())));
  }

  // One window per user: before GTK, so a second start hands over even without a display.
  auto dir = platform::RuntimeDir();
  if (!dir) return programError(dir.error());
  auto lock = platform::ClaimInstance(*dir, "belvaro", {start.Args, start.Cwd});
  if (!lock) return programError(lock.error());
  // An empty lock means the running window took this start over, so no second window is created.
  if (!*lock) return 0;

  const Theme theme = themeFor(start.Settings->Get().Theme);
  platform::WindowOptions o;
  o.Title = std::string(kProductName);
  o.Icon = std::string(*internal::EmbeddedIcon("icon.png"));
  o.DataDir = webviewDataDir();
  o.Theme = theme.Name;
  o.Background = theme.Background;
  o.Pages = PageHandler(start.Core);
  // Each callback holds its own reference to the service.
  o.Calls = [svc](std::string_view name, std::string_view args) { return svc->Call(name, args); };
  // Dropped files take the same way as files named on the command line.
  o.FilesDropped = [svc](std::vector<std::string> paths) { svc->handle({app::Mode::Show, std::move(paths)}); };
  o.Log = [](std::string line) { applog::Print(line); };
  o.Show = false;  // shown once placed
  auto shell = platform::GtkShell::Create(std::move(o));
  if (!shell) return programError(shell.error());
  platform::GtkShell* win = shell->get();
  // Held until RunWindow returns; declared after shell, it is destroyed before it.
  auto keeper = placeWindow(win->Placement(), start.Settings);
  // Only possible now: the shell's callbacks needed the service first.
  svc->SetShell(win);
  svc->SetAttachmentDir(*dir);
  (*lock)->Listen([svc](platform::SecondStart s) { SecondStarted(*svc, s); });
  // Needs the shell and attachment folder set above.
  svc->handle(start.Request);
  svc->startWatcher();
  // Copies handed to the mail client more than 7 days ago go, on a task of their own.
  std::thread([] { app::CleanupOutbox(std::chrono::system_clock::now()); }).detach();

  // Blocks until the loop ends. The result is checked only after Shutdown, so a failed run stops
  // the service too.
  auto ran = win->Run();
  svc->Shutdown();  // the batch and the watcher end before the core goes
  if (!ran) return programError(ran.error());
  if (logFile) (void)(*logFile)->Close();
  if (reg) (void)reg->Close();
  return 0;
}

}  // namespace blv::belvaro

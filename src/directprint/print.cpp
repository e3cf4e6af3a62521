/*
 * Checks a print request, drives one printer session through it, and lists the printers with the
 * default marked. Print limits the copies and rejects a request without pages before the device is
 * touched, then hands over to printJobs. That one settles the printer's name, opens the session,
 * starts the job and takes each page through render, StartPage, Blit and EndPage. From a
 * successful StartDoc on, a jobGuard stands over the session, so an early return withdraws the job
 * and only an accepted EndDoc keeps it.
 */
#include <algorithm>
#include <cmath>

#include "directprint/device.h"
#include "i18n/i18n.h"

namespace blv::directprint {

namespace {

// Resolution at which every page is rendered for the printer.
constexpr double kDpi = 300;
// A4 in inches.
constexpr double kA4W = 8.26771653543307;
constexpr double kA4H = 11.692913385826772;

// Ends the job when every page went out and withdraws it otherwise.
class jobGuard {
 public:
  explicit jobGuard(Session& s) : s_(s) {}
  // A copy would withdraw the same job a second time from its own destructor.
  jobGuard(const jobGuard&) = delete;
  jobGuard& operator=(const jobGuard&) = delete;
  ~jobGuard() {
    if (!ended_) s_.AbortDoc();
  }

  Result<void> End() {
    auto ok = s_.EndDoc();
    // A job the printer did not take is withdrawn like any other failure.
    if (ok) ended_ = true;
    return ok;
  }

 private:
  Session& s_;
  bool ended_ = false;
};

Error pageNotFinished() {
  return i18n::MakeError("Seite konnte nicht abgeschlossen werden (Drucker offline oder Auftrag abgebrochen?)");
}

}  // namespace

// Needs positive resolutions when the sheet is known, because it divides by the page size;
// printJobs checks that first. Letter at 600 dpi: A4 is 4960.6 x 7015.7, the sheet 5100 x 6600, so
// f is 6600 / 7015.7 = 0.9407 and the result 4667 x 6600.
Rect Destination(const Caps& caps) {
  const double w = caps.DpiX * kA4W;
  const double h = caps.DpiY * kA4H;
  double f = 1;
  if (caps.PhysicalWidth > 0 && caps.PhysicalHeight > 0) {
    f = std::min({1.0, caps.PhysicalWidth / w, caps.PhysicalHeight / h});
  }
  return {-caps.OffsetX, -caps.OffsetY, static_cast<int>(std::lround(w * f)), static_cast<int>(std::lround(h * f))};
}

Result<void> Print(Device& dev, const RenderPage& render, const std::vector<render::Job>& jobs,
                   std::string_view printer, int copies, std::string_view docName) {
  copies = std::clamp(copies, 1, 20);
  // all_of is true for an empty list too, so no jobs and jobs without pages end alike.
  const bool empty = std::all_of(jobs.begin(), jobs.end(), [](const render::Job& j) { return j.Pages.empty(); });
  if (empty) return Fail(i18n::MakeError("nichts zu drucken"));
  return printJobs(dev, render, jobs, printer, copies, docName);
}

Result<void> printJobs(Device& dev, const RenderPage& render, const std::vector<render::Job>& jobs,
                       std::string_view printer, int copies, std::string_view docName) {
  std::string name(printer);
  if (name.empty()) name = dev.DefaultName();
  if (name.empty()) return Fail(i18n::MakeError("kein Standarddrucker eingerichtet"));

  auto session = dev.Open(name);
  if (!session) return Fail(i18n::Errorf("Drucker „%s“ nicht erreichbar: %v", {name, session.error()}));
  Session& s = **session;
  const Caps caps = s.Capabilities();
  if (!caps.Raster) {
    return Fail(i18n::Errorf("der Druckertreiber von „%s“ unterstützt keine Rastergrafik", {name}));
  }

  const std::string title = docName.empty() ? std::string("Belvaro") : std::string(docName);
  if (auto ok = s.StartDoc(title); !ok) {
    return Fail(i18n::Errorf("Druckauftrag konnte nicht gestartet werden: %v", {ok.error()}));
  }
  // Made after StartDoc succeeded, so a refused start is not withdrawn; declared after session, so
  // it is destroyed first and still finds the session open.
  jobGuard guard(s);

  // Must precede Destination. The job is already open here, so the guard withdraws it.
  if (caps.DpiX <= 0 || caps.DpiY <= 0) return Fail(i18n::MakeError("Druckerauflösung unbekannt"));
  const Rect dst = Destination(caps);

  for (int copy = 0; copy < copies; ++copy) {
    for (const render::Job& job : jobs) {
      for (std::size_t page = 0; page < job.Pages.size(); ++page) {
        // The only page bitmap alive: made here, dropped before the next page is rendered.
        auto bm = render(job, static_cast<int>(page), kDpi);
        if (!bm) return Fail(bm.error());
        if (!s.StartPage()) return Fail(i18n::MakeError("Seite konnte nicht begonnen werden"));
        if (auto ok = s.Blit(*bm, dst.X, dst.Y, dst.W, dst.H); !ok) {
          return Fail(i18n::Errorf("Seite konnte nicht an den Drucker übertragen werden: %v", {ok.error()}));
        }
        if (!s.EndPage()) return Fail(pageNotFinished());
      }
    }
  }
  // The last page goes out with the end of the job, so a refused end is a page not finished.
  if (!guard.End()) return Fail(pageNotFinished());
  return {};
}

Result<std::vector<Printer>> Printers(Device& dev) {
  auto names = dev.Names();
  if (!names) return Fail(i18n::Errorf("Druckerliste: %w", {names.error()}));
  const std::string def = dev.DefaultName();
  std::vector<Printer> out;
  out.reserve(names->size());
  for (std::string& n : *names) {
    // Compared before the name is moved out in the next line.
    const bool isDefault = n == def;
    out.push_back({std::move(n), isDefault});
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const Printer& p) {
  j = nlohmann::ordered_json{{"name", p.Name}, {"default", p.Default}};
}

}  // namespace blv::directprint

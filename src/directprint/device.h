// The printing core over a small device interface: the rules of copies, page order, placement and
// messages, independent of the printing system below. The CUPS device serves the program; tests
// pass a fake.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "directprint/directprint.h"
#include "pdfexport/raster.h"
#include "render/job.h"

namespace blv::directprint {

// What an open printer reports; lengths in device pixels.
struct Caps {
  // The driver takes stretched bitmaps.
  bool Raster = false;
  // Dots per inch; 0 or less when unknown.
  int DpiX = 0;
  int DpiY = 0;
  // The sheet; 0 when unknown.
  int PhysicalWidth = 0;
  int PhysicalHeight = 0;
  // Where the printable area begins on the sheet.
  int OffsetX = 0;
  int OffsetY = 0;
};

// One open printer holding at most one job. Errors are the printing system's own; the core puts
// them into its messages. Destroying a session closes the printer and withdraws an unfinished job.
class Session {
 public:
  virtual ~Session() = default;
  virtual Caps Capabilities() = 0;
  // Opens the job under the given name (shown in the print queue).
  virtual Result<void> StartDoc(const std::string& name) = 0;
  virtual Result<void> StartPage() = 0;
  // Draws bm stretched into the rectangle (x, y, w, h) of the current page, in device pixels
  // from the sheet's top-left corner.
  virtual Result<void> Blit(const pdfexport::Bitmap& bm, int x, int y, int w, int h) = 0;
  virtual Result<void> EndPage() = 0;
  // Hands the finished job to the printer.
  virtual Result<void> EndDoc() = 0;
  // Withdraws the job.
  virtual void AbortDoc() = 0;
};

// A printing system.
class Device {
 public:
  virtual ~Device() = default;
  // The names of the printers in the system's order; an error when the system cannot be asked.
  virtual Result<std::vector<std::string>> Names() = 0;
  // The default printer's name; empty when there is none or it cannot be read.
  virtual std::string DefaultName() = 0;
  // Opens a printer by name.
  virtual Result<std::unique_ptr<Session>> Open(const std::string& printer) = 0;
};

// The page bitmap of a job's page (index from 0) at dpi.
using RenderPage = std::function<Result<pdfexport::Bitmap>(const render::Job&, int page, double dpi)>;

// Where an A4 page lands on the sheet, in device pixels.
struct Rect {
  int X = 0;
  int Y = 0;
  int W = 0;
  int H = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The A4 page at the printer's resolution, shrunk as a whole onto a smaller sheet (never enlarged),
// its top-left corner on the sheet's top-left corner.
Rect Destination(const Caps& caps);

// Print over a device: copies clamped to 1..20, "nichts zu drucken" when no job has a page, then
// printJobs.
Result<void> Print(Device& dev, const RenderPage& render, const std::vector<render::Job>& jobs,
                   std::string_view printer, int copies, std::string_view docName);

// One printer job holding every page of every copy in collated order, each page rendered at
// 300 dpi right before it is sent; ended when all pages went out, withdrawn on every failure.
Result<void> printJobs(Device& dev, const RenderPage& render, const std::vector<render::Job>& jobs,
                       std::string_view printer, int copies, std::string_view docName);

// Printers over a device, the default one marked by exact name.
Result<std::vector<Printer>> Printers(Device& dev);

// The CUPS printing system of CUPS_SERVER (else the client's configured server).
std::unique_ptr<Device> CupsDevice();

}  // namespace blv::directprint

// The CUPS device: one CUPS job per print holding one PDF document whose pages are the page
// bitmaps, each PDF page the whole sheet of the queue's default medium.
#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include "directprint/device.h"

namespace blv::directprint {

namespace {

// Resolution that the device reports and at which it places the bitmaps.
constexpr int kDpi = 300;
// Points per 1/100 mm (IPP media dimensions).
constexpr double kPtPerHmm = 72.0 / 2540.0;
// A4 in 1/100 mm, for a queue that names no default medium.
constexpr int kA4W = 21000;
constexpr int kA4H = 29700;
// How long a connection to the print server may take to open.
constexpr int kConnectMs = 30000;

// The last CUPS failure of this thread as an error.
Error LastError() { return Error(cupsLastErrorString()); }

struct destFree {
  void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};
struct infoFree {
  void operator()(cups_dinfo_t* i) const { cupsFreeDestInfo(i); }
};
struct httpFree {
  void operator()(http_t* h) const { httpClose(h); }
};
struct surfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct cairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using destPtr = std::unique_ptr<cups_dest_t, destFree>;
using infoPtr = std::unique_ptr<cups_dinfo_t, infoFree>;
using httpPtr = std::unique_ptr<http_t, httpFree>;
using surfacePtr = std::unique_ptr<cairo_surface_t, surfaceFree>;
using cairoPtr = std::unique_ptr<cairo_t, cairoFree>;

// The queue's default sheet in 1/100 mm from "media-col-default"; {0, 0} when it names none.
// (The media default of the CUPS API answers Letter for A4 queues with a PPD.)
std::pair<int, int> DefaultSheet(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  ipp_attribute_t* col = cupsFindDestDefault(http, dest, info, "media-col");
  ipp_t* media = col != nullptr ? ippGetCollection(col, 0) : nullptr;
  ipp_attribute_t* size = media != nullptr ? ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
  ipp_t* dims = size != nullptr ? ippGetCollection(size, 0) : nullptr;
  if (dims == nullptr) return {0, 0};
  ipp_attribute_t* x = ippFindAttribute(dims, "x-dimension", IPP_TAG_INTEGER);
  ipp_attribute_t* y = ippFindAttribute(dims, "y-dimension", IPP_TAG_INTEGER);
  if (x == nullptr || y == nullptr) return {0, 0};
  const int w = ippGetInteger(x, 0);
  const int h = ippGetInteger(y, 0);
  if (w <= 0 || h <= 0) return {0, 0};
  return {w, h};
}

class cupsSession final : public Session {
 public:
  cupsSession(destPtr dest, httpPtr http, infoPtr info) : dest_(std::move(dest)), http_(std::move(http)), info_(std::move(info)) {
    caps_.Raster = cupsCheckDestSupported(http_.get(), dest_.get(), info_.get(), "document-format", CUPS_FORMAT_PDF) != 0;
    caps_.DpiX = kDpi;
    caps_.DpiY = kDpi;
    const auto [w, h] = DefaultSheet(http_.get(), dest_.get(), info_.get());
    if (w > 0) {
      caps_.PhysicalWidth = static_cast<int>(std::lround(w * kDpi / 2540.0));
      caps_.PhysicalHeight = static_cast<int>(std::lround(h * kDpi / 2540.0));
    }
    sheetW_ = (w > 0 ? w : kA4W) * kPtPerHmm;
    sheetH_ = (h > 0 ? h : kA4H) * kPtPerHmm;
  }

  cupsSession(const cupsSession&) = delete;
  cupsSession& operator=(const cupsSession&) = delete;

  ~cupsSession() override {
    if (job_ != 0 && !done_) AbortDoc();
  }

  Caps Capabilities() override { return caps_; }

  Result<void> StartDoc(const std::string& name) override {
    cups_option_t* opts = nullptr;
    // Copies are already in the document; CUPS would multiply them again.
    int n = cupsAddOption("copies", "1", 0, &opts);
    const ipp_status_t st = cupsCreateDestJob(http_.get(), dest_.get(), info_.get(), &job_, name.c_str(), n, opts);
    cupsFreeOptions(n, opts);
    if (st > IPP_STATUS_OK_EVENTS_COMPLETE || job_ <= 0) {
      job_ = 0;
      return Fail(LastError());
    }
    if (cupsStartDestDocument(http_.get(), dest_.get(), info_.get(), job_, name.c_str(), CUPS_FORMAT_PDF, 0,
                              nullptr, 1) != HTTP_STATUS_CONTINUE) {
      return Fail(LastError());
    }
    pdf_.reset(cairo_pdf_surface_create_for_stream(&cupsSession::Write, this, sheetW_, sheetH_));
    cr_.reset(cairo_create(pdf_.get()));
    return Status();
  }

  Result<void> StartPage() override {
    if (!pdf_) return Fail(Error(cairo_status_to_string(CAIRO_STATUS_NULL_POINTER)));
    cairo_pdf_surface_set_size(pdf_.get(), sheetW_, sheetH_);
    return Status();
  }

  Result<void> Blit(const pdfexport::Bitmap& bm, int x, int y, int w, int h) override {
    if (!cr_) return Fail(Error(cairo_status_to_string(CAIRO_STATUS_NULL_POINTER)));
    if (bm.Width <= 0 || bm.Height <= 0 ||
        bm.Pix.size() != static_cast<std::size_t>(bm.Width) * static_cast<std::size_t>(bm.Height) * 4) {
      return Fail(Error(cairo_status_to_string(CAIRO_STATUS_INVALID_SIZE)));
    }
    // The page's colours without alpha (every page pixel is opaque).
    surfacePtr img(cairo_image_surface_create(CAIRO_FORMAT_RGB24, bm.Width, bm.Height));
    if (cairo_surface_status(img.get()) != CAIRO_STATUS_SUCCESS) {
      return Fail(Error(cairo_status_to_string(cairo_surface_status(img.get()))));
    }
    cairo_surface_flush(img.get());
    unsigned char* data = cairo_image_surface_get_data(img.get());
    const int stride = cairo_image_surface_get_stride(img.get());
    for (int r = 0; r < bm.Height; ++r) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
      const uint8_t* p = bm.Pix.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(bm.Width) * 4;
      for (int c = 0; c < bm.Width; ++c, p += 4) {
        row[c] = 0xff000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]};
      }
    }
    cairo_surface_mark_dirty(img.get());

    cairo_t* cr = cr_.get();
    cairo_save(cr);
    cairo_scale(cr, 72.0 / kDpi, 72.0 / kDpi);
    cairo_translate(cr, x, y);
    cairo_scale(cr, static_cast<double>(w) / bm.Width, static_cast<double>(h) / bm.Height);
    cairo_set_source_surface(cr, img.get(), 0, 0);
    cairo_rectangle(cr, 0, 0, bm.Width, bm.Height);
    cairo_fill(cr);
    cairo_restore(cr);
    return Status();
  }

  Result<void> EndPage() override {
    if (!cr_) return Fail(Error(cairo_status_to_string(CAIRO_STATUS_NULL_POINTER)));
    // Writes the page with its image to the printer.
    cairo_show_page(cr_.get());
    return Status();
  }

  Result<void> EndDoc() override {
    if (!pdf_) return Fail(Error(cairo_status_to_string(CAIRO_STATUS_NULL_POINTER)));
    cr_.reset();
    cairo_surface_finish(pdf_.get());
    if (auto ok = Status(); !ok) return ok;
    pdf_.reset();
    if (cupsFinishDestDocument(http_.get(), dest_.get(), info_.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      return Fail(LastError());
    }
    done_ = true;
    return {};
  }

  void AbortDoc() override {
    if (done_) return;
    // Nothing more reaches the printer: the half-sent document is dropped with the connection.
    aborting_ = true;
    cr_.reset();
    pdf_.reset();
    http_.reset();
    if (job_ != 0) {
      // Nothing better can be done when the job cannot be cancelled: the server then holds an
      // incomplete job that it does not print.
      cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest_.get(), job_);
      job_ = 0;
    }
    done_ = true;
  }

 private:
  // The PDF's bytes go straight into the job's document.
  static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
    auto* s = static_cast<cupsSession*>(closure);
    if (s->aborting_ || !s->http_) return CAIRO_STATUS_WRITE_ERROR;
    if (cupsWriteRequestData(s->http_.get(), reinterpret_cast<const char*>(data), length) != HTTP_STATUS_CONTINUE) {
      if (!s->writeErr_) s->writeErr_ = LastError();
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }

  // The first failure of the PDF or of its transfer.
  Result<void> Status() {
    if (writeErr_) return Fail(*writeErr_);
    cairo_status_t st = pdf_ ? cairo_surface_status(pdf_.get()) : CAIRO_STATUS_SUCCESS;
    if (st == CAIRO_STATUS_SUCCESS && cr_) st = cairo_status(cr_.get());
    if (st != CAIRO_STATUS_SUCCESS) return Fail(Error(cairo_status_to_string(st)));
    return {};
  }

  destPtr dest_;
  httpPtr http_;
  infoPtr info_;
  Caps caps_;
  // The sheet in points.
  double sheetW_ = 0;
  double sheetH_ = 0;
  int job_ = 0;
  bool done_ = false;
  bool aborting_ = false;
  std::optional<Error> writeErr_;
  surfacePtr pdf_;
  cairoPtr cr_;
};

class cupsDevice final : public Device {
 public:
  Result<std::vector<std::string>> Names() override {
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // No destinations is answered with a client error ("not found"); a server that cannot be
    // reached with a server error.
    if (n == 0 && cupsLastError() >= IPP_STATUS_ERROR_INTERNAL) return Fail(LastError());
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      // Instances are option sets of a printer listed already.
      if (dests[i].instance == nullptr) out.emplace_back(dests[i].name);
    }
    cupsFreeDests(n, dests);
    return out;
  }

  std::string DefaultName() override {
    destPtr d(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
    return d ? std::string(d->name) : std::string();
  }

  Result<std::unique_ptr<Session>> Open(const std::string& printer) override {
    // A name cut at a NUL byte would reach another printer.
    if (printer.find('\0') != std::string::npos) {
      return Fail(Error(std::make_error_code(std::errc::invalid_argument).message(),
                        std::make_error_code(std::errc::invalid_argument)));
    }
    destPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr));
    if (!dest) return Fail(LastError());
    // A connection of this job's own, so that an aborted job's half-sent document can be dropped
    // with it.
    httpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr));
    if (!http) {
      const std::error_code ec(errno, std::system_category());
      return Fail(Error(ec.message(), ec));
    }
    infoPtr info(cupsCopyDestInfo(http.get(), dest.get()));
    if (!info) return Fail(LastError());
    return std::make_unique<cupsSession>(std::move(dest), std::move(http), std::move(info));
  }
};

}  // namespace

std::unique_ptr<Device> CupsDevice() { return std::make_unique<cupsDevice>(); }

Result<void> Print(const std::vector<render::Job>& jobs, std::string_view printer, int copies,
                   std::string_view docName) {
  cupsDevice dev;
  return Print(dev, pdfexport::Render, jobs, printer, copies, docName);
}

Result<std::vector<Printer>> Printers() {
  cupsDevice dev;
  return Printers(dev);
}

std::string DefaultPrinter() { return cupsDevice().DefaultName(); }

}  // namespace blv::directprint

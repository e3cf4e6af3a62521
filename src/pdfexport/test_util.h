// Helpers of the built-in PDF writer's tests: a small view, a started layout run, the recorded
// operations, and the poppler and qpdf command-line tools run on written PDFs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"
#include "pdfexport/internal.h"
#include "platform/process.h"
#include "render/labels.h"

namespace blv::pdfexport::testutil {

// A fixed moment: 2026-11-08 09:15:00 UTC, shown at UTC+1.
inline render::ZonedTime FixedNow() {
  using namespace std::chrono;
  return {sys_days{year{2026} / 11 / 8} + hours{9} + minutes{15}, 3600};
}

// A view with labels in lang and the few texts that every page uses.
inline render::view View(std::string_view lang = "de") {
  render::view v;
  v.L = &i18n::Get(lang);
  v.Lang = v.L->Code();
  v.Lbl = render::newLabels(*v.L);
  v.Title = "Rechnung Nr. 1 – Muster GmbH";
  v.Subject = "Rechnung Nr. 1";
  v.ShortHead = "Rechnung Nr. 1 vom 08.11.2026";
  v.Seller.Name = "Muster GmbH";
  v.ColorPrint = true;
  return v;
}

// A started run over v (fonts, footer); the first page is not begun.
inline std::unique_ptr<pdfDoc> Start(render::view v) {
  auto d = start(std::move(v), FixedNow());
  EXPECT_TRUE(d.has_value()) << d.error().Message();
  return d ? std::move(*d) : nullptr;
}

// The operations of kind on a page; with text, only those whose text is exactly it.
inline std::vector<render::Op> Ops(const std::vector<render::Op>& page, std::string_view kind,
                                   std::string_view text = {}) {
  std::vector<render::Op> out;
  for (const auto& op : page) {
    if (op.Kind == kind && (text.empty() || op.Text == text)) out.push_back(op);
  }
  return out;
}

// The one text operation with this text on the page; fails the test when there is not exactly one.
inline render::Op TextOp(const std::vector<render::Op>& page, std::string_view text) {
  auto ops = Ops(page, "text", text);
  EXPECT_EQ(ops.size(), 1u) << "text \"" << text << "\"";
  return ops.empty() ? render::Op{} : ops.front();
}

// Index of the page holding a text operation with exactly this text; -1 when none.
inline int PageOf(const render::Job& job, std::string_view text) {
  for (std::size_t p = 0; p < job.Pages.size(); ++p) {
    if (!Ops(job.Pages[p], "text", text).empty()) return static_cast<int>(p);
  }
  return -1;
}

// A file in a temporary folder of this test process; the folder is removed at exit.
inline std::string TempPath(std::string_view name) {
  struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("blv-pdfexport-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder dir;
  return (dir.path / name).string();
}

inline std::string WriteTemp(std::string_view name, std::string_view data) {
  const std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

// Runs a tool of poppler-utils or qpdf by path; its standard output, or a test failure.
inline std::string Tool(const std::vector<std::string>& argv) {
  auto r = platform::Run(argv, "", {std::chrono::seconds(60), 0, 64 << 20});
  EXPECT_TRUE(r.has_value()) << argv[0] << ": " << (r ? "" : r.error().Message());
  if (!r) return {};
  EXPECT_TRUE(r->Code == 0 || argv[0] == "/usr/bin/qpdf") << argv[0] << " " << r->Describe({});
  return r->Out;
}

}  // namespace blv::pdfexport::testutil

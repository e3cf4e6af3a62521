// page_fixtures OUTDIR [N...]: writes the document pages the browser tests lay out, one HTML file
// each; with numbers, only the pages "linesN" of invoices with N lines (for timing the layout).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "render/html.h"
#include "render/pagetest/page_docs.h"

using namespace blv::render;
using namespace blv::render::pagetest;

namespace {

// One page to write: what to render, with which options, and under which name.
struct Fixture {
  // Becomes the file name without its ending and labels error messages. A repeated name overwrites
  // the earlier page.
  std::string name;
  blv::model::Document doc;
  Options opt;
};

// Takes the options by value, so the shared de and en stay unchanged. The plain function pointer
// accepts lambdas only if they capture nothing.
Options With(Options o, void (*change)(Options&)) {
  change(o);
  return o;
}

void carry(Options& o) { o.Carry = true; }

// Pairs that differ in one option or in the language alone, such as lines60-carry and
// lines60-nocarry, let a test compare the effect of that difference.
std::vector<Fixture> testPages() {
  const Options de = OptionsIn("de");
  const Options en = OptionsIn("en");
  std::vector<Fixture> f;
  f.push_back({"lines60-carry", ManyLines(60), With(de, carry)});
  f.push_back({"lines60-nocarry", ManyLines(60), de});
  f.push_back({"lines60-carry-en", ManyLines(60), With(en, carry)});
  f.push_back({"lines30-carry", ManyLines(30), With(de, carry)});
  f.push_back({"lines30-carry-en", ManyLines(30), With(en, carry)});
  f.push_back({"tall-item", TallItem(), With(de, carry)});
  f.push_back({"uneven-carry", UnevenLines(150), With(de, carry)});
  f.push_back({"uneven-nocarry", UnevenLines(150), de});
  f.push_back({"seller-short", WithSeller("Muster GmbH"), de});
  f.push_back({"seller-medium", WithSeller("Nordlicht Bürobedarf und Schreibwaren Handelsgesellschaft mbH"), de});
  f.push_back({"seller-long",
               WithSeller("Nordlicht Bürobedarf, Schreibwaren, Druckerzubehör, Möbel und Kaffeeautomaten Vertriebs- "
                          "und Handelsgesellschaft mit beschränkter Haftung & Co. Kommanditgesellschaft auf Aktien, "
                          "Niederlassung Nord"),
               de});
  f.push_back({"rich", Rich(), With(de, [](Options& o) { o.Carry = o.GiroCode = true; })});
  f.push_back({"rich-en-draft", Rich(), With(en, [](Options& o) { o.Draft = o.ColorPrint = true; })});
  f.push_back({"despatch", Despatch(), de});
  f.push_back({"hostile", Hostile(), HostileOptions()});
  // Three sheets whose running header holds a seller name and a number far wider than a sheet,
  // neither with a place to break.
  blv::model::Document unbroken = ManyLines(30);
  unbroken.Seller.Name = std::string(2'000, 'W');
  // The number has 302 characters: the prefix and 300 digits.
  unbroken.Number = "R-" + std::string(300, '9');
  f.push_back({"long-unbroken", std::move(unbroken), de});
  return f;
}

}  // namespace

// Returns 2 for a missing directory argument, 1 for the first page that cannot be rendered or
// written, and 0 otherwise. Pages written before a failure stay on disk.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: page_fixtures OUTDIR [N...]\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<Fixture> fixtures;
  for (int i = 2; i < argc; ++i) {
    // atoi gives 0 for text that does not start with a number, and such arguments are skipped
    // together with negative ones.
    const int n = std::atoi(argv[i]);
    if (n > 0) fixtures.push_back({"lines" + std::to_string(n), ManyLines(n), With(OptionsIn("de"), carry)});
  }
  // The full set is built only when no number was given, so timing runs do not pay for it.
  if (argc == 2) fixtures = testPages();

  for (const Fixture& f : fixtures) {
    auto page = HTML(f.doc, f.opt);
    if (!page) {
      std::fprintf(stderr, "%s: %s\n", f.name.c_str(), page.error().Message().c_str());
      return 1;
    }
    // Binary mode keeps line feeds as they are on every platform, so the bytes on disk equal the
    // rendered page.
    std::ofstream out(dir + "/" + f.name + ".html", std::ios::binary);
    out << *page;
    // Flushing here reports a full disk, and also a file that could not be opened, since a failed
    // open leaves the stream in an error state.
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot write\n", f.name.c_str());
      return 1;
    }
  }
  return 0;
}

// page_fixtures OUTDIR: writes the document pages the browser tests lay out, one HTML file each.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "render/html.h"
#include "render/pagetest/page_docs.h"

using namespace blv::render;
using namespace blv::render::pagetest;

namespace {

struct Fixture {
  std::string name;
  blv::model::Document doc;
  Options opt;
};

Options With(Options o, void (*change)(Options&)) {
  change(o);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: page_fixtures OUTDIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const Options de = OptionsIn("de");
  const Options en = OptionsIn("en");
  auto carry = [](Options& o) { o.Carry = true; };

  std::vector<Fixture> fixtures;
  fixtures.push_back({"lines60-carry", ManyLines(60), With(de, carry)});
  fixtures.push_back({"lines60-nocarry", ManyLines(60), de});
  fixtures.push_back({"lines60-carry-en", ManyLines(60), With(en, carry)});
  fixtures.push_back({"lines30-carry", ManyLines(30), With(de, carry)});
  fixtures.push_back({"lines30-carry-en", ManyLines(30), With(en, carry)});
  fixtures.push_back({"tall-item", TallItem(), With(de, carry)});
  fixtures.push_back({"seller-short", WithSeller("Muster GmbH"), de});
  fixtures.push_back({"seller-medium", WithSeller("Nordlicht Bürobedarf und Schreibwaren Handelsgesellschaft mbH"), de});
  fixtures.push_back({"seller-long", WithSeller("Nordlicht Bürobedarf, Schreibwaren, Druckerzubehör, Möbel und "
                                                    "Kaffeeautomaten Vertriebs- und Handelsgesellschaft mit beschränkter "
                                                    "Haftung & Co. Kommanditgesellschaft auf Aktien, Niederlassung Nord"),
                      de});
  fixtures.push_back({"rich", Rich(), With(de, [](Options& o) { o.Carry = true; o.GiroCode = true; })});
  fixtures.push_back({"rich-en-draft", Rich(), With(en, [](Options& o) { o.Draft = true; o.ColorPrint = true; })});
  fixtures.push_back({"despatch", Despatch(), de});
  fixtures.push_back({"hostile", Hostile(), HostileOptions()});

  for (const Fixture& f : fixtures) {
    auto page = HTML(f.doc, f.opt);
    if (!page) {
      std::fprintf(stderr, "%s: %s\n", f.name.c_str(), page.error().Message().c_str());
      return 1;
    }
    std::ofstream out(dir + "/" + f.name + ".html", std::ios::binary);
    out << *page;
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot write\n", f.name.c_str());
      return 1;
    }
  }
  return 0;
}

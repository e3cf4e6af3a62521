/*
 * Turns command-line arguments into one run: parse the arguments, set the UI language, read the
 * document, optionally check it, then produce a single form of output. The option table drives the
 * parsing, with each row holding the change its option makes to the arguments. Results go to one
 * stream and error texts to the other, and a failing step ends the run with its exit code before
 * later steps start.
 */
#include "testsupport/dump.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "check/check.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "pdfcheck/pdfcheck.h"
#include "pdfexport/pdfexport.h"
#include "render/html.h"
#include "render/summary.h"
#include "render/view.h"
#include "testsupport/document_json.h"
#include "testsupport/view_json.h"

namespace blv::testsupport {

namespace {

constexpr std::string_view kUsage = "usage: blv-dump [--lang CODE] [--check] [--view | --html | --summary] FILE | --pdf FILE OUT";

// One option: its name and what its value does to the arguments; a flag takes no value.
struct Option {
  std::string_view name;
  // Returns only the reason for a refusal; ParseDumpArgs adds the usage text to it.
  std::function<std::optional<Error>(DumpArgs&, std::string_view value)> set;
  bool flag = false;
};

// The table is built once and kept, so iterators taken from separate calls belong to the same
// vector and stay valid.
const std::vector<Option>& options() {
  static const std::vector<Option> kOptions = {
      {"--lang",
       [](DumpArgs& a, std::string_view v) -> std::optional<Error> {
         auto codes = i18n::Codes();
         if (std::find(codes.begin(), codes.end(), v) == codes.end()) {
           return Error("unsupported language \"" + std::string(v) + "\"");
         }
         a.lang = std::string(v);
         return std::nullopt;
       },
       false},
      {"--check",
       [](DumpArgs& a, std::string_view) -> std::optional<Error> {
         a.check = true;
         return std::nullopt;
       },
       true},
      {"--view",
       [](DumpArgs& a, std::string_view) -> std::optional<Error> {
         a.view = true;
         return std::nullopt;
       },
       true},
      {"--html",
       [](DumpArgs& a, std::string_view) -> std::optional<Error> {
         a.html = true;
         return std::nullopt;
       },
       true},
      {"--summary",
       [](DumpArgs& a, std::string_view) -> std::optional<Error> {
         a.summary = true;
         return std::nullopt;
       },
       true},
      {"--pdf",
       [](DumpArgs& a, std::string_view) -> std::optional<Error> {
         a.pdf = true;
         return std::nullopt;
       },
       true},
  };
  return kOptions;
}

// The reason comes first, on its own line, and the usage follows.
Error usage(const std::string& what) { return Error(what + "\n" + std::string(kUsage)); }

// As the program shows a document: now, in the local zone, with the factory stamp and the
// payment code.
render::Options shownOptions(const std::string& lang) {
  render::Options opt;
  opt.Lang = lang;
  // Uses the current time, so output made with these options can differ from run to run.
  opt.Now = render::LocalNow();
  opt.GiroCode = true;
  return opt;
}

}  // namespace

Result<DumpArgs> ParseDumpArgs(std::span<const std::string> args) {
  DumpArgs out;
  bool haveFile = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // A lone "-" is too short to be an option and is taken as a file name.
    if (a.size() > 1 && a.front() == '-') {
      // Without '=' the search gives npos and the whole argument is the name. "--lang=en" splits
      // into "--lang" and, further down, "en".
      std::string_view name = a.substr(0, a.find('='));
      auto opt = std::find_if(options().begin(), options().end(), [&](const Option& o) { return o.name == name; });
      if (opt == options().end()) return Fail(usage("unknown option " + std::string(name)));
      std::string_view value;
      if (opt->flag) {
        // A name shorter than the argument means that an '=' was found, even if nothing follows
        // it.
        if (name.size() < a.size()) return Fail(usage(std::string(name) + " takes no value"));
      } else if (name.size() < a.size()) {
        value = a.substr(name.size() + 1);
      } else if (i + 1 < args.size()) {
        // Advancing i consumes the next argument whatever it looks like: in "--lang --check" the
        // second word is the language code and is refused as such.
        value = args[++i];
      } else {
        return Fail(usage("missing value for " + std::string(name)));
      }
      if (auto e = opt->set(out, value)) return Fail(usage(e->Message()));
      continue;
    }
    // A second file is stored even when "--pdf" has not been seen, since the option may still
    // follow. Whether it was allowed is decided after the loop; a third file is refused at once.
    if (haveFile && out.out.empty()) {
      out.out = std::string(a);
      continue;
    }
    if (haveFile) return Fail(usage("more than one file"));
    out.file = std::string(a);
    haveFile = true;
  }
  if (!haveFile) return Fail(usage("no file"));
  if (!out.pdf && !out.out.empty()) return Fail(usage("more than one file"));
  if (out.pdf && out.out.empty()) return Fail(usage("no output file for --pdf"));
  return out;
}

int RunDump(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  auto parsed = ParseDumpArgs(args);
  if (!parsed) {
    err << parsed.error().Message() << "\n";
    return 2;
  }
  // Must come before reading, because findings and errors get their wording in the UI language.
  i18n::SetUI(parsed->lang);
  auto doc = parse::File(parsed->file);
  if (!doc) {
    err << doc.error().Message() << "\n";
    return 1;
  }
  if (parsed->check) {
    check::Run(*doc);
    pdfcheck::Run(*doc);
  }
  // The modes are tested in a fixed order and the first one set wins: PDF, view, page, summary.
  // With none set, the document itself is printed.
  if (parsed->pdf) {
    auto pdf = pdfexport::PDF(*doc, shownOptions(parsed->lang));
    if (!pdf) {
      err << pdf.error().Message() << "\n";
      return 1;
    }
    if (auto w = WriteFileAtomic(parsed->out, *pdf, ".blv-dump-*.pdf"); !w) {
      err << w.error().Message() << "\n";
      return 1;
    }
    return 0;
  }
  if (parsed->view) {
    out << ViewJSON(render::newView(*doc, shownOptions(parsed->lang)));
    return 0;
  }
  if (parsed->html) {
    auto page = render::HTML(*doc, shownOptions(parsed->lang));
    if (!page) {
      err << page.error().Message() << "\n";
      return 1;
    }
    out << *page;
    return 0;
  }
  if (parsed->summary) {
    // Replaces invalid UTF-8 as DocumentJSON does, where the default handler would throw.
    nlohmann::ordered_json j = render::Summarize(*doc);
    out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return 0;
  }
  out << DocumentJSON(*doc);
  return 0;
}

}  // namespace blv::testsupport

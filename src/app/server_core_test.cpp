/*
 * Runs the handler of a real core against documents opened from files and checks status, exact
 * header order and body. The fixture opens two documents in a fixed order, so the tests can write
 * their ids d1 and d2 into the targets. Page files come from a map in memory, which keeps the
 * static route independent of the disk. Later tests cover closing a document, sharing of
 * attachment bytes, odd file names, the language of error texts and a whole corpus where one is
 * present.
 */
#include <map>

#include "app/server.h"
#include "app/test_support.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "render/labels.h"
#include "testsupport/corpus.h"

namespace blv::app::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The page's own files for the static route.
const std::map<std::string, std::string, std::less<>>& pageFiles() {
  // Static, because the lookup hands out views into these strings. The entry "x" has no extension
  // and also serves as the file that the ".." targets must not reach.
  static const std::map<std::string, std::string, std::less<>> files = {
      {"index.html", "<!doctype html><title>Belvaro</title>"},
      {"js/app.js", "export const x = 1;"},
      {"css/app.css", "body{}"},
      {"img/logo.svg", "<svg/>"},
      {"img/logo.png", "\x89PNG"},
      {"i18n/en.json", "{}"},
      {"fonts/a.woff2", "wOF2"},
      {"hilfe/index.html", "<p>Hilfe</p>"},
      {"x", "nur x"},
  };
  return files;
}

PageFiles lookup() {
  return [](std::string_view name) -> std::optional<std::string_view> {
    // The map's transparent comparison lets find take the string_view without building a string.
    auto it = pageFiles().find(name);
    if (it == pageFiles().end()) return std::nullopt;
    return std::string_view(it->second);
  };
}

// Headers are compared as vectors, so the order here is part of what is tested.
const Headers kDocument = {{"Content-Type", "text/html; charset=utf-8"},
                           {"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"}};
Headers plainError() {
  return {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
}
Headers staticFile(std::string type) { return {{"Content-Type", std::move(type)}, {"Cache-Control", "no-cache"}}; }
// Differs from plainError by the trailing no-cache, which tells a miss in the static route from a
// 404 given by a document route.
Headers staticMissing() {
  Headers h = plainError();
  h.emplace_back("Cache-Control", "no-cache");
  return h;
}

class ServerTest : public CoreFixture {
 protected:
  // The handler is made before any document is open, so each request has to look at the core's
  // current state.
  void SetUp() override {
    CoreFixture::SetUp();
    handler = core->Handler(lookup());
    invoice = put("anhaenge.xml", ReadText(fs::path(BLV_TESTDATA_DIR) / "app/attachments.xml"));
    // The ids are asserted because the targets below have them written in; another order of
    // opening would make those tests ask for the wrong document.
    ASSERT_EQ(core->Open(invoice)->ID, "d1");
    ASSERT_EQ(core->Open(put("rechnung.xml", RichInvoice()))->ID, "d2");
  }
  WebResponse get(const std::string& target, const std::string& method = "GET") {
    return handler({method, target});
  }
  // Takes the expected bytes from the core, so the table needs no decoded copy of the fixture.
  std::string bytesOf(const char* key) { return *core->Attachment("d1", key).value()->Data; }

  WebHandler handler;
  std::string invoice;
};

TEST_F(ServerTest, EveryAddressAnswersWithItsStatusHeadersAndBody) {
  struct Case {
    std::string method, target;
    int status;
    Headers headers;      // exactly, in order
    // "*" is for rendered pages, whose exact text is not this test's concern.
    std::string body;     // exactly; "*" for any non-empty body
  };
  // The name is passed in its percent-escaped form, just as the header must show it.
  auto att = [](std::string type, std::string name) {
    return Headers{{"Content-Type", std::move(type)},
                   {"Cache-Control", "no-store"},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Content-Disposition", "inline; filename*=UTF-8''" + std::move(name)}};
  };
  const Headers methodRefused = {{"Content-Type", "text/plain; charset=utf-8"},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Allow", "GET, HEAD"}};
  // Similar targets differ in who answers. "/att/d1%2FA1" has two segments, matches no document
  // route and ends as a static miss, while "/att/d1/A%2F1" has three and fails in the core as
  // unknown key "A/1". "/cmp/d1/d1" gives 500 because its error is not the not-found one. "/../x"
  // must be 404 although "x" exists: resolving the dots first would have found it.
  const Case cases[] = {
      {"GET", "/doc/d1", 200, kDocument, "*"},
      {"HEAD", "/doc/d1", 200, kDocument, ""},
      {"GET", "/doc/d1?rev=3&t=1700000000", 200, kDocument, "*"},
      {"GET", "/doc/d9", 404, plainError(), "nicht gefunden\n"},
      {"GET", "/doc/", 404, plainError(), "nicht gefunden\n"},
      {"GET", "/doc/d1/x", 404, staticMissing(), "nicht gefunden\n"},
      {"POST", "/doc/d1", 405, methodRefused, "Method Not Allowed\n"},
      {"PUT", "/", 405, methodRefused, "Method Not Allowed\n"},
      {"DELETE", "/att/d1/A1", 405, methodRefused, "Method Not Allowed\n"},
      {"GET", "/att/d1/A1", 200, att("image/png", "foto.png"), bytesOf("A1")},
      {"GET", "/att/d1/A%31", 200, att("image/png", "foto.png"), bytesOf("A1")},
      {"HEAD", "/att/d1/A1", 200, att("image/png", "foto.png"), ""},
      {"GET", "/att/d1/A5", 200, att("application/pdf", "lieferschein.pdf"), bytesOf("A5")},
      {"GET", "/att/d1/A2", 415, plainError(), "keine Vorschau für diesen Dateityp\n"},
      {"GET", "/att/d1/A3", 415, plainError(), "keine Vorschau für diesen Dateityp\n"},
      {"GET", "/att/d1/A6", 415, plainError(), "keine Vorschau für diesen Dateityp\n"},
      {"GET", "/att/d1/A7", 415, plainError(), "keine Vorschau für diesen Dateityp\n"},
      {"GET", "/att/d1/A8", 415, plainError(), "keine Vorschau für diesen Dateityp\n"},
      {"GET", "/att/d1/A9", 200, att("image/png", "_img%20src=x%20onerror=alert%281%29__%3B%20a=b.png"), bytesOf("A9")},
      {"GET", "/att/d1/A99", 404, plainError(), "nicht gefunden\n"},
      {"GET", "/att/d9/A1", 404, plainError(), "nicht gefunden\n"},
      {"GET", "/att/d1%2FA1", 404, staticMissing(), "nicht gefunden\n"},
      {"GET", "/att/d1/A%2F1", 404, plainError(), "nicht gefunden\n"},
      {"GET", "/att/d1/%zz", 404, staticMissing(), "nicht gefunden\n"},
      {"GET", "/src/d1", 404, plainError(), "nicht gefunden\n"},
      {"GET", "/xml/d1", 200, kDocument, "*"},
      {"GET", "/xml/d9", 404, plainError(), "nicht gefunden\n"},
      {"GET", "/cmp/d1/d2", 200, kDocument, "*"},
      {"GET", "/cmp/d1/d1", 500, plainError(), "bitte zwei verschiedene Belege wählen\n"},
      {"GET", "/cmp/d1/d9", 404, plainError(), "nicht gefunden\n"},
      {"GET", "/", 200, staticFile("text/html; charset=utf-8"), pageFiles().at("index.html")},
      {"HEAD", "/", 200, staticFile("text/html; charset=utf-8"), ""},
      {"GET", "/index.html?v=2", 200, staticFile("text/html; charset=utf-8"), pageFiles().at("index.html")},
      {"GET", "/hilfe/", 200, staticFile("text/html; charset=utf-8"), "<p>Hilfe</p>"},
      {"GET", "/js/app.js", 200, staticFile("text/javascript; charset=utf-8"), "export const x = 1;"},
      {"GET", "/css/app.css", 200, staticFile("text/css; charset=utf-8"), "body{}"},
      {"GET", "/img/logo.svg", 200, staticFile("image/svg+xml"), "<svg/>"},
      {"GET", "/img/logo.png", 200, staticFile("image/png"), "\x89PNG"},
      {"GET", "/i18n/en.json", 200, staticFile("application/json"), "{}"},
      {"GET", "/fonts/a.woff2", 200, staticFile("font/woff2"), "wOF2"},
      {"GET", "/js%2Fapp.js", 200, staticFile("text/javascript; charset=utf-8"), "export const x = 1;"},
      {"GET", "/x", 200, staticFile("application/octet-stream"), "nur x"},
      {"GET", "/../x", 404, staticMissing(), "nicht gefunden\n"},
      {"GET", "/%2e%2e/x", 404, staticMissing(), "nicht gefunden\n"},
      {"GET", "/js/../../x", 404, staticMissing(), "nicht gefunden\n"},
      {"GET", "/js/", 404, staticMissing(), "nicht gefunden\n"},
      {"GET", "/fehlt.css", 404, staticMissing(), "nicht gefunden\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    WebResponse r = get(c.target, c.method);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Headers, c.headers);
    // Holds for HEAD too, where the body is empty but present; asserted because the checks below
    // dereference it.
    ASSERT_TRUE(r.Body);
    if (c.body == "*") {
      EXPECT_FALSE(r.Body->empty());
    } else {
      EXPECT_EQ(*r.Body, c.body);
    }
  }
}

TEST_F(ServerTest, PagesShowTheDocumentsAsTheyAreNow) {
  // Each text searched for belongs to the document asked for, so a page of the wrong one would
  // fail.
  EXPECT_NE(get("/doc/d1").Body->find("ANH-17"), std::string::npos);
  EXPECT_NE(get("/xml/d1").Body->find("anhaenge.xml"), std::string::npos);
  EXPECT_NE(get("/cmp/d1/d2").Body->find("RE-2024-0815"), std::string::npos);
  // The same handler is used after the close, which shows that it keeps no page or attachment of
  // its own.
  core->Close("d1");
  EXPECT_EQ(get("/doc/d1").Status, 404);
  EXPECT_EQ(get("/att/d1/A1").Status, 404);
}

TEST_F(ServerTest, AttachmentBodySharesTheDocumentsBytes) {
  WebResponse r = get("/att/d1/A1");
  ASSERT_EQ(r.Status, 200);
  // Compares addresses, not contents: equal bytes in a copied string would fail here.
  EXPECT_EQ(r.Body->data(), core->Attachment("d1", "A1").value()->Data->data());
}

TEST_F(ServerTest, HostileNamesNeverStandRawInAPageOrHeader) {
  // Holds angle brackets, both kinds of quotes and an event attribute, so a name put unescaped
  // into markup shows up in the search below.
  const std::string hostile = "<img src=x onerror=alert(1)>\"'.xml";
  // Same content as d1 under another name, so only the file name is new.
  auto i = core->Open(put(hostile, ReadText(invoice)));
  ASSERT_TRUE(i.has_value()) << i.error().Message();
  // The explicit std::string gives the list one element type, without which the braced range would
  // not compile. The page of d1 is included to see that the other open document's name does not
  // leak into it.
  for (const std::string& target : {"/doc/" + i->ID, "/xml/" + i->ID, "/att/" + i->ID + "/A9",
                                    "/cmp/d1/" + i->ID, std::string("/doc/d1")}) {
    WebResponse r = get(target);
    ASSERT_EQ(r.Status, 200) << target;
    for (const auto& [k, v] : r.Headers) {
      // A line break would split the header and a double quote could end a quoted value, so
      // neither may appear in any header value.
      EXPECT_EQ(v.find_first_of("<>\"\r\n"), std::string::npos) << target << " " << k << ": " << v;
    }
    if (target.find("/att/") != std::string::npos) continue;  // the image bytes themselves
    // Looks for the start of the tag as well as the full name, so a page that shows only part of
    // the name raw is caught too.
    EXPECT_EQ(r.Body->find("<img src=x"), std::string::npos) << target;
    EXPECT_EQ(r.Body->find(hostile), std::string::npos) << target;
  }
}

TEST_F(ServerTest, ErrorTextsInTheSettingsLanguage) {
  // Set after SetUp has built the handler, so this passes only when texts are looked up per
  // request.
  setLanguage("en");
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Covers each source of error text: the document route, the attachment check, a message from the
  // core and the static route.
  const Case cases[] = {
      {"/doc/d9", 404, "not found\n"},
      {"/att/d1/A3", 415, "no preview for this file type\n"},
      {"/cmp/d2/d2", 500, "please choose two different documents\n"},
      {"/fehlt", 404, "not found\n"},
  };
  for (const Case& c : cases) {
    WebResponse r = get(c.target);
    EXPECT_EQ(r.Status, c.status) << c.target;
    EXPECT_EQ(*r.Body, c.body) << c.target;
  }
}

TEST_F(ServerTest, EveryCorpusDocumentIsServed) {
  const fs::path root = testsupport::CorpusRoot();
  auto files = testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml", ".pdf"}));
  // The corpus is optional, so a machine without it skips the test instead of failing.
  if (files.empty()) GTEST_SKIP() << "no corpus at " << root;
  int served = 0, pdfs = 0, attachments = 0;
  for (const fs::path& f : files) {
    // Files that the parser refuses are left out; from here on, opening must succeed.
    if (!parse::File(f.string())) continue;
    SCOPED_TRACE(f.string());
    auto i = core->Open(f.string());
    ASSERT_TRUE(i.has_value()) << i.error().Message();
    EXPECT_EQ(get("/doc/" + i->ID).Status, 200);
    // Asked of PDFs as well: each one that parses must also have an XML page.
    EXPECT_EQ(get("/xml/" + i->ID).Status, 200);
    auto snap = core->get(i->ID).value();
    if (f.extension() == ".pdf" && !snap.doc->SourcePDF.empty()) {
      WebResponse src = get("/src/" + i->ID);
      EXPECT_EQ(src.Status, 200);
      // The PDF must come back byte for byte as it lies on disk.
      EXPECT_EQ(*src.Body, ReadText(f));
      ++pdfs;
    }
    for (const model::Attachment& a : snap.doc->Attachments) {
      // These would answer 415 whatever their type, so they say nothing about the preview rule and
      // are not counted.
      if (!a.Data || a.Data->empty()) continue;
      WebResponse r = get("/att/" + i->ID + "/" + a.Key);
      // The expected status follows from the same type rule the server applies, so each attachment
      // of the corpus is checked without a list of names.
      if (render::PreviewKind(render::MimeOf(a)).empty()) {
        EXPECT_EQ(r.Status, 415) << a.Key;
      } else {
        EXPECT_EQ(r.Status, 200) << a.Key;
        EXPECT_EQ(*r.Body, *a.Data) << a.Key;
      }
      ++attachments;
    }
    // Keeps one corpus document open at a time beside the two of the fixture, which bounds memory
    // over a large corpus.
    core->Close(i->ID);
    ++served;
  }
  // Lower bounds against a hollow pass: if most files were skipped above, the loop alone would
  // still succeed.
  EXPECT_GT(served, 200);
  EXPECT_GT(pdfs, 20);
  std::cout << served << " documents, " << pdfs << " source PDFs, " << attachments << " attachments served\n";
}

}  // namespace
}  // namespace blv::app::testing

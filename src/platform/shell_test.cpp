/*
 * Checks the parsing of page messages, the choice of addresses that may be printed, the runtime
 * script's exports and the fake shell's recording. The two message tests are tables in which
 * nullptr stands for a refusal, and a loop runs the rows through ParsePageMessage. The print table
 * sends each address through PrintableAddress as well, so both ways in must agree. The fake shell
 * tests first queue answers or trigger events, then read back what the shell recorded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/runtime.h"
#include "platform/shell_fake.h"

namespace blv::platform {
namespace {

TEST(PageMessage, OnlyCallsAndClipboardTextsOfTheRightShapePass) {
  struct Case {
    const char* json;
    const char* name;  // a call's name, "" for clipboard text, nullptr for refused
    const char* args;  // a call's arguments or the clipboard text
  };
  // The second row puts args before name and holds a non-ASCII letter and a nested null: neither
  // key order nor argument content may change the result. The row with "extra" shows that an
  // unknown key refuses an otherwise good call.
  const Case cases[] = {
      {R"({"name":"main.Service.Ready","args":[]})", "main.Service.Ready", "[]"},
      {R"({"args":["ä",1,{"k":null}],"name":"main.Service.OpenPaths"})", "main.Service.OpenPaths",
       R"(["ä",1,{"k":null}])"},
      {R"({"clipboard":"DE02 1203 0000"})", "", "DE02 1203 0000"},
      {R"({"name":"x","args":{}})", nullptr, nullptr},
      {R"({"name":1,"args":[]})", nullptr, nullptr},
      {R"({"name":"","args":[]})", nullptr, nullptr},
      {R"({"name":"x"})", nullptr, nullptr},
      {R"({"name":"x","args":[],"extra":1})", nullptr, nullptr},
      {R"({"clipboard":5})", nullptr, nullptr},
      {R"(["x",[]])", nullptr, nullptr},
      {R"("text")", nullptr, nullptr},
      {"{not json", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = ParsePageMessage(c.json);
    // The row's name picks the expected kind. An empty name can stand for clipboard text because a
    // call with an empty name is itself refused.
    if (c.name == nullptr) {
      EXPECT_FALSE(m.has_value());
    } else if (*c.name == '\0') {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(std::get<ClipboardText>(*m).Text, c.args);
    } else {
      // ASSERT leaves the test here, since the next lines dereference m and need a value.
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(std::get<PageCall>(*m).Name, c.name);
      EXPECT_EQ(std::get<PageCall>(*m).Args, c.args);
    }
  }
}

TEST(PageMessage, OnlyTheProgramsOwnDocumentAndComparisonPagesArePrinted) {
  struct Case {
    const char* address;
    const char* printed;  // nullptr: refused
  };
  // Accepted addresses keep their escapes and query but lose the fragment, as the #L12 row shows.
  // The escaped slash in RE-2024%2F0815 must stay escaped, because a plain one would start another
  // segment, which doc/ refuses. Dot segments are refused after decoding too: %2e%2E counts as two
  // dots.
  const Case cases[] = {
      {"blv://app/doc/RE-2024%2F0815?r=2-1734400000000", "blv://app/doc/RE-2024%2F0815?r=2-1734400000000"},
      {"blv://app/doc/d1", "blv://app/doc/d1"},
      {"blv://app/doc/d1?r=0-1#L12", "blv://app/doc/d1?r=0-1"},
      {"blv://app/cmp/d1/d2?r=1", "blv://app/cmp/d1/d2?r=1"},
      {"blv://app/cmp/d1", "blv://app/cmp/d1"},
      {"blv://app/doc/..%2e", "blv://app/doc/..%2e"},  // three dots: an id, not a step up
      {"blv://app/doc/", nullptr},
      {"blv://app/doc/?r=1", nullptr},
      {"blv://app/doc/d1/extra", nullptr},
      {"blv://app/doc/..", nullptr},
      {"blv://app/doc/%2e%2E", nullptr},
      {"blv://app/cmp/d1/../../_shell/runtime.js", nullptr},
      {"blv://app/cmp/d1//d2", nullptr},
      {"blv://app/cmp/./d1", nullptr},
      {"blv://app/doc/d 1", nullptr},
      {"blv://app/doc/d1\\..", nullptr},
      {"blv://app/doc/d1\n", nullptr},
      {"blv://app/xml/d1?r=1", nullptr},
      {"blv://app/src/d1?r=1", nullptr},
      {"blv://app/", nullptr},
      {"blv://app/document/d1", nullptr},
      {"blv://app.evil/doc/d1", nullptr},
      {"blv://other/doc/d1", nullptr},
      {"BLV://app/doc/d1", nullptr},
      {"http://127.0.0.1:8080/doc/d1", nullptr},
      {"file:///etc/passwd", nullptr},
      {"/doc/d1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto got = PrintableAddress(c.address);
    // dump() escapes the backslash and line break of the odd rows, so the JSON stays valid and a
    // refusal comes from the address itself.
    auto msg = ParsePageMessage(nlohmann::json{{"printFrame", c.address}}.dump());
    if (c.printed == nullptr) {
      EXPECT_FALSE(got.has_value());
      EXPECT_FALSE(msg.has_value());
    } else {
      EXPECT_EQ(got.value_or("(refused)"), c.printed);
      ASSERT_TRUE(msg.has_value());
      EXPECT_EQ(std::get<PrintFrame>(*msg).Address, c.printed);
    }
  }
  // The second message carries a printable address, so only the additional key can be the reason
  // for its refusal.
  for (const char* bad : {R"({"printFrame":5})", R"({"printFrame":"blv://app/doc/d1","x":1})"}) {
    EXPECT_FALSE(ParsePageMessage(bad).has_value()) << bad;
  }
}

TEST(PageMessage, TheRuntimeModuleExportsItsFunctions) {
  std::string_view js = RuntimeScript();
  for (const char* fn : {"export async function call(", "export function on(", "export async function setClipboardText(",
                         "export async function printFrame("}) {
    // The opening bracket is part of the search, so a longer function name with the same beginning
    // does not match. Only the text is searched; the script is not run.
    EXPECT_NE(js.find(fn), std::string_view::npos) << fn;
  }
}

TEST(FakeShell, DialogsAnswerFromTheQueueInOrderAndRecordWhatWasShown) {
  FakeShell shell;
  shell.Dialogs().Push({"/a.xml", "/b.xml"});
  shell.Dialogs().Push({"/out.csv"});
  shell.Dialogs().Push({});
  shell.Dialogs().Push({"/one.xml", "/two.xml"});

  // Four answers are queued and five dialogs follow, so the order of the calls below decides which
  // answer each one gets.
  DialogOptions open{"Beleg öffnen", {{"XML", "*.xml"}}, "/home", "", true, false};
  EXPECT_EQ(shell.OpenFiles(open).value(), (std::vector<std::string>{"/a.xml", "/b.xml"}));
  EXPECT_EQ(shell.SaveFile({"", {}, "", "Daten.csv", false, true}).value(), "/out.csv");
  EXPECT_EQ(shell.PickFolder({}).value(), "");  // closed: nothing chosen, no failure
  // With Multiple off, the last queued answer, which holds two paths, must be cut to its first.
  open.Multiple = false;
  EXPECT_EQ(shell.OpenFiles(open).value(), (std::vector<std::string>{"/one.xml"}));
  EXPECT_FALSE(shell.SaveFile({}).has_value());  // nothing queued: the dialog fails

  auto shown = shell.Dialogs().History();
  // The fifth call failed for want of an answer and is still recorded. ASSERT also guards the
  // indexing below.
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].Kind, "open");
  EXPECT_EQ(shown[0].Options.Title, "Beleg öffnen");
  EXPECT_EQ(shown[0].Options.Folder, "/home");
  EXPECT_EQ(shown[1].Kind, "save");
  EXPECT_EQ(shown[1].Options.Name, "Daten.csv");
  EXPECT_EQ(shown[2].Kind, "folder");
}

TEST(FakeShell, RecordsEventsAndFrontRequestsAndRunsPostedWork) {
  FakeShell shell;
  shell.Emit("ovn:open", R"({"docs":[]})");
  shell.BringToFront();
  bool ran = false;
  shell.Post([&] { ran = true; });
  // No loop runs between Post and this check, so the fake must have finished the work before Post
  // returned.
  EXPECT_TRUE(ran);
  ASSERT_EQ(shell.Events().size(), 1u);
  EXPECT_EQ(shell.Events()[0].Name, "ovn:open");
  EXPECT_EQ(shell.Events()[0].Payload, R"({"docs":[]})");
  EXPECT_EQ(shell.FrontRequests(), 1);
}

}  // namespace
}  // namespace blv::platform

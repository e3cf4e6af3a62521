// The desktop functions for real: the file manager on a private session bus (a FileManager1 of
// the test's own), xdg-open when there is none, the recently used files of a private data folder
// under a private X server.
#include "desktop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "i18n/i18n.h"
#include "platform/shell_fake.h"
#include "platform/testchild.h"
#include "program_env.h"
#include "windowtest/xwindow.h"
#include "testsupport/temp_dir.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::Child;

using testing::Slurp;

using testsupport::TempDir;

// A path a shell would take apart, in a folder whose name has blanks too.
const char* kAwkward = "Rechnung \"2026\" $(touch pwned) 'a'; b.pdf";

// Plays both sides: a thread calls reveal while the test thread, as owner of the FileManager1
// name, records the URIs it receives.
TEST(Reveal, ThePathReachesTheFileManagerAsOneUnchangedItem) {
  TempDir t;
  fs::path folder = t.path() / "Eingang Mai";
  fs::create_directories(folder);
  fs::path file = folder / kAwkward;
  std::ofstream(file) << "x";

  // The daemon prints its address on descriptor 1, where ReadLine picks it up; --nofork keeps it
  // as the direct child, so it can be ended with the test.
  Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
  auto address = bus.ReadLine(10s);
  ASSERT_TRUE(address) << bus.Output();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);

  // The test's own file manager.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
      "</method></interface></node>",
      nullptr);
  // Static because the handler below has to convert to a plain C function pointer, so it cannot
  // capture a local variable.
  static std::vector<std::string> shown;
  GDBusInterfaceVTable vt{};
  vt.method_call = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* inv, gpointer) {
    GVariantIter* it = nullptr;
    const gchar* startup = nullptr;
    // The iterator for "as" is owned by this handler and freed below; "&s" only borrows its text
    // from params, as do the URIs, which are therefore copied into shown.
    g_variant_get(params, "(as&s)", &it, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(it, "&s", &uri)) shown.emplace_back(uri);
    g_variant_iter_free(it);
    // ShowItems has no out arguments, so a null value sends an empty reply. Without a reply the
    // calling side would be left waiting for its answer.
    g_dbus_method_invocation_return_value(inv, nullptr);
  };
  ASSERT_GT(g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", node->interfaces[0], &vt, nullptr,
                                              nullptr, nullptr),
            0u);
  // The name is requested after the object is registered, so a caller that finds the name on the
  // bus also finds an object that answers.
  GVariant* owned = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  // The file manager answers on this thread's main context while reveal waits on another.
  std::atomic<bool> done{false};
  Result<void> r;
  std::thread caller([&] {
    r = reveal(file.string());
    done = true;
  });
  // The iteration does not block, so the loop keeps looking at done and at its 10-second limit;
  // the pause of 5 ms keeps it from spinning.
  for (auto end = std::chrono::steady_clock::now() + 10s; !done && std::chrono::steady_clock::now() < end;) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  // Joining comes before r is read, because the other thread writes it.
  caller.join();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // One entry shows that the blanks, quotes and semicolon did not split the path into several
  // items.
  ASSERT_EQ(shown.size(), 1u);
  // The item arrives as a percent-encoded URI. Turning it back into a file name lets the
  // comparison ignore which characters were escaped; a null result becomes an empty text and fails
  // the check instead of crashing.
  gchar* back = g_filename_from_uri(shown[0].c_str(), nullptr, nullptr);
  EXPECT_EQ(std::string(back ? back : ""), file.string());
  g_free(back);
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  g_object_unref(c);
  g_dbus_node_info_unref(node);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Here the folder carries the awkward characters, since the fallback passes the folder and not the
// file.
TEST(Reveal, WithoutAFileManagerTheFolderGoesToXdgOpenAsOneArgument) {
  TempDir t;
  fs::path folder = t.path() / "Eingang \"Mai\" $(touch pwned)";
  fs::create_directories(folder);
  fs::path bin = t.path() / "bin";
  fs::create_directories(bin);
  fs::path record = t.path() / "args";
  // A recorder named xdg-open stands first in PATH and writes down its arguments. The old PATH
  // stays behind it so that other programs are still found.
  platform::testing::WriteRecorder(bin.string(), "xdg-open", record.string());
  // Copied into a string at once, because the pointer getenv returns may become invalid when
  // setenv changes the variable.
  std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (t.path() / "no-bus").string()).c_str(), 1);

  // The bus address names a socket that does not exist, so the connection fails and the fallback
  // runs. Both variables are put back before the ASSERT, which would leave the test early on
  // failure.
  auto r = reveal((folder / kAwkward).string());
  ::setenv("PATH", oldPath.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // xdg-open runs detached, so reveal can return before the record exists; the wait ends after 200
  // × 25 ms, or 5 seconds.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(25ms);
  // The record starts with the number of arguments: "1" and then the whole folder path shows that
  // nothing was split or expanded.
  EXPECT_EQ(Slurp(record), "1\n" + folder.string() + "\n");
  EXPECT_FALSE(fs::exists(folder / "pwned"));
}

TEST(Recent, FilesInsideTheTemporaryOrAttachmentFolderAreLeftOut) {
  struct Case {
    const char* path;
    bool inside;
  };
  const std::vector<std::string> folders = {"/tmp", "/run/user/1000/Belvaro"};
  // Cleaning comes before comparing: "/tmp//./x/../a.xml" becomes "/tmp/a.xml" and is inside,
  // while "/tmp/../home/a.xml" becomes "/home/a.xml" and is not. "Belvaro2" shares the letters of
  // "Belvaro" but is another path element.
  for (Case c : {Case{"/tmp/a.xml", true}, Case{"/tmp/x/y/a.xml", true}, Case{"/tmp//./x/../a.xml", true},
                 Case{"/tmpfiles/a.xml", false}, Case{"/TMP/a.xml", false}, Case{"/run/user/1000/Belvaro/d1/a.pdf", true},
                 Case{"/run/user/1000/Belvaro2/a.pdf", false}, Case{"/home/u/tmp/a.xml", false},
                 Case{"/tmp/../home/a.xml", false}}) {
    EXPECT_EQ(insideAny(c.path, folders), c.inside) << c.path;
  }
  // An empty folder matches nothing, so a caller without an attachment folder can pass an empty
  // text.
  EXPECT_FALSE(insideAny("/tmp/a.xml", {""}));
}

TEST(Recent, AnOpenedDocumentIsAddedToThisUsersRecentFiles) {
  platform::testing::XServer x;
  ASSERT_FALSE(x.Display().empty()) << x.Log();
  TempDir t;
  fs::path data = t.path() / "data";
  fs::path tmp = t.path() / "tmp";
  fs::path sibling = t.path() / "tmpfolder";  // starts like the temporary folder, lies beside it
  fs::create_directories(data);
  fs::create_directories(tmp);
  fs::create_directories(sibling);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("DISPLAY", x.Display().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // The variables have to be set before this call: GTK opens the display here, and GLib keeps the
  // data folder it first looks up.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  platform::FakeShell shell;  // posts run at once, here on GTK's thread
  addRecent(shell, (tmp / "Anhang.pdf").string(), "");
  addRecent(shell, (t.path() / "Belvaro" / "Kopie.pdf").string(), (t.path() / "Belvaro").string());
  // The one document that must be recorded goes last. Once it shows up in the file, the two before
  // it would have been added too, so their absence means something.
  addRecent(shell, (sibling / "Rechnung 1.xml").string(), (t.path() / "Belvaro").string());

  fs::path xbel = data / "recently-used.xbel";
  auto end = std::chrono::steady_clock::now() + 10s;
  // GTK saves the list from its main loop, so the loop has to be turned while waiting. The blank
  // in the name is stored as "%20" in the URI.
  while (std::chrono::steady_clock::now() < end && Slurp(xbel).find("Rechnung%201.xml") == std::string::npos) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }
  std::string saved = Slurp(xbel);
  EXPECT_NE(saved.find("tmpfolder/Rechnung%201.xml"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Anhang.pdf"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Kopie.pdf"), std::string::npos) << saved;
  ::unsetenv("TMPDIR");
}

// The German text is also what openDefaultApps hands to MakeError, so the English answer proves a
// translation was found and the German one that the text comes back unchanged.
TEST(DefaultApps, LinuxHasNoDefaultAppsPage) {
  i18n::SetUI("en");
  auto r = openDefaultApps();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "not available on Linux");
  i18n::SetUI("de");
  EXPECT_EQ(openDefaultApps().error().Message(), "unter Linux nicht verfügbar");
}

}  // namespace
}  // namespace blv::belvaro

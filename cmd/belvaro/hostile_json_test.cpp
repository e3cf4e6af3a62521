// Every reader of outside or stored JSON against the same hostile values: numbers beyond every
// number type, a 30-digit integer, text that is not UTF-8 and a nesting of 100,000. Each reader
// must come back (no exception, no exhausted stack) with its own answer for unreadable input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/profile.h"
#include "entry.h"
#include "i18n/i18n.h"
#include "nativehost/host.h"
#include "nativehost/sidefile.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "policy/policy.h"
#include "service_testing.h"
#include "settings/store.h"
#include "settings/transfer.h"
#include "testsupport/hostile_json.h"
#include "testsupport/scoped_env.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;

// text with its "@" replaced by value.
std::string with(std::string text, const std::string& value) { return text.replace(text.find('@'), 1, value); }

// The stream is a temporary that closes at the end of its statement, so the content is written out
// before a reader opens the file. An earlier document at the same path is replaced.
void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// A policy source holding one text value.
class OneText : public policy::Source {
 public:
  OneText(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}
  // Names other than the given one count as not set, so a test sees the effect of this single
  // policy on top of the defaults.
  std::optional<policy::Value> Lookup(std::string_view name) const override {
    if (name != name_) return std::nullopt;
    return policy::Value{text_, 0};
  }

 private:
  std::string name_, text_;
};

// Gives each test a fresh data folder with a running service on it. BLV_DATA is set before the
// service starts, and it also leads readers without a path argument, such as LoadCreateProfile, to
// the files the test puts there.
class HostileJSON : public testing::ServiceFixture<> {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("/tmp/blv-hostile-XXXXXX");
    env_ = std::make_unique<testsupport::ScopedEnv>("BLV_DATA", dir_.string());
    startService(dir_ / "settings.json");
  }
  void TearDown() override {
    env_.reset();
    ServiceFixture::TearDown();
  }

  // Held by pointer because the folder it names exists only once SetUp has run; TearDown drops it
  // before the service fixture is taken down.
  std::unique_ptr<testsupport::ScopedEnv> env_;
};

// One row of the table: a document that is valid apart from its "@", and a function that turns the
// reader's outcome into text. Returning what went wrong, instead of a bool, makes a failed
// comparison show it.
struct Reader {
  std::string Name;
  // The document with "@" where the hostile value goes.
  std::string Text;
  // Runs the reader on the document; an empty text when it gave its answer for unreadable
  // input, else what it gave instead.
  std::function<std::string(const std::string& doc)> Answer;
};

// Crosses the hostile values with the readers. What counts as the right answer differs: some
// readers report an error, others fall back to defaults or act as if nothing were stored.
TEST_F(HostileJSON, EveryReaderGivesItsAnswerForUnreadableInput) {
  // Several expected answers are German texts, so the language is fixed first.
  i18n::SetUI("de");
  const std::string notSettings = "die Datei ist keine Einstellungs-Datei von Belvaro: ";
  const std::vector<Reader> readers = {
      {"settings file", R"({"theme": "dark", "copies": @})",
       [&](const std::string& doc) -> std::string {
         put(dir_ / "settings.json", doc);
         // Open hands back a usable store together with the error. The good "theme" beside the bad
         // value is not kept either: the store must equal the defaults as a whole.
         auto [store, err] = settings::Store::Open((dir_ / "settings.json").string());
         if (!err) return "no error";
         if (!(store->Get() == settings::Defaults())) return "not the defaults";
         return "";
       }},
      {"transfer file", R"({"belvaro": "einstellungen", "format": 5, "settings": {"theme": "dark", "copies": @}})",
       [&](const std::string& doc) -> std::string {
         auto got = settings::Import(doc, settings::Defaults());
         if (got) return "imported";
         // Only the start is compared, because the decoder's own complaint follows it and differs
         // from value to value.
         return got.error().Message().starts_with(notSettings) ? "" : got.error().Message();
       }},
      {"policy file", R"({"Software\\Policies\\Belvaro": {"Copies": {"type": "REG_DWORD", "data": @}}})",
       [&](const std::string& doc) -> std::string {
         const fs::path hive = dir_ / "registry.json";
         put(hive, doc);
         ::chmod(hive.c_str(), 0644);
         // No locked setting means that nothing was taken from the file.
         const auto locked = policy::internal::FromHives({{hive.string()}}).Locked();
         return locked.empty() ? "" : "a policy was read";
       }},
      {"policy stamp text", R"({"invoice": {"title": @}})",
       [&](const std::string& doc) -> std::string {
         // This policy is a text that itself holds JSON, so the hostile value sits in the inner
         // document and reaches the decoder through Apply.
         OneText src("Stamps", doc);
         settings::Settings s = settings::Defaults();
         policy::Read(&src).Apply(s);
         return s == settings::Defaults() ? "" : "the stamps changed";
       }},
      {"issuer profile", R"({"currency": "EUR", "dueDays": @})",
       [&](const std::string& doc) -> std::string {
         put(dir_ / app::kProfileFile, doc);
         // Compared with a default-constructed profile rather than a fixed number, so the test
         // holds when the default changes.
         return app::LoadCreateProfile().DueDays == app::CreateProfile{}.DueDays ? "" : "read the value";
       }},
      {"invoice draft", R"({"number": "R-1", "bookId": @})",
       [&](const std::string& doc) -> std::string {
         put(dir_ / app::kDraftFile, doc);
         auto draft = app::LoadCreateDraft();
         // An unreadable draft has to look like no draft at all: the call succeeds and its value
         // is empty. An error counts as a wrong answer here.
         if (!draft) return draft.error().Message();
         return *draft ? "a draft" : "";
       }},
      {"side file", R"({"from": @, "subject": "Rechnung"})",
       [&](const std::string& doc) -> std::string {
         // The PDF is never created; only the side file belonging to its path is written.
         const fs::path pdf = dir_ / "Rechnung.pdf";
         put(nativehost::SideFilePath(pdf.string()), doc);
         return nativehost::ReadMailOrigin(pdf.string()) ? "read" : "";
       }},
      {"bridge-host request", R"({"action": @, "files": []})",
       [&](const std::string& doc) -> std::string {
         nativehost::Host host{"1.0.0", (dir_ / "Posteingang").string(), {}, {}, {}};
         const nativehost::Response r = host.Handle(doc);
         if (r.OK) return "answered ok";
         return r.Error.starts_with("ungültige Nachricht: ") ? "" : r.Error;
       }},
      {"bridge-host settings language", R"({"language": @})",
       [&](const std::string& doc) -> std::string {
         put(dir_ / "settings.json", doc);
         const std::string lang = bridge::uiLanguage((dir_ / "settings.json").string());
         return lang == i18n::Resolve("") ? "" : "took " + lang;
       }},
      {"page call", R"({"name": "main.Service.StampTemplate", "args": [@]})",
       [&](const std::string& doc) -> std::string {
         // The call may be refused at either of two stages. If the whole message does not parse,
         // that is already the answer; if it parses, the arguments go on to the service, which has
         // to name them as invalid.
         auto msg = platform::ParsePageMessage(doc);
         if (!msg) return "";
         const auto* call = std::get_if<platform::PageCall>(&*msg);
         if (call == nullptr) return "not a call";
         auto r = svc_->Call(call->Name, call->Args);
         // Cut to 40 characters to keep the failure output short.
         if (r) return "answered " + r->substr(0, 40);
         return r.error().Message() == "ungültige Argumente für main.Service.StampTemplate" ? "" : r.error().Message();
       }},
  };
  for (const auto& value : testsupport::HostileValues()) {
    for (const Reader& reader : readers) {
      // EXPECT lets the remaining pairs run after a failure, and the message names the reader and
      // the value.
      EXPECT_EQ(reader.Answer(with(reader.Text, value.Text)), "") << reader.Name << " with " << value.Name;
    }
  }
}

// The settings file's reset also happens for a hostile value under a key the record does not
// know, and the transfer file names the decoder's complaint.
TEST_F(HostileJSON, UnknownKeysAndTransferFilesSayWhatIsWrong) {
  i18n::SetUI("de");
  put(dir_ / "settings.json", R"({"theme": "dark", "unbekannt": 1e400})");
  auto [store, err] = settings::Store::Open((dir_ / "settings.json").string());
  ASSERT_TRUE(err);
  // In this document 1e400 takes up bytes 32 to 36, counted from one, so the error points at the
  // end of the number although its key is unknown.
  EXPECT_EQ(err->Message(), "kein gültiges JSON (Byte 36)");

  // With 100,000 levels the decoder has to stop at its limit of 256 instead of recursing on; its
  // complaint is appended to the transfer file's own message.
  auto deep = settings::Import(with(R"({"belvaro": "einstellungen", "settings": @})", testsupport::DeepJSON(100'000)),
                               settings::Defaults());
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(),
            "die Datei ist keine Einstellungs-Datei von Belvaro: kein gültiges JSON (mehr als 256 Ebenen)");
}

}  // namespace
}  // namespace blv::belvaro

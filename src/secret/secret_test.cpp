/*
 * Checks sealing and opening of passwords, mostly through the internal functions that take
 * explicit key paths, so that each test works on key files in its own temporary folder. SecretTest
 * sets up two sets of paths that act as two users. Known AES-GCM bytes, made outside this program,
 * pin the stored layout, and a table of sealed texts covers the accepted and rejected forms. The
 * last test uses the public functions and therefore needs the environment variables and a data
 * folder shared by the whole process.
 */
#include "secret/secret.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "i18n/i18n.h"

namespace blv::secret {
namespace {

namespace fs = std::filesystem;
using internal::Keys;

// Must match the German source text exactly: it is compared with messages and also serves as the
// lookup text for i18n::T.
constexpr const char* kCannotOpen =
    "das gespeicherte Kennwort kann nicht entschlüsselt werden (anderer Benutzer oder Rechner?) – "
    "bitte neu eingeben";

// Turns each pair of hex digits into one byte, so "2e5a" gives 0x2e and 0x5a; a single digit left
// at the end is dropped.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Made once with Python's cryptography package (AESGCM(key).encrypt(nonce, plain, None)).
const std::string kVectorKey =
    unhex("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
// The parts have the sizes the format needs: 12 bytes of nonce and 16 of tag. The ciphertext is as
// long as the plain text, 22 bytes, since each of the three umlauts takes two bytes in UTF-8.
const std::string kVectorNonce = unhex("0102030405060708090a0b0c");
const std::string kVectorCipher = unhex("2e5aec3cf4e6e5d62f7151b04fd39fccdc7b3877c5de");
const std::string kVectorTag = unhex("d010105b3f9b37362aeb8e02abd46a75");
constexpr const char* kVectorPlain = "Sommer-Kennwort äöü";

// Nonce, ciphertext, tag is the order gcmOpen splits by; here 12 + 22 + 16 = 50 bytes before
// encoding.
std::string vectorText() { return EncodeBase64(kVectorNonce + kVectorCipher + kVectorTag); }

// Gives each test a fresh folder with no key in it. The key paths lie in subfolders that do not
// exist yet, so Seal has to make them and tests that need a given key place it with write().
class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-secret-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    keys_ = {dir_ + "/konfig/belvaro/benutzerschluessel", dir_ + "/daten/.kennwortschluessel"};
    // The second user: a key made here differs from the one under keys_.
    other_ = {dir_ + "/anderer/belvaro/benutzerschluessel", dir_ + "/anderer/.kennwortschluessel"};
    i18n::SetUI("de");
  }
  // Resets the language as well, because one test switches the process-wide setting to English.
  void TearDown() override {
    i18n::SetUI("de");
    fs::remove_all(dir_);
  }

  // Creates missing parent folders and replaces earlier content. Binary mode keeps key bytes
  // unchanged.
  static void write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string dir_;
  Keys keys_, other_;
};

// An empty password must return before the key is touched, in both directions.
TEST_F(SecretTest, EmptyPasswordSealsAndOpensAsEmptyText) {
  auto sealed = internal::Seal("", keys_);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_EQ(*sealed, "");
  EXPECT_FALSE(fs::exists(keys_.User)) << "no key is made for no password";
  auto opened = internal::Open("", keys_);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "");
}

// The list covers a password that itself starts with "dpapi:", which must be sealed like any
// other, a long one, and one with a NUL byte, for which the explicit length 8 is needed because a
// C string would end at "mit".
TEST_F(SecretTest, SealedPasswordsOpenToTheSameText) {
  const std::vector<std::string> passwords = {"x", "Kennwort mit Umlauten äöüß",
                                              "dpapi:sieht aus wie versiegelt",
                                              std::string(5000, 'k'), std::string("mit\0Null", 8)};
  for (const std::string& password : passwords) {
    auto sealed = internal::Seal(password, keys_);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    EXPECT_TRUE(sealed->starts_with("dpapi:")) << *sealed;
    // A short password such as "x" is itself a Base64 character and could occur in the sealed text
    // by chance.
    if (password.size() >= 8) {
      EXPECT_EQ(sealed->find(password), std::string::npos);
    }
    auto opened = internal::Open(*sealed, keys_);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, password);
  }
}

// Each seal draws a new random nonce, so equal passwords cannot be recognised by equal texts.
// Reusing a nonce under one key would break the protection of GCM.
TEST_F(SecretTest, SealingTheSameTextTwiceGivesDifferentTexts) {
  auto a = internal::Seal("Kennwort", keys_);
  auto b = internal::Seal("Kennwort", keys_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

// The key is linked into place from its temporary file, so it keeps that file's mode 0600. The
// folder must be 0700.
TEST_F(SecretTest, FirstSealMakesAPrivateKeyOnce) {
  ASSERT_TRUE(internal::Seal("eins", keys_));
  struct stat st{};
  ASSERT_EQ(::stat(keys_.User.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(fs::path(keys_.User).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto key = ReadFile(keys_.User);
  ASSERT_TRUE(key);

  auto again = internal::Seal("zwei", keys_);
  ASSERT_TRUE(again);
  EXPECT_EQ(ReadFile(keys_.User).value(), *key) << "an existing key is kept";
  std::vector<std::string> names;
  // Listing the folder shows that makeKey removed its temporary name after linking.
  for (const auto& e : fs::directory_iterator(fs::path(keys_.User).parent_path())) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"benutzerschluessel"}) << "no temporary file stays";
}

TEST_F(SecretTest, AnExistingKeyIsUsedAsItIs) {
  write(keys_.User, kVectorKey);
  auto sealed = internal::Seal("Kennwort", keys_);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(ReadFile(keys_.User).value(), kVectorKey);
  EXPECT_EQ(internal::Open(*sealed, keys_).value(), "Kennwort");
}

// 31 and 33 sit on either side of the valid 32 bytes, and 0 is an empty file. A new key is made
// just when the file does not exist; replacing a damaged one would make every text sealed with the
// old key unreadable for good.
TEST_F(SecretTest, KeyOfTheWrongSizeIsAnErrorAndIsNeverReplaced) {
  for (std::size_t size : {0, 31, 33}) {
    SCOPED_TRACE(size);
    std::string damaged(size, 'k');
    write(keys_.User, damaged);
    auto sealed = internal::Seal("Kennwort", keys_);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().Message(), "Schlüsseldatei " + keys_.User + " beschädigt");
    EXPECT_EQ(ReadFile(keys_.User).value(), damaged);
  }
}

// The same message comes from two different steps: first userKey finds no key and may not make
// one, then the user's own key exists but the tag does not authenticate under it.
TEST_F(SecretTest, TextSealedForAnotherUserDoesNotOpen) {
  auto sealed = internal::Seal("Kennwort", other_);
  ASSERT_TRUE(sealed);

  // No key of this user yet, then a key of its own.
  auto opened = internal::Open(*sealed, keys_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), kCannotOpen);
  EXPECT_FALSE(fs::exists(keys_.User)) << "opening makes no key";
  ASSERT_TRUE(internal::Seal("eigenes", keys_));
  opened = internal::Open(*sealed, keys_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), kCannotOpen);
}

// The inequality shows that an English translation exists; without it, comparing with i18n::T
// alone would also pass on the untranslated text.
TEST_F(SecretTest, CannotOpenMessageFollowsTheUILanguage) {
  auto sealed = internal::Seal("Kennwort", other_);
  ASSERT_TRUE(sealed);
  i18n::SetUI("en");
  auto opened = internal::Open(*sealed, keys_);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().Message(), kCannotOpen);
  EXPECT_EQ(opened.error().Message(), i18n::T(kCannotOpen));
}

TEST_F(SecretTest, UserBoundTextsNeedTheFixedAssociatedData) {
  // The same key and bytes open as an "aes:" text, which has no associated data, but not as a
  // user-bound one.
  write(keys_.User, kVectorKey);
  // Equal bytes in both key files leave the associated data as the one difference between the two
  // openings.
  write(keys_.Legacy, kVectorKey);
  EXPECT_EQ(internal::Open("aes:" + vectorText(), keys_).value(), kVectorPlain);
  auto opened = internal::Open("dpapi:" + vectorText(), keys_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), kCannotOpen);
}

// Cuts off the 6 characters of "dpapi:" and flips one bit. The 8-letter password gives 12 + 8 + 16
// = 36 bytes, so index 18 lies in the ciphertext, and authentication must reject the change.
TEST_F(SecretTest, DamagedUserBoundTextDoesNotOpen) {
  auto sealed = internal::Seal("Kennwort", keys_);
  ASSERT_TRUE(sealed);
  std::string bytes = DecodeBase64(sealed->substr(6), Base64Mode::AllOrNothing).data;
  bytes[bytes.size() / 2] ^= 1;
  auto opened = internal::Open("dpapi:" + EncodeBase64(bytes), keys_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), kCannotOpen);
}

// Forms of sealed texts other than a fresh seal, each opened with the vector's key as the
// legacy key file unless the case says otherwise.
struct FormCase {
  const char* name;
  friend void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
  std::string text;
  std::string want;       // the password, when it opens
  // An empty message means that the text must open. want cannot decide this, because "b64:" opens
  // to an empty password.
  std::string wantError;  // else the message
  // "-" stands for no key file at all; another value is written as the file's content.
  std::string legacyKey = kVectorKey;
};

// Joins the fixture's folders and keys with the table's parameters.
class SealedFormTest : public SecretTest, public ::testing::WithParamInterface<FormCase> {};

// Takes the expected message from the decoder itself, so the test checks that Open passes it on
// unchanged, not its wording.
std::string base64Message(std::string_view rest) {
  return Base64Error(DecodeBase64(rest, Base64Mode::AllOrNothing)).Message();
}

// Must stay below the vector constants, which are initialised first because they come earlier in
// the same source. The 11 bytes of AesShorterThanANonce are under the minimum of 28 for nonce and
// tag. DpapiEmpty decodes to nothing and fails because these cases have no user key. The capitals
// show that prefixes are case-sensitive.
const FormCase kForms[] = {
    {"AesVectorOpens", "aes:" + vectorText(), kVectorPlain, ""},
    {"AesWithoutKeyFile", "aes:" + vectorText(), "", kCannotOpen, "-"},
    {"AesWithShortKeyFile", "aes:" + vectorText(), "", kCannotOpen, kVectorKey.substr(0, 31)},
    {"AesWithOtherKey", "aes:" + vectorText(), "", kCannotOpen, std::string(32, 'x')},
    {"AesShorterThanANonce", "aes:" + EncodeBase64("12345678901"), "", kCannotOpen},
    {"AesNotBase64", "aes:%%%%", "", base64Message("%%%%")},
    {"B64Opens", "b64:" + EncodeBase64("Kennwort äöü"), "Kennwort äöü", ""},
    {"B64Empty", "b64:", "", ""},
    {"B64NotBase64", "b64:S2Vubndvc", "", base64Message("S2Vubndvc")},
    {"DpapiNotBase64", "dpapi:kein base64!", "", base64Message("kein base64!")},
    {"DpapiEmpty", "dpapi:", "", kCannotOpen},
    {"DpapiInCapitals", "DPAPI:" + vectorText(), "", "unbekanntes Kennwortformat"},
    {"AesInCapitals", "AES:" + vectorText(), "", "unbekanntes Kennwortformat"},
    {"PlainText", "Kennwort", "", "unbekanntes Kennwortformat"},
    {"OtherPrefix", "rot13:xrajbeg", "", "unbekanntes Kennwortformat"},
};

TEST_P(SealedFormTest, OpensOrFailsWithItsMessage) {
  const FormCase& c = GetParam();
  if (c.legacyKey != "-") write(keys_.Legacy, c.legacyKey);
  auto opened = internal::Open(c.text, keys_);
  if (c.wantError.empty()) {
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, c.want);
  } else {
    ASSERT_FALSE(opened) << *opened;
    EXPECT_EQ(opened.error().Message(), c.wantError);
  }
}

// gtest builds test names from these, so each name must be unique and contain just letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Forms, SealedFormTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Eight threads find no key at first. The lock in userKey lets one make it while the others wait
// and then read it; with two different keys, some texts would not open afterwards.
TEST_F(SecretTest, ConcurrentFirstSealsShareOneKey) {
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([&, i] {
      auto s = internal::Seal("Kennwort " + std::to_string(i), keys_);
      // Each thread writes its own element, so no lock is needed. A failed seal leaves it empty,
      // which opens as an empty password and fails the comparison below.
      if (s) sealed[i] = *s;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto opened = internal::Open(sealed[i], keys_);
    ASSERT_TRUE(opened) << i << ": " << opened.error().Message();
    EXPECT_EQ(*opened, "Kennwort " + std::to_string(i));
  }
}

// The data folder is resolved once per process: one folder serves every run of the test below
// and goes when the process ends.
class ProcessDataFolder : public ::testing::Environment {
 public:
  // Made on the first call and kept for later ones; an empty path reports that the folder could
  // not be made.
  static const std::string& Path() {
    static const std::string path = [] {
      char tmpl[] = "/tmp/blv-secret-daten-XXXXXX";
      return std::string(::mkdtemp(tmpl) != nullptr ? tmpl : "");
    }();
    return path;
  }
  void TearDown() override { fs::remove_all(Path()); }
};
// Registered during static initialisation, before the tests run. gtest owns the object and deletes
// it.
const auto* const kProcessData = ::testing::AddGlobalTestEnvironment(new ProcessDataFolder);

TEST_F(SecretTest, ProcessKeysLiveInTheConfigurationAndDataFolders) {
  const std::string& data = ProcessDataFolder::Path();
  ASSERT_FALSE(data.empty());
  std::string cfg = dir_ + "/xdg";
  ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  ::setenv("BLV_DATA", data.c_str(), 1);
  // Both variables must be set before this, since the paths are derived from them.
  Keys k{internal::UserKeyPath(), internal::LegacyKeyPath()};
  EXPECT_EQ(k.User, cfg + "/belvaro/benutzerschluessel");
  EXPECT_EQ(k.Legacy, data + "/.kennwortschluessel");

  auto sealed = Seal("Kennwort");
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_TRUE(fs::exists(k.User));
  EXPECT_EQ(Open(*sealed).value(), "Kennwort");
  // The public Open looks up the legacy path by itself for an "aes:" text, so the vector's key has
  // to lie in the process's data folder.
  write(k.Legacy, kVectorKey);
  EXPECT_EQ(Open("aes:" + vectorText()).value(), kVectorPlain);
  EXPECT_EQ(Seal("").value(), "");
  EXPECT_EQ(Open("").value(), "");
}

}  // namespace
}  // namespace blv::secret

/*
 * Pins the stored JSON form of a Profile: key order, omitted keys, a full round trip, lenient
 * reading of absent values and errors for wrong types. The expected text is compared byte for
 * byte, so renaming or moving a key in ToJSON fails here.
 */
#include "upload/profile.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace blv::upload {
namespace {

using nlohmann::ordered_json;

TEST(ProfileJSONTest, KeysInOrderWithEmptyPasswordAndDateBasisLeftOut) {
  Profile p;
  p.ID = "u1";
  p.Kind = "sftp";
  p.Port = 22;
  EXPECT_EQ(ToJSON(p).dump(),
            R"({"id":"u1","name":"","kind":"sftp","target":"","port":22,"user":"","baseDir":"",)"
            R"("subdirs":"","what":"","ftpTls":"","keyFile":"","hostKey":"","insecure":false})");
  p.Password = "dpapi:abc";
  p.DateBasis = "upload";
  ordered_json j = ToJSON(p);
  EXPECT_EQ(j["password"], "dpapi:abc");
  EXPECT_EQ(j["dateBasis"], "upload");
}

TEST(ProfileJSONTest, RoundTripKeepsEveryField) {
  // Positional initialisation follows the declaration order in Profile. Every value differs from
  // its default, so a field dropped by either direction breaks the comparison.
  Profile p{"id7", "Archiv",  "ftp",    "ftp.example.org", 2121, "anna", "dpapi:x", "/in",
            "{Jahr}", "doc", "both", "implicit", "/k/id_ed25519", "SHA256:abc", true};
  auto back = ProfileFromJSON(ToJSON(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(ProfileJSONTest, MissingNullAndUnknownKeysReadAsEmpty) {
  auto p = ProfileFromJSON(ordered_json::parse(R"({"id": null, "kind": "folder", "x": [1]})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ID, "");
  EXPECT_EQ(p->Kind, "folder");
  EXPECT_EQ(p->Port, 0);
}

TEST(ProfileJSONTest, WrongTypesAreErrorsNamingTheKey) {
  struct Case {
    const char* json;
    const char* key;
  };
  // The third number is one above the int64_t maximum and must fail, not wrap. The last case has
  // no key to name, so the message carries the bare path.
  const Case cases[] = {
      {R"({"port": "21"})", "uploads[1].port"},
      {R"({"port": 1.5})", "uploads[1].port"},
      {R"({"port": 9223372036854775808})", "uploads[1].port"},
      {R"({"insecure": "true"})", "uploads[1].insecure"},
      {R"({"id": 3})", "uploads[1].id"},
      {R"({"hostKey": {}})", "uploads[1].hostKey"},
      {R"([])", "uploads[1]"},
  };
  i18n::SetUI("de");
  for (const Case& c : cases) {
    auto p = ProfileFromJSON(ordered_json::parse(c.json), "uploads[1]");
    ASSERT_FALSE(p) << c.json;
    EXPECT_EQ(p.error().Message(), std::string("ungültiger Wert für \"") + c.key + "\"");
  }
  i18n::SetUI("en");
  // Without a path the message names just the key.
  auto p = ProfileFromJSON(ordered_json::parse(R"({"port": true})"));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "invalid value for \"port\"");
  i18n::SetUI("de");
}

}  // namespace
}  // namespace blv::upload

/*
 * Holds ParseJSON against nlohmann's own parser: the same text goes through both, and values,
 * member order and dumps must agree. Refused texts are checked by their German messages. The large
 * inputs come from testsupport generators, and the dumps are compared with the generated text
 * itself, so that text must be written exactly as dump() writes it.
 */
#include "base/json_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "i18n/i18n.h"
#include "testsupport/hostile_json.h"

namespace blv {
namespace {

using nlohmann::ordered_json;

TEST(ParseJSON, ReadsWhatTheLibraryReadsWithTheSameMemberOrder) {
  // The keys z, a, m are out of alphabetical order, so sorting would show. 18446744073709551615 is
  // 2^64 - 1 and fits only an unsigned 64-bit integer.
  const char* text = R"({"z": 1, "a": [true, null, -2, 18446744073709551615, 1.5, "ä"], "m": {"k": {}}})";
  auto ours = ParseJSON(text);
  ASSERT_TRUE(ours) << ours.error().Message();
  const ordered_json theirs = ordered_json::parse(text);
  EXPECT_EQ(*ours, theirs);
  EXPECT_EQ(ours->dump(), theirs.dump());
  EXPECT_TRUE((*ours)["a"][3].is_number_unsigned());

  auto plain = ParseJSON<nlohmann::json>(text);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, nlohmann::json::parse(text));
}

TEST(ParseJSON, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
  auto j = ParseJSON(R"({"a": 1, "b": 2, "a": {"x": 3}})");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(), R"({"a":{"x":3},"b":2})");
  EXPECT_EQ(*j, ordered_json::parse(R"({"a": 1, "b": 2, "a": {"x": 3}})"));
  // The same in an object large enough for the index, repeating keys from before and after it.
  std::string many = testsupport::ManyKeysJSON(40);
  // Inserting at size() - 1 puts the members before the closing brace. The 40 generated keys and
  // "neu" make 41; the repeated k3 and k39 add none.
  many.insert(many.size() - 1, R"(,"k3":"drei","k39":"neununddreißig","neu":1,"k3":"wieder")");
  auto big = ParseJSON(many);
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, ordered_json::parse(many));
  EXPECT_EQ(big->dump(), ordered_json::parse(many).dump());
  EXPECT_EQ(big->size(), 41u);
}

TEST(ParseJSON, RefusesHostileTextWithATranslatedErrorAndNeverThrows) {
  i18n::SetUI("de");
  struct Case {
    std::string text;
    std::string message;
  };
  // Bytes count from 1. The stray 0xFF is the eighth byte of its text, while the unclosed object
  // has seven bytes and fails at 8, one past its end.
  const Case cases[] = {
      {"[1e400]", "kein gültiges JSON (Byte 6)"},
      {"[-1e400]", "kein gültiges JSON (Byte 7)"},
      {"{\"a\": \"\xff\"}", "kein gültiges JSON (Byte 8)"},
      {"{\"a\": 1", "kein gültiges JSON (Byte 8)"},
      {"", "kein gültiges JSON (Byte 1)"},
      {testsupport::DeepJSON(100'000), "kein gültiges JSON (mehr als 256 Ebenen)"},
      {testsupport::DeepJSON(257), "kein gültiges JSON (mehr als 256 Ebenen)"},
  };
  for (const Case& c : cases) {
    auto j = ParseJSON(c.text);
    // Only the first 40 bytes are printed, as one case nests 100'000 levels deep.
    ASSERT_FALSE(j) << c.text.substr(0, 40);
    EXPECT_EQ(j.error().Message(), c.message) << c.text.substr(0, 40);
    EXPECT_FALSE(ParseJSON<nlohmann::json>(c.text)) << c.text.substr(0, 40);
  }
  // A nesting right at the limit is read; a number beyond 64 bits is a double.
  auto deepest = ParseJSON(testsupport::DeepJSON(kMaxJSONDepth));
  ASSERT_TRUE(deepest) << deepest.error().Message();
  auto big = ParseJSON("[" + std::string(testsupport::kLongInteger) + "]");
  ASSERT_TRUE(big);
  EXPECT_TRUE((*big)[0].is_number_float());
}

TEST(ParseJSON, ManyKeysKeepTheirOrder) {
  const std::string text = testsupport::ManyKeysJSON(50'000);
  auto j = ParseJSON(text);
  ASSERT_TRUE(j);
  ASSERT_EQ(j->size(), 50'000u);
  EXPECT_EQ(j->begin().key(), "k0");
  EXPECT_EQ((--j->end()).key(), "k49999");
  EXPECT_EQ(j->dump(), text);
}

TEST(AppendNewMember, AppendsInOrderAndFindsAsTheLibraryDoes) {
  ordered_json j = ordered_json::object();
  for (int i = 0; i < 50'000; ++i) AppendNewMember(j, "k" + std::to_string(i), i);
  EXPECT_EQ(j.dump(), testsupport::ManyKeysJSON(50'000));
  EXPECT_EQ(j.at("k49999"), 49'999);
  // Plain assignment must find the appended k3; a second k3 would raise the size.
  j["k3"] = "drei";
  EXPECT_EQ(j.size(), 50'000u);
  EXPECT_EQ(j.at("k3"), "drei");
}

TEST(JSONExceptionText, DropsTheLibrarysTag) {
  std::string text;
  try {
    (void)ordered_json::parse("[1");
  } catch (const nlohmann::json::exception& e) {
    text = JSONExceptionText(e);
  }
  // "[1" ends after two characters, so the error is at column 3.
  EXPECT_TRUE(text.starts_with("parse error at line 1, column 3: syntax error")) << text;
}

}  // namespace
}  // namespace blv

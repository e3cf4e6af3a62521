/*
 * Feeds JSON texts to the two filter readers and compares the resulting structs field by field, or
 * the error text where a value has the wrong type. No database is opened, since the readers depend
 * on nothing but the parsed JSON.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "register/register.h"

namespace blv::register_ {
namespace {

using Json = nlohmann::ordered_json;

TEST(QueryFromJSON, ReadsEveryKey) {
  auto q = QueryFromJSON(Json::parse(R"({"text":"re 2026","kind":"invoice","status":"neu","from":"2026-01-01",
    "to":"2026-12-31","issues":true,"pay":"offen","unpaid":true,"dueTo":"2026-11-08","bank":true,"ids":[3,1],
    "order":"due","limit":20,"other":"ignored"})"));
  // Must be an ASSERT: the lines below dereference q, which holds no query after a failure.
  ASSERT_TRUE(q) << q.error().Message();
  EXPECT_EQ(q->Text, "re 2026");
  EXPECT_EQ(q->Kind, "invoice");
  EXPECT_EQ(q->Status, "neu");
  EXPECT_EQ(q->From, "2026-01-01");
  EXPECT_EQ(q->To, "2026-12-31");
  EXPECT_TRUE(q->Issues);
  EXPECT_EQ(q->Pay, "offen");
  EXPECT_TRUE(q->Unpaid);
  EXPECT_EQ(q->DueTo, "2026-11-08");
  EXPECT_TRUE(q->Bank);
  // The ids keep the order sent; they are not sorted.
  EXPECT_EQ(q->IDs, (std::vector<int64_t>{3, 1}));
  EXPECT_EQ(q->Order, "due");
  EXPECT_EQ(q->Limit, 20);
}

TEST(QueryFromJSON, MissingAndNullAreEmpty) {
  for (const char* text : {"{}", "null", R"({"text":null,"ids":null,"limit":null})"}) {
    auto q = QueryFromJSON(Json::parse(text));
    ASSERT_TRUE(q) << text;
    EXPECT_EQ(q->Text, "");
    EXPECT_TRUE(q->IDs.empty());
    EXPECT_EQ(q->Limit, 0);
  }
}

TEST(QueryFromJSON, WrongTypesNameTheKey) {
  // The last case is the largest 64-bit unsigned number, which parses as an integer but does not
  // fit int64_t.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"limit":"10"})", "limit"}, {R"({"limit":1.5})", "limit"},  {R"({"ids":[1,"2"]})", "ids"},
      {R"({"unpaid":1})", "unpaid"},  {R"({"text":["a"]})", "text"}, {R"({"limit":18446744073709551615})", "limit"},
  };
  for (const auto& [text, key] : cases) {
    auto q = QueryFromJSON(Json::parse(text));
    ASSERT_FALSE(q) << text;
    // Searching for the key with its quotes ties the check to the %q form of the message.
    EXPECT_NE(q.error().Message().find(std::string("\"") + key + "\""), std::string::npos) << q.error().Message();
  }
  // An array at the top has no key to name, so just the failure is checked.
  EXPECT_FALSE(QueryFromJSON(Json::parse("[]")));
}

TEST(OutQueryFromJSON, KeysMatchWithoutRegardToCase) {
  auto q = OutQueryFromJSON(Json::parse(R"({"TEXT":"Kunde","from":"2026-01-01","to":"2026-01-31","Status":"final",
    "Limit":5})"));
  ASSERT_TRUE(q) << q.error().Message();
  EXPECT_EQ(q->Text, "Kunde");
  EXPECT_EQ(q->From, "2026-01-01");
  EXPECT_EQ(q->To, "2026-01-31");
  EXPECT_EQ(q->Status, "final");
  EXPECT_EQ(q->Limit, 5);
}

TEST(OutQueryFromJSON, LaterKeyOfTheSameFieldWins) {
  // The spellings differ, so the parser keeps both members and readFields itself has to let the
  // second overwrite the first.
  auto q = OutQueryFromJSON(Json::parse(R"({"From":"2026-01-01","from":"2026-02-01"})"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->From, "2026-02-01");
}

}  // namespace
}  // namespace blv::register_

#include "base/base64.h"

#include <gtest/gtest.h>

namespace blv {
namespace {

TEST(Base64FaultTest, NamesTheOffsetOfTheFirstBadCharacter) {
  struct Case { const char* in; std::size_t at; };
  const Case cases[] = {
      {"QUJD#A==", 4},    // outside the alphabet
      {"QU==QUJD", 2},    // padding before the last group
      {"QUJDR===", 5},    // padding in the second place of a group
      {"QUJDRA=A", 7},    // a character after the padding
      {"QUJDRA", 6},      // ends inside a group: the length
      {"QUJD\nRA==", 4},  // line feed not stripped
  };
  for (const auto& c : cases) {
    auto d = DecodeBase64(c.in, Base64Mode::KeepDecoded);
    EXPECT_FALSE(d.ok) << c.in;
    EXPECT_EQ(d.faultAt, c.at) << c.in;
    EXPECT_EQ(Base64Error(d).Message(), "ungültiges Base64 an Stelle " + std::to_string(c.at)) << c.in;
  }
}

TEST(Base64FaultTest, KeepsWholeGroupsBeforeTheFaultyGroupOnly) {
  // "QUJDREVG" decodes to "ABCDEF"; the fault sits in the third group.
  auto d = DecodeBase64("QUJDREVGR!==", Base64Mode::KeepDecoded);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.data, "ABCDEF");
  EXPECT_EQ(d.faultAt, 9u);
  EXPECT_EQ(DecodeBase64("QUJDREVGR!==", Base64Mode::AllOrNothing).data, "");
}

TEST(Base64FaultTest, SuccessHasNoFault) {
  auto d = DecodeBase64("QUJDREU=", Base64Mode::AllOrNothing);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.faultAt, 0u);
}

}  // namespace
}  // namespace blv

/*
 * Checks that sentinels and system codes are found through wrapped errors, and that equal text
 * alone does not make two errors the same.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace blv {
namespace {

std::string sentinelText() { return "kein Beleg"; }

const Error& sentinel() {
  // Made once: a second call of Sentinel would create another node, and Is would no longer match.
  static const Error e = Error::Sentinel(&sentinelText);
  return e;
}

TEST(ErrorTest, WrappedSentinelIsFoundThroughTheChain) {
  Error inner("datei: " + sentinel().Message(), sentinel());
  Error outer("außen: " + inner.Message(), inner);
  EXPECT_TRUE(outer.Is(sentinel()));
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_FALSE(Error("anders").Is(sentinel()));
  EXPECT_EQ(outer.Message(), "außen: datei: kein Beleg");
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), "datei: kein Beleg");
}

TEST(ErrorTest, SystemCodeSurvivesWrapping) {
  Error os("offen", std::make_error_code(std::errc::no_such_file_or_directory));
  Error wrapped("lesen: offen", os);
  EXPECT_EQ(wrapped.Code(), std::errc::no_such_file_or_directory);
  EXPECT_NE(wrapped.Code(), std::errc::permission_denied);
  // An error without a code yields the empty one, which tests as false.
  EXPECT_FALSE(Error("x").Code());
}

TEST(ErrorTest, DistinctErrorsWithEqualTextAreNotTheSame) {
  Error a("gleich"), b("gleich");
  EXPECT_FALSE(a.Is(b));
  // The copy shares the node of a, which is what Is compares.
  Error copy = a;
  EXPECT_TRUE(copy.Is(a));
}

}  // namespace
}  // namespace blv

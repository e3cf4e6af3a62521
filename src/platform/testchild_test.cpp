#include "platform/testchild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace blv::platform::testing {
namespace {

using namespace std::chrono_literals;

// A child that writes its lines and ends at once leaves them in the pipe together with the end of
// the output; each is still read as a line, and only then does reading end.
TEST(TestChild, LinesWrittenRightBeforeTheEndAreAllRead) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"two short lines", "printf 'shown\\ndropped\\n'", {"shown", "dropped"}},
      {"a line after much output", "head -c 300000 /dev/zero | tr '\\0' x; printf '\\nlast\\n'",
       {std::string(300000, 'x'), "last"}},
      {"a last line without its end", "printf 'one\\ntwo'", {"one"}},
  };
  for (const Case& c : cases) {
    Child child({"/bin/sh", "-c", c.script});
    for (const std::string& want : c.lines) {
      auto got = child.ReadLine(20s);
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, want) << c.name;
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(child.ReadLine(20s)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << c.name << ": the end of the output ends the wait";
    EXPECT_EQ(child.Wait(20s), 0) << c.name;
  }
}

}  // namespace
}  // namespace blv::platform::testing

/*
 * Checks the escaping of socket paths and the rule that an address already set wins over the
 * runtime folder. The second test works on the real process environment, so ScopedEnv guards both
 * variables it changes.
 */
#include "platform/session_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace blv::platform {
namespace {

TEST(SessionBus, UnixAddressEscapesEveryByteOutsideThePlainSet) {
  struct Case {
    std::string path, address;
  };
  const Case cases[] = {
      {"/run/user/1000/bus", "unix:path=/run/user/1000/bus"},
      {"/tmp/A-b_c.d*/bus", "unix:path=/tmp/A-b_c.d*/bus"},
      {"/tmp/a b,c;d=e%/bus", "unix:path=/tmp/a%20b%2cc%3bd%3de%25/bus"},
      {"/tmp/\xC3\xBC/bus", "unix:path=/tmp/%c3%bc/bus"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnixBusAddress(c.path), c.address) << c.path;
}

// Sets the variable for the test's life (an empty value unsets it) and restores it afterwards.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object, as a string literal
  // does. The old value is copied before the variable changes.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value.empty()) ::unsetenv(name);
    else ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty means the variable was unset, which differs from one set to an empty text.
  std::optional<std::string> old_;
};

TEST(SessionBus, AnUnsetAddressBecomesTheRuntimeFoldersBusAndASetOneStays) {
  struct Case {
    std::string address, runtime, want;
  };
  const Case cases[] = {
      {"", "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {"unix:path=/elsewhere/bus", "/run/user/1000", "unix:path=/elsewhere/bus"},
  };
  for (const Case& c : cases) {
    // Both guards live for one pass of the loop, so each case starts from the original
    // environment.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.address);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    SetSessionBusAddress();
    const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(now ? now : "", c.want) << c.address;
  }
}

}  // namespace
}  // namespace blv::platform

// The settings the program reads from its environment.
#include "config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qs {
namespace {

TEST(WebMemoryLimit, TakesAWholeNumberOfMegabytesInRangeAndElseTheDefault) {
  // Values from 1 to 65536 are taken. Zero, 65537, a number too large to hold, and text with a
  // sign, a leading space or trailing letters all give the default, and no part of such a value is
  // used.
  const struct {
    const char* value;  // null: unset
    std::size_t limit;
  } cases[] = {
      {nullptr, kWebMemoryLimitMb}, {"300", 300}, {"1", 1}, {"65536", 65536}, {"0", kWebMemoryLimitMb},
      {"65537", kWebMemoryLimitMb}, {"99999999999999999999", kWebMemoryLimitMb}, {"", kWebMemoryLimitMb},
      {"-5", kWebMemoryLimitMb}, {"12a", kWebMemoryLimitMb}, {" 300", kWebMemoryLimitMb},
  };
  for (const auto& c : cases) {
    // setenv needs a string, so a null row removes the variable instead.
    if (c.value) ::setenv("GAUGEWELL_WEB_MEMORY_LIMIT_MB", c.value, 1);
    else ::unsetenv("GAUGEWELL_WEB_MEMORY_LIMIT_MB");
    // The rows share one process, so the limit has to be read from the environment at each call.
    EXPECT_EQ(web_memory_limit_mb(), c.limit) << (c.value ? c.value : "unset");
  }
  ::unsetenv("GAUGEWELL_WEB_MEMORY_LIMIT_MB");
}

TEST(Automation, OnlyTheExactValueOneAllowsADriver) {
  const struct {
    const char* value;  // null: unset
    bool allowed;
  } cases[] = {{nullptr, false}, {"1", true}, {"", false}, {"0", false}, {"true", false}, {"1 ", false}};
  // Even "true" and a one followed by a space are refused: the whole value is compared.
  for (const auto& c : cases) {
    if (c.value) ::setenv("GAUGEWELL_AUTOMATION", c.value, 1);
    else ::unsetenv("GAUGEWELL_AUTOMATION");
    EXPECT_EQ(automation_allowed(), c.allowed) << (c.value ? c.value : "unset");
  }
  ::unsetenv("GAUGEWELL_AUTOMATION");
}

}  // namespace
}  // namespace qs

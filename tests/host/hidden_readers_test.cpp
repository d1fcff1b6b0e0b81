// What the platform says of readers it hides or gates: a Mac's accessory
// approval and Input Monitoring, each with where a user allows the reader;
// Linux shows every device, and its node's permissions speak for themselves.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/platform_name.h"
#include "host/privacy.h"
#include "host/search_report.h"

namespace kx20::host {
namespace {

TEST(HiddenReaders, AMacSaysWhereAUserAllowsThem) {
  if (std::string_view(platformName()) != "darwin") {
    EXPECT_FALSE(readersNotShown());
    EXPECT_FALSE(openNotPermitted());
    return;
  }
  ASSERT_TRUE(readersNotShown());
  EXPECT_NE(readersNotShown()->find("Allow accessories to connect"), std::string::npos);
  ASSERT_TRUE(openNotPermitted());
  EXPECT_NE(openNotPermitted()->find("Privacy & Security > Input Monitoring"), std::string::npos);
}

}  // namespace
}  // namespace kx20::host

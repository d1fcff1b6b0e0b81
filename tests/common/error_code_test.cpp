// A failure of the tool carries its code, and only such a failure has one.
#include "common/error_code.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>

namespace kx20 {
namespace {

TEST(Failure, CarriesItsCodeWithItsNameAsTheMessage) {
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    const auto code = static_cast<ErrorCode>(i);
    try {
      fail(code);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), errorName(code));
      EXPECT_EQ(errorCodeOf(error), code) << errorName(code);
    }
  }
}

TEST(Failure, NoOtherErrorHasACodeWhateverItsMessage) {
  EXPECT_EQ(errorCodeOf(std::runtime_error(errorName(ErrorCode::NoTag))), std::nullopt);
  EXPECT_EQ(errorCodeOf(std::logic_error(errorName(ErrorCode::ReadTimeout))), std::nullopt);
  EXPECT_EQ(errorCodeOf(std::bad_alloc()), std::nullopt);
}

}  // namespace
}  // namespace kx20

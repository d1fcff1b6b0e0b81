// KX20_READER's forms: a serial number, a device path (a link counts as the
// node it leads to) or a location, and the values that name no reader.
#include "host/reader_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "host/platform_name.h"
#include "support/temp_dir.h"

namespace kx20::host {
namespace {

using By = ReaderSelection::By;

// KX20_READER set for the life of the holder, then unset again.
class ReaderVariable {
 public:
  // The environment belongs to the whole process, so the holder must still be alive when
  // readerSelection is called, and the destructor clears the variable so that no later test sees
  // it.
  explicit ReaderVariable(const std::string& value) { ::setenv("KX20_READER", value.c_str(), 1); }
  ~ReaderVariable() { ::unsetenv("KX20_READER"); }
  ReaderVariable(const ReaderVariable&) = delete;
  ReaderVariable& operator=(const ReaderVariable&) = delete;
};

struct Form {
  const char* name;
  std::string value;
  By by;
  std::string text;
  // Zero for the forms that are not locations, just as text is empty for those that are.
  std::int32_t location;
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class ReaderChoice : public ::testing::TestWithParam<Form> {};

TEST_P(ReaderChoice, ReadsEachFormByHowItBegins) {
  const ReaderVariable variable(GetParam().value);
  const auto chosen = readerSelection();
  const auto* selection = std::get_if<ReaderSelection>(&chosen);
  // readerSelection gives either a selection or a message. The message is fetched only when the
  // assertion fails, which is when the variant holds it.
  ASSERT_NE(selection, nullptr) << std::get<std::string>(chosen);
  EXPECT_EQ(selection->by, GetParam().by);
  EXPECT_EQ(selection->text, GetParam().text);
  EXPECT_EQ(selection->location, GetParam().location);
  // asked keeps the value as it was set, with its prefix and capitals, even where text is empty.
  EXPECT_EQ(selection->asked, GetParam().value);
}

// Only a prefix at the very start, in capitals or small letters, makes a location; DESK-LOCATION:1
// stays a serial. The digits are hexadecimal with or without 0x, so 12 is 0x12, or 18, and a
// leading zero does not make them octal. Locations are signed 32-bit numbers: 0xffffffff is stored
// as -1.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderChoice,
    ::testing::Values(Form{"Serial", "DESK-A", By::SerialNumber, "DESK-A", 0},
                      Form{"SerialWithSlashInside", "A/B", By::SerialNumber, "A/B", 0},
                      Form{"Location", "location:0x01200000", By::Location, "", 0x01200000},
                      Form{"LocationWithoutZeroX", "location:12", By::Location, "", 0x12},
                      Form{"LocationOfEightDigitsWithoutZeroX", "location:01200000", By::Location, "", 0x01200000},
                      Form{"LocationInCapitals", "location:0X7BCDEF01", By::Location, "", 0x7BCDEF01},
                      Form{"LocationAllOnes", "location:0xffffffff", By::Location, "", -1},
                      Form{"LocationPrefixInCapitals", "LOCATION:0x01200000", By::Location, "", 0x01200000},
                      Form{"LocationPrefixCapitalized", "Location:1100000", By::Location, "", 0x01100000},
                      Form{"SerialThatHoldsThePrefixLater", "DESK-LOCATION:1", By::SerialNumber, "DESK-LOCATION:1", 0},
                      Form{"SerialShorterThanThePrefix", "LOC", By::SerialNumber, "LOC", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderChoice, UnsetOrEmptyTakesAnyReader) {
  ::unsetenv("KX20_READER");
  EXPECT_EQ(std::get<ReaderSelection>(readerSelection()).by, By::Any);
  // Set but empty, which getenv tells apart from unset, must still mean any reader.
  const ReaderVariable empty("");
  EXPECT_EQ(std::get<ReaderSelection>(readerSelection()).by, By::Any);
}

bool onAMac() { return std::string_view(platformName()) == "darwin"; }

// A Mac's HID devices have no path: there a path names no reader, and what
// the run says names what does.
TEST(ReaderChoice, APathNamesAReaderOnlyWhereDevicesHaveOne) {
  // The path need not exist: where paths are allowed, the selection keeps it as written and does
  // not fail.
  const ReaderVariable variable("/nowhere/hidraw9");
  const auto chosen = readerSelection();
  if (onAMac()) {
    ASSERT_TRUE(std::holds_alternative<std::string>(chosen));
    EXPECT_EQ(std::get<std::string>(chosen),
              "device paths name readers only on Linux; on a Mac a reader's serial or location:0x... names it "
              "(kx20-list prints both)");
  } else {
    const auto& selection = std::get<ReaderSelection>(chosen);
    EXPECT_EQ(selection.by, By::DevicePath);
    EXPECT_EQ(selection.text, "/nowhere/hidraw9");
    EXPECT_EQ(selection.asked, "/nowhere/hidraw9");
  }
}

TEST(ReaderChoice, ALinkNamesTheNodeItLeadsTo) {
  if (onAMac()) {
    GTEST_SKIP() << "a Mac's readers have no path";
  }
  const testsupport::TempDir dir;
  // The temporary directory may itself lie behind a link; without canonical the expected path
  // could differ from the resolved one.
  const std::string node = std::filesystem::canonical(dir.path()).string() + "/hidraw3";
  // A plain directory can play the node, since the test looks only at where the link leads.
  std::filesystem::create_directory(node);
  std::filesystem::create_symlink(node, dir / "by-desk");
  const ReaderVariable variable(dir / "by-desk");
  const auto selection = std::get<ReaderSelection>(readerSelection());
  EXPECT_EQ(selection.by, By::DevicePath);
  EXPECT_EQ(selection.text, node);
}

TEST(ReaderChoice, ALocationThatIsNotOneToEightHexDigitsNamesNone) {
  // A value that begins with the prefix is not taken as a serial when its digits are wrong; it
  // gives a message instead. The rows cover no digits, nine digits, a letter past F and an x
  // without its zero, and also signs and a leading space, which strtol would let through.
  for (const char* value :
       {"location:", "location:0x", "location:0x123456789", "location:123456789", "location:0xG1", "location:0x12 ",
        "location:-1", "location: 12", "location:+5", "location:0x-1", "LOCATION:", "Location:0xG1", "LOCATION:x12"}) {
    const ReaderVariable variable(value);
    const auto chosen = readerSelection();
    ASSERT_TRUE(std::holds_alternative<std::string>(chosen)) << value;
    EXPECT_EQ(std::get<std::string>(chosen),
              "a location is one to eight hexadecimal digits, with or without 0x before them");
  }
}

}  // namespace
}  // namespace kx20::host

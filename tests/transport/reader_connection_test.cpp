/*
 * Checks how a Reader finds, opens and closes its device, using virtual devices whose descriptions
 * and answers the tests set. A device has to match by vendor, product and usage page, and just one
 * may match, before an open is sent; the input report size is judged after the open. The tests
 * compare the outcome with the exact text on stderr and with the messages the device received,
 * where 'O' is an open and 'C' a close. Both refused opens and refused sizes are followed through
 * to the end of the connection, so that no path leaves the device open.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "reader_fixture.h"
#include "support/outcome.h"
#include "transport/reader.h"

namespace kx20::readertest {
namespace {

using testsupport::Outcome;
using testsupport::outcomeOf;
using testsupport::returned;

// Whether a Reader opens, or the failure.
Outcome connecting(bool debug = false) {
  // The Reader lives only inside the lambda, so a successful open is closed again before the
  // outcome is returned.
  return outcomeOf([&] { const Reader reader(debug); });
}

// The three fixed lines make the device match, so only the size lines decide the outcome. Each
// size line brings its own newline, and an empty string leaves that property out.
std::string description(const std::string& inputSizeLine, const std::string& outputSizeLine) {
  return "VendorID=6790\nProductID=57360\nPrimaryUsagePage=65280\n" + inputSizeLine + outputSizeLine;
}

TEST_F(ReaderTest, NoReaderIsDisconnected) { EXPECT_EQ(connecting(), ErrorCode::Disconnected); }

// Each device misses in a single property. The last one writes the page in hexadecimal: 65280 is
// 0xFF00, but the text "ff00" is not the decimal number that is looked for.
TEST_F(ReaderTest, NonMatchingDevicesAreNotReaders) {
  addDevice("other-vendor", described("VendorID=1\nProductID=57360\nPrimaryUsagePage=65280\n"));
  addDevice("other-page", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=1\n"));
  addDevice("page-as-text", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=ff00\n"));
  EXPECT_EQ(connecting(), ErrorCode::Disconnected);
  // A device that does not match must not even see an open request, as it may belong to another
  // program.
  for (const auto& device : devices_) {
    EXPECT_TRUE(device->messages('O').empty());
  }
}

// The matches have to be counted before the first open, otherwise one of the two would have
// received a request.
TEST_F(ReaderTest, TwoReadersOpenNeither) {
  VirtualDevice& first = addDevice("a");
  VirtualDevice& second = addDevice("b");
  EXPECT_EQ(connecting(), ErrorCode::MultipleReaders);
  EXPECT_TRUE(first.messages('O').empty());
  EXPECT_TRUE(second.messages('O').empty());
}

// A refused open says its status, then what the status tells; a device that
// macOS leaves open (another program seized it) is closed.
struct RefusedOpenCase {
  const char* name;
  std::uint32_t status;
  std::string said;  // after the status line
  // Whether a close message must reach the device although its open was refused. This holds for
  // the seized case alone.
  bool closed;
};

void PrintTo(const RefusedOpenCase& c, std::ostream* os) { *os << c.name; }

class RefusedOpen : public ReaderTest, public ::testing::WithParamInterface<RefusedOpenCase> {};

TEST_P(RefusedOpen, SaysItsStatusAndWhatItTells) {
  const RefusedOpenCase& c = GetParam();
  VirtualDevice& device = addDevice("kx20", refusingOpen(c.status));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(connecting(), ErrorCode::HidOpenFailed);
  // Forty characters are enough: the fixed text takes 25, a 32-bit status at most 8 hexadecimal
  // digits, and the newline and terminator 2 more.
  char status[40];
  std::snprintf(status, sizeof status, "IOHIDDeviceOpen status=0x%x\n", static_cast<unsigned>(c.status));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), status + c.said);
  // The connection has to end whether or not a close is sent. The close messages are counted only
  // after this wait.
  EXPECT_TRUE(device.waitForOpenConnections(0));
  EXPECT_EQ(device.messages('C').size(), c.closed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RefusedOpen,
    ::testing::Values(
        RefusedOpenCase{"Seized", 0xE00002C5,
                        "kx20: another program has taken the reader for itself (it opened it to seize it): quit that "
                        "program, or have it let the reader go (ioreg -lw0 -r -c IOHIDLibUserClient | grep "
                        "IOUserClientCreator names each program that has a HID device open), then run again\n",
                        true},
        RefusedOpenCase{"NoConsoleSession", 0xE00002C1,
                        "kx20: macOS lets only the user at the console, or root, use this reader, and this account "
                        "has no session at the Mac's screen (an ssh login alone, or a daemon that is not root): log "
                        "in there as this user, or run as root\n",
                        false},
        RefusedOpenCase{"Offline", 0xE00002D7, "kx20: the reader was disconnected\n", false},
        RefusedOpenCase{"DeadPort", 0x10000003, "kx20: the reader was disconnected\n", false},
        RefusedOpenCase{"OtherFailure", 0xE00002BC, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An open refused as not permitted says what the platform knows of it (on
// macOS its privacy settings), and nothing where it knows nothing.
TEST_F(ReaderTest, AnOpenNotPermittedSaysWhatThePlatformKnows) {
  // One device serves both rounds, so the second round also shows that a refused open does not
  // keep the reader from being found again.
  addDevice("kx20", refusingOpen(0xE00002E2));
  for (const auto& platformSays :
       {std::optional<std::string>("the privacy settings' reason"), std::optional<std::string>()}) {
    ::testing::internal::CaptureStderr();
    // The context is passed in directly, so the result does not depend on the privacy settings of
    // the machine that runs the test. Its first member says that the account may use readers, and
    // the second is the platform's reason, if it has one.
    EXPECT_EQ(outcomeOf([&] {
                const Reader reader(findReader({}), false, {true, platformSays});
              }),
              ErrorCode::HidOpenFailed);
    // The status line comes first in both rounds, and the platform's reason follows behind the
    // "kx20: " prefix only when there is one.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "IOHIDDeviceOpen status=0xe00002e2\n" + (platformSays ? "kx20: " + *platformSays + "\n" : ""));
  }
}

TEST_F(ReaderTest, OpensWithoutOptionsAndClosesOnDestruction) {
  VirtualDevice& device = addDevice("kx20");
  ::testing::internal::CaptureStderr();
  {
    const Reader reader(false);
    // This must be an ASSERT, because the next line indexes the first message.
    ASSERT_EQ(device.messages('O').size(), 1u);
    // Options of zero ask for a shared open; a seizing one would shut other programs out of the
    // device.
    EXPECT_EQ(device.messages('O')[0].options(), 0u);
    EXPECT_TRUE(device.messages('C').empty());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KX20 HID input=64 output=64\n");
  // The inner scope has ended the Reader by now, and the waits give the device time to take in the
  // close.
  EXPECT_TRUE(device.waitForMessages('C', 1));
  EXPECT_TRUE(device.waitForOpenConnections(0));
}

// One pair of size lines with the outcome of the open. stderrText is empty for the refused sizes,
// because the line with the sizes is printed only once the input size has been accepted.
struct SizeCase {
  std::string name;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
  std::string inputLine;
  std::string outputLine;
  Outcome outcome;
  std::string stderrText;
};

class InputReportSize : public ReaderTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(InputReportSize, Outcome) {
  const SizeCase& c = GetParam();
  VirtualDevice& device = addDevice("kx20", described(description(c.inputLine, c.outputLine)));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(connecting(), c.outcome);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
  // Opened on every one of these paths, so closed on every one too.
  EXPECT_TRUE(device.waitForMessages('C', 1));
}

// Input sizes from 1 to 4096 are accepted, so 0, -64 and 4097 fall just outside or well below. The
// output size is not judged here: a missing or unreadable one is shown as 0 and a 7 as it stands,
// and the open succeeds. It is refused only when a command is to be sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputReportSize,
    ::testing::Values(SizeCase{"Absent", "", "MaxOutputReportSize=64\n", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"NotANumber", "MaxInputReportSize=big\n", "", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"Zero", "MaxInputReportSize=0\n", "", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"Negative", "MaxInputReportSize=-64\n", "", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"TooLarge", "MaxInputReportSize=4097\n", "", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"One", "MaxInputReportSize=1\n", "MaxOutputReportSize=64\n", returned(),
                               "KX20 HID input=1 output=64\n"},
                      SizeCase{"Largest", "MaxInputReportSize=4096\n", "MaxOutputReportSize=8\n", returned(),
                               "KX20 HID input=4096 output=8\n"},
                      SizeCase{"OutputAbsent", "MaxInputReportSize=64\n", "", returned(),
                               "KX20 HID input=64 output=0\n"},
                      SizeCase{"OutputNotANumber", "MaxInputReportSize=64\n", "MaxOutputReportSize=x\n", returned(),
                               "KX20 HID input=64 output=0\n"},
                      SizeCase{"OutputOutOfRangeShown", "MaxInputReportSize=64\n", "MaxOutputReportSize=7\n",
                               returned(), "KX20 HID input=64 output=7\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kx20::readertest

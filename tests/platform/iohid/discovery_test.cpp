// Finding virtual devices: which sockets become devices, in which order, and
// how long waiting for their descriptions may take.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "hid_test_helpers.h"

namespace kx20::platformtest {
namespace {

using kx20::testsupport::DeviceSetup;
using kx20::testsupport::Greeting;
using kx20::testsupport::kx20Description;
using kx20::testsupport::VirtualDevice;

DeviceSetup describedAs(std::string description) {
  DeviceSetup setup;
  setup.description = std::move(description);
  return setup;
}

DeviceSetup greeting(Greeting kind) {
  DeviceSetup setup;
  setup.greeting = kind;
  return setup;
}

using DiscoveryTest = SimulatedDevicesTest;

// Checks setReturned rather than devices, because devices is empty both for a null set and for a
// set with no members; only the flag tells them apart.
TEST_F(DiscoveryTest, EmptyDirectoryGivesNoSet) { EXPECT_FALSE(copyKx20Devices().setReturned); }

TEST_F(DiscoveryTest, MissingDirectoryGivesNoSet) {
  const kx20::testsupport::ScopedSimDir missing(directory() + "/nowhere");
  EXPECT_FALSE(copyKx20Devices().setReturned);
}

// A device is listening the whole time, so an empty result can only come from the variable. The
// last check expects the fixture's own directory to be in force again once the two inner scopes
// have ended.
TEST_F(DiscoveryTest, UnsetOrEmptyVariableListsNoVirtualDevice) {
  const VirtualDevice device(directory(), "kx20");
  {
    const kx20::testsupport::ScopedSimDir empty("");
    EXPECT_TRUE(copyKx20Devices().devices.empty());
  }
  {
    const kx20::testsupport::ScopedSimDir unset;
    EXPECT_TRUE(copyKx20Devices().devices.empty());
  }
  EXPECT_EQ(copyKx20Devices().devices.size(), 1u);
}

// The devices are created as b, B, a, and their serial numbers hold the expected position. By byte
// value 'B' (0x42) comes before 'a' (0x61) and 'b' (0x62), so the serials read 0, 1, 2. Creation
// order would give 2, 0, 1, and an order that ignores case would start with a, serial 1.
TEST_F(DiscoveryTest, DevicesComeInByteOrderOfSocketNames) {
  const VirtualDevice b(directory(), "b", describedAs(kx20Description() + "SerialNumber=2\n"));
  const VirtualDevice upperB(directory(), "B", describedAs(kx20Description() + "SerialNumber=0\n"));
  const VirtualDevice a(directory(), "a", describedAs(kx20Description() + "SerialNumber=1\n"));
  const Found found = copyKx20Devices();
  // Has to stop the test on failure, since the loop below indexes three elements.
  ASSERT_EQ(found.devices.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(intProperty(found.devices[static_cast<std::size_t>(i)].get(), CFSTR("SerialNumber")), i);
  }
}

TEST_F(DiscoveryTest, OnlyMatchingDescribedSocketsBecomeDevices) {
  const VirtualDevice good(directory(), "good");
  // 57361 is one above the product number 57360 that the matching asks for; the other two values
  // match.
  const VirtualDevice otherProduct(directory(), "other",
                                   describedAs("VendorID=6790\nProductID=57361\nPrimaryUsagePage=65280\n"));
  // 0xE010 is 57360, so only the hexadecimal spelling keeps this device out.
  const VirtualDevice productAsText(directory(), "text",
                                    describedAs("VendorID=6790\nProductID=0xE010\nPrimaryUsagePage=65280\n"));
  const VirtualDevice noUsagePage(directory(), "usage", describedAs("VendorID=6790\nProductID=57360\n"));
  // One line that cannot be parsed rejects the whole description, although the lines before it
  // would match on their own.
  const VirtualDevice malformed(directory(), "malformed", describedAs(kx20Description() + "broken line\n"));
  const VirtualDevice oversized(directory(), "oversized",
                                describedAs(kx20Description() + "Pad=" + std::string(8200, 'x')));
  const VirtualDevice refusing(directory(), "refusing", greeting(Greeting::Refuse));
  const VirtualDevice notASocketName(directory(), "renamed");
  // Renaming leaves the socket bound and listening, so a connection through the new name would
  // still reach the device. The count of zero accepted connections at the end therefore shows that
  // the scan passed over the name without trying it.
  std::filesystem::rename(notASocketName.path(), directory() + "/renamed.sockx");
  // The reverse case: the right ending on a regular file, which nothing can connect to.
  std::ofstream(directory() + "/file.sock") << "not a socket";

  const Found found = copyKx20Devices();
  ASSERT_EQ(found.devices.size(), 1u);
  // The connection is still open because found holds a reference to the device.
  EXPECT_EQ(good.openConnections(), 1u);
  // Every connection to a device that is not listed is closed at once, without a message.
  for (const VirtualDevice* dropped : {&otherProduct, &productAsText, &noUsagePage, &malformed, &oversized}) {
    EXPECT_EQ(dropped->acceptedConnections(), 1u) << dropped->path();
    EXPECT_TRUE(dropped->waitForOpenConnections(0)) << dropped->path();
    EXPECT_TRUE(dropped->messages().empty()) << dropped->path();
  }
  EXPECT_EQ(notASocketName.acceptedConnections(), 0u);
}

TEST_F(DiscoveryTest, SocketPathTooLongForAnAddressIsSkipped) {
  // Pads the directory to 101 bytes: its own size, a slash, and 100 minus that size in d's. With
  // another slash and the 26 bytes of the socket name the full path has 128 bytes, more than the
  // 108 of sun_path on Linux. The temporary directory's path must be shorter than 100 bytes, or
  // the subtraction leaves no valid name.
  const std::string deep = directory() + "/" + std::string(100 - directory().size(), 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  // Bound through a relative path, since the full one does not fit an address.
  const auto workingDirectory = std::filesystem::current_path();
  std::filesystem::current_path(deep);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "kx20-with-a-long-name.sock");
  // A failed socket() needs no check of its own, as bind then fails on the descriptor -1.
  const bool listening =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
  // The working directory belongs to the whole process, so it is put back before the assertion,
  // which could leave the test early.
  std::filesystem::current_path(workingDirectory);
  ASSERT_TRUE(listening);
  const kx20::testsupport::ScopedSimDir deepDirectory(deep);
  EXPECT_FALSE(copyKx20Devices().setReturned);
  ::close(fd);
}

// The good device sorts after one silent socket and before two others, and must be found all the
// same. The lower bound shows that the scan does wait for an answer; the upper one shows that the
// waits overlap, since three in a row of at least 0.95 s each would take 2.85 s.
TEST_F(DiscoveryTest, SilentSocketsShareOneDeadline) {
  const VirtualDevice first(directory(), "first", greeting(Greeting::Silent));
  const VirtualDevice good(directory(), "good");
  const VirtualDevice second(directory(), "second", greeting(Greeting::Silent));
  const VirtualDevice third(directory(), "third", greeting(Greeting::Silent));
  const auto start = std::chrono::steady_clock::now();
  const Found found = copyKx20Devices();
  const double elapsed = secondsSince(start);
  EXPECT_EQ(found.devices.size(), 1u);
  EXPECT_GE(elapsed, 0.95);
  EXPECT_LT(elapsed, 1.8);
  for (const VirtualDevice* silent : {&first, &second, &third}) {
    EXPECT_TRUE(silent->waitForOpenConnections(0)) << silent->path();
  }
}

TEST_F(DiscoveryTest, DevicesNotKeptAreClosedWithoutAMessage) {
  const VirtualDevice one(directory(), "one");
  const VirtualDevice two(directory(), "two");
  {
    // The helper has released its set and manager by the time it returns, so found holds the
    // references that keep both connections open. Leaving the scope drops them.
    const Found found = copyKx20Devices();
    EXPECT_EQ(found.devices.size(), 2u);
    EXPECT_EQ(one.openConnections() + two.openConnections(), 2u);
  }
  EXPECT_TRUE(one.waitForOpenConnections(0));
  EXPECT_TRUE(two.waitForOpenConnections(0));
  EXPECT_TRUE(one.messages().empty());
  EXPECT_TRUE(two.messages().empty());
}

// The helper creates a new manager for each call, so this covers a device that appears between two
// managers.
TEST_F(DiscoveryTest, EachCopyScansAgain) {
  EXPECT_FALSE(copyKx20Devices().setReturned);
  const VirtualDevice device(directory(), "late");
  EXPECT_EQ(copyKx20Devices().devices.size(), 1u);
}

TEST_F(DiscoveryTest, ManagerWithoutMatchingListsNothingAndNullMatchingListsAll) {
  const VirtualDevice kx20(directory(), "kx20");
  // This description has no product or usage page, so the device is listed only when nothing is
  // compared.
  const VirtualDevice other(directory(), "other", describedAs("VendorID=1\n"));
  const auto manager = CFRef<IOHIDManagerRef>::adopt(IOHIDManagerCreate(kCFAllocatorDefault, 0));
  EXPECT_EQ(IOHIDManagerCopyDevices(manager.get()), nullptr);
  IOHIDManagerSetDeviceMatching(manager.get(), nullptr);
  const auto all = CFRef<CFSetRef>::adopt(IOHIDManagerCopyDevices(manager.get()));
  ASSERT_TRUE(all);
  EXPECT_EQ(CFSetGetCount(all.get()), 2);
}

// As a Mac's HID matching: only the keys it compares narrow the set; any
// other key of the dictionary, whatever its value, matches every device. Two
// keys ask only that the device has the property, whatever its value.
struct MatchingCase {
  const char* name;
  const char* key;
  // The type held here matters too: an int becomes a CFNumber and a string a CFString.
  std::variant<int, std::string> value;  // "A" stands for device a's socket
  std::size_t found;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const MatchingCase& c, std::ostream* os) { *os << c.name; }

class HidMatching : public SimulatedDevicesTest, public ::testing::WithParamInterface<MatchingCase> {};

TEST_P(HidMatching, ComparesOnlyTheKeysAMacCompares) {
  const VirtualDevice a(
      directory(), "a",
      describedAs(kx20Description() + "SerialNumber=A1\nLocationID=17\nProduct=KX20 desk\nModelNumber=KX20-A\n"
                                      "HIDDefaultBehavior=yes\n"));
  const VirtualDevice b(directory(), "b", describedAs(kx20Description() + "SerialNumber=B2\nProduct=KX20 desk\n"));
  // Both devices match this dictionary as it stands, so the one key added below decides whether 2,
  // 1 or 0 remain.
  const auto matching = kx20Matching();
  const CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, GetParam().key, kCFStringEncodingUTF8);
  CFTypeRef value = nullptr;
  if (const int* number = std::get_if<int>(&GetParam().value)) {
    value = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, number);
  } else {
    const std::string& text = std::get<std::string>(GetParam().value);
    // The path of a is known only at run time, hence the placeholder in the table.
    value =
        CFStringCreateWithCString(kCFAllocatorDefault, (text == "A" ? a.path() : text).c_str(), kCFStringEncodingUTF8);
  }
  CFDictionarySetValue(matching.get(), key, value);
  CFRelease(value);
  CFRelease(key);
  const auto manager = CFRef<IOHIDManagerRef>::adopt(IOHIDManagerCreate(kCFAllocatorDefault, 0));
  IOHIDManagerSetDeviceMatching(manager.get(), matching.get());
  const auto set = CFRef<CFSetRef>::adopt(IOHIDManagerCopyDevices(manager.get()));
  // A null set counts as 0, because that is what the manager returns when nothing matches.
  EXPECT_EQ(set ? static_cast<std::size_t>(CFSetGetCount(set.get())) : 0u, GetParam().found);
}

// LocationAsText finds nothing because the text "17" does not equal the number 17 of device a.
// DefaultBehaviorOfOne finds a although 0 differs from its "yes", as that key asks only for
// presence. The names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, HidMatching,
    ::testing::Values(
        MatchingCase{"StandInPathNamingNothing", "DevicePath", "/nowhere/kx20.sock", 2},
        MatchingCase{"StandInPathOfOne", "DevicePath", "A", 2},
        MatchingCase{"ProductName", "Product", "another name", 2}, MatchingCase{"UnknownKey", "Colour", 7, 2},
        MatchingCase{"SerialOfOne", "SerialNumber", "A1", 1}, MatchingCase{"SerialOfNone", "SerialNumber", "Z9", 0},
        MatchingCase{"LocationOfOne", "LocationID", 17, 1}, MatchingCase{"LocationAsText", "LocationID", "17", 0},
        MatchingCase{"ComparedKeyNoDeviceHas", "Manufacturer", "maker", 0},
        MatchingCase{"ModelOfOne", "ModelNumber", "KX20-A", 1}, MatchingCase{"ModelOfNone", "ModelNumber", "KX20-B", 0},
        MatchingCase{"DefaultBehaviorOfOne", "HIDDefaultBehavior", 0, 1},
        MatchingCase{"CompatibilityInterfaceOfNone", "HIDCompatibilityInterface", "yes", 0},
        MatchingCase{"GenericKeyNoDeviceHas", "IOPathMatch", "IOService:/", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, PropertiesAreNumbersTextOrAbsent) {
  // 007x begins with digits but is not a number as a whole, so it must stay text. The last line
  // also ends without a newline.
  const VirtualDevice device(directory(), "kx20",
                             describedAs(kx20Description(64, 32) + "Product=KX20 reader\nSerialNumber=007x"));
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  EXPECT_EQ(intProperty(kx20.get(), CFSTR(kIOHIDMaxInputReportSizeKey)), 64);
  EXPECT_EQ(intProperty(kx20.get(), CFSTR(kIOHIDMaxOutputReportSizeKey)), 32);
  for (const CFStringRef key : {CFSTR("Product"), CFSTR("SerialNumber")}) {
    const CFTypeRef text = IOHIDDeviceGetProperty(kx20.get(), key);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(CFGetTypeID(text), CFStringGetTypeID());
  }
  EXPECT_EQ(IOHIDDeviceGetProperty(kx20.get(), CFSTR("LocationID")), nullptr);

  // The device owns its properties: getting one adds no reference for the caller.
  const CFTypeRef size = IOHIDDeviceGetProperty(kx20.get(), CFSTR(kIOHIDMaxInputReportSizeKey));
  EXPECT_EQ(CFGetRetainCount(size), 1);
  long wide = 0;
  // The stored number is expected to be refused under a type other than kCFNumberIntType, the one
  // intProperty reads with.
  EXPECT_FALSE(CFNumberGetValue(static_cast<CFNumberRef>(size), static_cast<CFNumberType>(4), &wide));
}

}  // namespace
}  // namespace kx20::platformtest

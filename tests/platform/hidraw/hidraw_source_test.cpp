/*
 * Builds a temporary sysfs tree and checks what HidrawSource makes of it: which nodes become
 * connections, in what order, and with which properties and device path. A test adds its nodes
 * first and then calls enumerate(), which reads the tree through a new source each time. The
 * device directory is never created, because only its paths are compared and the opens go to the
 * shared FakeSyscalls.
 */
#include "platform/hidraw/hidraw_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fake_syscalls.h"
#include "hid_api/stand_in_keys.h"

namespace kx20::platform {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::FakeSyscalls;

// The reader's descriptor: vendor page 0xFF00, 64-byte input and output reports.
const Bytes kReaderDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0x15, 0x00, 0x26,
                                 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x09, 0x03, 0x15, 0x00,
                                 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02, 0xC0};
// A keyboard-like descriptor with report ID 1: ID byte and 7 bytes in, ID byte and 5 bits out.
const Bytes kKeyboardDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95,
                                   0x07, 0x81, 0x02, 0x75, 0x01, 0x95, 0x05, 0x91, 0x02, 0xC0};
// HID_ID holds bus, vendor and product in hexadecimal, so this node is on bus 0003 (USB) with
// vendor 0x1A86 and product 0xE010.
const std::string kReaderUevent =
    "DRIVER=hid-generic\nHID_ID=0003:00001A86:0000E010\nHID_NAME=KX20 Reader\nHID_PHYS=usb-0000:00:14.0-1/input0\n"
    "HID_UNIQ=\nMODALIAS=hid:b0003g0001v00001A86p0000E010\n";

// A sysfs tree laid out like the kernel's: class entries link to the device's hidraw directory.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a modifiable
    // string and root is taken from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "kx20-hidraw-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "sys" / "class" / "hidraw");
  }

  void TearDown() override {
    std::error_code ignored;
    // With an error_code the removal does not throw out of the teardown. Links are removed
    // themselves and not followed.
    fs::remove_all(root, ignored);
  }

  // Returns the HID device directory, where uevent and report_descriptor live. The USB
  // device is usbDevice (bus 1 on port 1 and on: 1-1, 1-2.3 ...), or one of its own per node.
  fs::path addNode(const std::string& name, const std::string& uevent, const std::optional<Bytes>& descriptor,
                   std::string usbDevice = "") {
    // Nodes without a given USB device get ports 1, 2, 3 and so on in the order they are added,
    // which fixes their expected locations. They need separate devices because the HID directory
    // below has the same name for each node.
    if (usbDevice.empty()) {
      usbDevice = "1-" + std::to_string(++ports);
    }
    // The HID directory name stays the same whatever the uevent text says. A node added with
    // another HID_ID therefore shows that the identity is read from uevent, not from the path.
    const auto hidDevice = root / "sys" / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / usbDevice /
                           (usbDevice + ":1.0") / "0003:1A86:E010.0001";
    const auto nodeDir = hidDevice / "hidraw" / name;
    fs::create_directories(nodeDir);
    // The link target is resolved from nodeDir, so two levels up from hidraw/<name> is the HID
    // device directory.
    fs::create_directory_symlink("../..", nodeDir / "device");
    fs::create_directory_symlink(nodeDir, root / "sys" / "class" / "hidraw" / name);
    std::ofstream(hidDevice / "uevent") << uevent;
    // With no descriptor the file is absent altogether, which is not the same as an empty file.
    if (descriptor) {
      std::ofstream(hidDevice / "report_descriptor", std::ios::binary)
          .write(reinterpret_cast<const char*>(descriptor->data()), static_cast<std::streamsize>(descriptor->size()));
    }
    return hidDevice;
  }

  std::vector<std::unique_ptr<DeviceConnection>> enumerate() {
    // The source is a temporary, gone before the caller uses the connections, so they must work
    // without it.
    return HidrawSource(root / "sys", root / "dev", syscalls).enumerate();
  }

  // What every node of addNode has: where it is reached, on which port.
  Properties placeOf(const std::string& name, std::int32_t location) const {
    return {{kx20DevicePathKey, (root / "dev" / name).string()}, {kIOHIDLocationIDKey, location}};
  }

  fs::path root;
  std::shared_ptr<FakeSyscalls> syscalls = std::make_shared<FakeSyscalls>();
  int ports = 0;
};

// insert() keeps an entry that is already there, so for a key in both sets the value from
// `properties` stays.
Properties with(Properties properties, const Properties& more) {
  properties.insert(more.begin(), more.end());
  return properties;
}

TEST_F(FakeSysfs, ListsEveryHidNodeWithItsDescriptorProperties) {
  addNode("hidraw0", kReaderUevent, kReaderDescriptor);
  addNode("hidraw1", "HID_ID=0003:0000046D:0000C31C\nHID_NAME=Some Keyboard\nHID_UNIQ=ABC123\n", kKeyboardDescriptor);
  addNode("hidraw2", "HID_ID=0005:00001A86:0000E010\n", kReaderDescriptor);  // the same identity over Bluetooth

  const auto devices = enumerate();
  ASSERT_EQ(devices.size(), 3u);
  // The location 0x01100000 is bus 1 in the top byte and port 1 in the hexadecimal digit after it.
  // This descriptor has no report ID, so the sizes are the plain 64 bytes.
  EXPECT_EQ(devices[0]->properties(), with(placeOf("hidraw0", 0x01100000), {{kIOHIDVendorIDKey, 0x1A86},
                                                                            {kIOHIDProductIDKey, 0xE010},
                                                                            {kIOHIDPrimaryUsagePageKey, 0xFF00},
                                                                            {kIOHIDMaxInputReportSizeKey, 64},
                                                                            {kIOHIDMaxOutputReportSizeKey, 64},
                                                                            {"Product", std::string("KX20 Reader")}}));
  // The sizes count the ID byte: 1 + 7 gives 8 for input, and 5 bits round up to one byte, which
  // gives 2 for output. HID_NAME and HID_UNIQ become Product and SerialNumber.
  EXPECT_EQ(devices[1]->properties(), with(placeOf("hidraw1", 0x01200000), {{kIOHIDVendorIDKey, 0x046D},
                                                                            {kIOHIDProductIDKey, 0xC31C},
                                                                            {kIOHIDPrimaryUsagePageKey, 0x01},
                                                                            {kIOHIDMaxInputReportSizeKey, 8},
                                                                            {kIOHIDMaxOutputReportSizeKey, 2},
                                                                            {"Product", std::string("Some Keyboard")},
                                                                            {"SerialNumber", std::string("ABC123")}}));
  // The bus number in HID_ID neither excludes the node nor shows in its properties. Without a
  // HID_NAME line there is no Product entry.
  EXPECT_EQ(devices[2]->properties(), with(placeOf("hidraw2", 0x01300000), {{kIOHIDVendorIDKey, 0x1A86},
                                                                            {kIOHIDProductIDKey, 0xE010},
                                                                            {kIOHIDPrimaryUsagePageKey, 0xFF00},
                                                                            {kIOHIDMaxInputReportSizeKey, 64},
                                                                            {kIOHIDMaxOutputReportSizeKey, 64}}));
  EXPECT_TRUE(syscalls->opens.empty());  // listing opens nothing
}

TEST_F(FakeSysfs, OpensTheMatchingDeviceNodeAndNumbersReportsAsTheDescriptorSays) {
  addNode("hidraw0", kReaderUevent, kReaderDescriptor);
  addNode("hidraw7", "HID_ID=0003:0000046D:0000C31C\n", kKeyboardDescriptor);
  auto devices = enumerate();
  ASSERT_EQ(devices.size(), 2u);
  for (auto& device : devices) {
    ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
    // The same two bytes go to both devices. For the keyboard the leading 0x01 is also its report
    // ID.
    const Bytes report = {0x01, 0x02};
    ASSERT_EQ(device->setReport(kIOHIDReportTypeOutput, 0, report.data(), 2), kIOReturnSuccess);
  }
  ASSERT_EQ(syscalls->opens.size(), 2u);
  EXPECT_EQ(syscalls->opens[0].path, (root / "dev" / "hidraw0").string());
  EXPECT_EQ(syscalls->opens[1].path, (root / "dev" / "hidraw7").string());
  // The reader's descriptor declares no report ID, so its write gains a leading zero. The
  // keyboard's does, so its bytes go out as given.
  EXPECT_EQ(syscalls->writes, (std::vector<Bytes>{{0x00, 0x01, 0x02}, {0x01, 0x02}}));
}

TEST_F(FakeSysfs, DescriptorThatCannotBeUsedLeavesTheIdentityAndWhereItIs) {
  addNode("hidraw0", kReaderUevent, std::nullopt);                                              // missing
  // A directory in the file's place cannot be read as a file by any user, whereas removed
  // permissions would not stop root.
  fs::create_directory(addNode("hidraw1", kReaderUevent, std::nullopt) / "report_descriptor");  // unreadable
  // The bytes set a usage page and then end a collection that was never begun. The usage page is
  // not kept from such a descriptor.
  addNode("hidraw2", kReaderUevent, Bytes{0x06, 0x00, 0xFF, 0xC0});                             // malformed
  addNode("hidraw3", kReaderUevent, Bytes(4097, 0x00));  // longer than the kernel gives

  const auto devices = enumerate();
  ASSERT_EQ(devices.size(), 4u);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string name = "hidraw" + std::to_string(i);
    // The comparison is exact, so the usage page and the report sizes must be missing, not zero.
    // For i = 1 the location is 0x01000000 | 2 << 20, which is 0x01200000.
    EXPECT_EQ(
        devices[i]->properties(),
        with(placeOf(name, static_cast<std::int32_t>(0x01000000 | (i + 1) << 20)),
             {{kIOHIDVendorIDKey, 0x1A86}, {kIOHIDProductIDKey, 0xE010}, {"Product", std::string("KX20 Reader")}}));
  }
}

// The location is written as macOS writes one: the bus, then a digit per port.
TEST_F(FakeSysfs, TheUsbLocationComesFromThePortsOnTheWay) {
  struct Case {
    const char* usbDevice;
    std::optional<std::int32_t> location;
  };
  // For 3-2.4 the bus gives 0x03000000, port 2 adds 0x00200000 and port 4 adds 0x00040000. Port 16
  // does not fit one hexadecimal digit, so that device gets no location rather than a wrong one.
  const Case cases[] = {{"1-1", 0x01100000},    {"3-2.4", 0x03240000}, {"1-1.2.3.4.5", 0x01123450},
                        {"1-16", std::nullopt}, {"x-1", std::nullopt}, {"1-", std::nullopt}};
  int n = 0;
  for (const Case& c : cases) {
    addNode("hidraw" + std::to_string(n++), kReaderUevent, kReaderDescriptor, c.usbDevice);
  }
  const auto devices = enumerate();
  // A device path that yields no location must not drop the node, so each case is still listed.
  ASSERT_EQ(devices.size(), std::size(cases));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& properties = devices[i]->properties();
    const auto found = properties.find(kIOHIDLocationIDKey);
    EXPECT_EQ(found == properties.end() ? std::nullopt : std::optional(std::get<std::int32_t>(found->second)),
              cases[i].location)
        << cases[i].usbDevice;
  }
}

TEST_F(FakeSysfs, SkipsNodesWithoutHidIdentityAndSortsByNumber) {
  // The higher number is added first, and it would also come first if names were compared as text.
  // Only an order by number puts hidraw2 ahead.
  addNode("hidraw10", "HID_ID=0003:00000001:00000010\n", kReaderDescriptor);
  addNode("hidraw2", "HID_ID=0003:00000001:00000002\n", kReaderDescriptor);
  addNode("hidraw3", "HID_NAME=no identity\n", kReaderDescriptor);
  // The next entries fail in different ways: a vendor that is not hexadecimal, a product that is
  // missing, and a node name without a number.
  addNode("hidraw4", "HID_ID=0003:zz:00000002\n", kReaderDescriptor);
  addNode("hidraw5", "HID_ID=0003:00000001\n", kReaderDescriptor);
  addNode("hidrawx", "HID_ID=0003:00000001:00000003\n", kReaderDescriptor);
  fs::create_directories(root / "sys" / "class" / "hidraw" / "hidraw6");  // no device link at all

  const auto devices = enumerate();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(std::get<std::int32_t>(devices[0]->properties().at(kIOHIDProductIDKey)), 2);
  EXPECT_EQ(std::get<std::int32_t>(devices[1]->properties().at(kIOHIDProductIDKey)), 0x10);
}

TEST_F(FakeSysfs, NoHidrawClassMeansNoDevices) {
  // Without the class directory the source has to return an empty list instead of throwing.
  fs::remove_all(root / "sys");
  EXPECT_TRUE(enumerate().empty());
}

}  // namespace
}  // namespace kx20::platform

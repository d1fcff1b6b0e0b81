// kx20-list over virtual devices: every device of the reader's USB identity,
// the value that selects it, and whether this account may open it; nothing
// but an open and a close reaches a device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/action.h"
#include "support/child_process.h"
#include "support/request_lines.h"
#include "support/temp_dir.h"
#include "support/tool_runner.h"
#include "support/virtual_device.h"

namespace {

using kx20::testsupport::DeviceAnswer;
using kx20::testsupport::DeviceSetup;
using kx20::testsupport::kx20Description;
using kx20::testsupport::RunResult;
using kx20::testsupport::VirtualDevice;

// kx20-list run over the virtual devices in the folder.
RunResult listIn(const std::string& folder) {
  return kx20::testsupport::runProgram({KX20_LIST_PATH}, "",
                                       kx20::testsupport::RunOptions().setEnv("KX20_SIM_DIR=" + folder));
}

DeviceSetup described(const std::string& description, DeviceAnswer open = {}) {
  DeviceSetup setup;
  setup.description = description;
  setup.openAnswer = open;
  return setup;
}

TEST(ListTool, ListsEachDeviceOfTheReadersIdentityWithItsSelectionAndAccess) {
  const kx20::testsupport::TempDir dir;
  const std::string folder = std::filesystem::weakly_canonical(dir.path()).string();
  VirtualDevice a(dir.path(), "a", described(kx20Description() + "SerialNumber=A1\nProduct=KX20 \"desk\"\n"));
  VirtualDevice b(dir.path(), "b", described(kx20Description() + "SerialNumber=A1\n"));
  VirtualDevice busy(dir.path(), "c",
                     described(kx20Description() + "SerialNumber=C3\n", DeviceAnswer::withStatus(0xE00002C5)));
  VirtualDevice lookAlike(dir.path(), "d", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=1\n"));
  VirtualDevice stranger(dir.path(), "e", described("VendorID=6790\nProductID=57361\nPrimaryUsagePage=65280\n"));

  const RunResult run = listIn(dir.path());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  // A serial two devices share selects neither: their paths do.
  EXPECT_EQ(
      run.out,
      "{\"ok\":true,\"platform\":\"linux\",\"readers\":["
      "{\"serial\":\"A1\",\"path\":\"" +
          folder + "/a.sock\",\"product\":\"KX20 \\\"desk\\\"\",\"select\":\"" + folder +
          "/a.sock\",\"reader\":true,\"access\":true},"
          "{\"serial\":\"A1\",\"path\":\"" +
          folder + "/b.sock\",\"product\":null,\"select\":\"" + folder +
          "/b.sock\",\"reader\":true,\"access\":true},"
          "{\"serial\":\"C3\",\"path\":\"" +
          folder +
          "/c.sock\",\"product\":null,\"select\":\"C3\","
          "\"reader\":true,\"access\":false,\"why\":\"another program has taken the reader for itself (it opened it "
          "to seize it): quit that program, or have it let the reader go (ioreg -lw0 -r -c IOHIDLibUserClient | "
          "grep IOUserClientCreator names each program that has a HID device open), then run again "
          "(IOHIDDeviceOpen status=0xe00002c5)\"},"
          "{\"serial\":null,\"path\":\"" +
          folder + "/d.sock\",\"product\":null,\"select\":\"" + folder +
          "/d.sock\",\"reader\":false,\"access\":true,"
          "\"why\":\"its usage page 0x0001 is not a KX20's (0xff00)\"}]}\n");
  for (const VirtualDevice* device : {&a, &b, &busy, &lookAlike}) {
    for (const auto& message : device->messages()) {
      EXPECT_TRUE(message.kind == 'O' || message.kind == 'C') << "a record of kind '" << message.kind << "'";
    }
  }
  EXPECT_TRUE(stranger.messages().empty());
  // The one seized elsewhere is left open by its refused open, as on a Mac: it is closed too.
  EXPECT_TRUE(busy.waitForMessages('C', 1));
}

// Each "select" of the line, in order.
std::vector<std::string> selections(const std::string& line) {
  std::vector<std::string> found;
  const std::string key = "\"select\":\"";
  for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at)) {
    at += key.size();
    found.push_back(line.substr(at, line.find('"', at) - at));
  }
  return found;
}

// A hidraw number may change at every replug, a location stays: a reader that
// its serial does not name alone is selected by its location, where it has one.
TEST(ListTool, AReaderItsSerialDoesNotNameAloneIsSelectedByItsLocation) {
  const kx20::testsupport::TempDir dir;
  const std::string folder = std::filesystem::weakly_canonical(dir.path()).string();
  const std::string atA = "LocationID=17825792\n";  // 0x01100000
  VirtualDevice a(dir.path(), "a", described(kx20Description() + "SerialNumber=SAME\n" + atA));
  VirtualDevice b(dir.path(), "b", described(kx20Description() + "SerialNumber=SAME\nLocationID=18874368\n"));
  VirtualDevice c(dir.path(), "c", described(kx20Description() + "LocationID=19922944\n"));
  VirtualDevice d(dir.path(), "d", described(kx20Description() + "SerialNumber=SAME\n"));
  // A look-alike at a's place (another interface of its USB device, say) with
  // f's serial: KX20_READER counts only readers, so neither value is e's alone
  // and neither is kept from a or f.
  VirtualDevice e(dir.path(), "e",
                  described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=1\nSerialNumber=E5\n" + atA));
  VirtualDevice f(dir.path(), "f", described(kx20Description() + "SerialNumber=E5\nLocationID=20971520\n"));
  const RunResult run = listIn(dir.path());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(selections(run.out),
            (std::vector<std::string>{"location:0x01100000", "location:0x01200000", "location:0x01300000",
                                      folder + "/d.sock", folder + "/e.sock", "E5"}))
      << run.out;
}

// A device this account may not open: the "why" gives the system's reason and
// the fix, as kx20's own line does. A virtual device has no system to refuse
// it; this one carries the reason the hidraw source would give.
TEST(ListTool, AReaderThisAccountMayNotOpenNamesTheFixAsKx20Does) {
  const kx20::testsupport::TempDir dir;
  VirtualDevice denied(dir.path(), "a",
                       described(kx20Description() + "SerialNumber=A1\nOpenError=Permission denied\n",
                                 DeviceAnswer::withStatus(0xE00002E2)));
  const RunResult listed = listIn(dir.path());
  const std::string hint = "; see \"Access to the reader\" in the README";
  EXPECT_NE(listed.out.find(",\"access\":false,\"why\":\"Permission denied (IOHIDDeviceOpen status=0xe00002e2); see "
                            "\\\"Access to the reader\\\" in the README\"}"),
            std::string::npos)
      << listed.out;
  const RunResult run =
      kx20::testsupport::runTool(kx20::testsupport::requestLine(kx20::Action::Identify) + "\n",
                                 kx20::testsupport::RunOptions().setEnv("KX20_SIM_DIR=" + dir.path()));
  EXPECT_NE(run.err.find(": Permission denied" + hint + "\n"), std::string::npos) << run.err;
}

// KX20_READER reads a value by how it begins, the location's prefix in any
// letter case: a serial that reads as another form cannot select its device.
TEST(ListTool, ASerialThatReadsAsAnotherFormIsNotTheSelection) {
  const kx20::testsupport::TempDir dir;
  const std::string folder = std::filesystem::weakly_canonical(dir.path()).string();
  VirtualDevice a(dir.path(), "a", described(kx20Description() + "SerialNumber=LOCATION:1\n"));
  VirtualDevice b(dir.path(), "b", described(kx20Description() + "SerialNumber=/dev/hidraw0\n"));
  const RunResult run = listIn(dir.path());
  EXPECT_EQ(run.out,
            "{\"ok\":true,\"platform\":\"linux\",\"readers\":["
            "{\"serial\":\"LOCATION:1\",\"path\":\"" +
                folder + "/a.sock\",\"product\":null,\"select\":\"" + folder +
                "/a.sock\",\"reader\":true,\"access\":true},"
                "{\"serial\":\"/dev/hidraw0\",\"path\":\"" +
                folder + "/b.sock\",\"product\":null,\"select\":\"" + folder +
                "/b.sock\",\"reader\":true,\"access\":true}]}\n");
}

const std::string kEmptyList = "{\"ok\":true,\"platform\":\"linux\",\"readers\":[]}\n";
const std::string kStartASimulator =
    "; start a simulator (kx20-sim prints the KX20_SIM_DIR=... to give), or unset KX20_SIM_DIR to use real readers\n";

// A list without a reader says why on standard error, as a run of kx20 that
// finds none does: what the folder holds, or each device seen and why it is none.
TEST(ListTool, AListWithoutAReaderSaysWhyOnStandardError) {
  const kx20::testsupport::TempDir dir;
  const RunResult empty = listIn(dir.path());
  EXPECT_EQ(empty.out, kEmptyList);
  EXPECT_EQ(empty.exitStatus, 0);
  EXPECT_EQ(empty.err, "kx20-list: no reader in KX20_SIM_DIR=" + dir.path() +
                           ": it holds no simulator's socket (NAME.sock)" + kStartASimulator);

  const std::string gone = dir.path() + "/gone";
  EXPECT_EQ(listIn(gone).err,
            "kx20-list: no reader in KX20_SIM_DIR=" + gone + ": the folder does not exist" + kStartASimulator);

  const std::string folder = std::filesystem::weakly_canonical(dir.path()).string();
  VirtualDevice keyboard(dir.path(), "k", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=1\n"));
  VirtualDevice other(dir.path(), "o", described("VendorID=6790\nProductID=57361\nPrimaryUsagePage=65280\n"));
  const RunResult lookAlikes = listIn(dir.path());
  EXPECT_EQ(lookAlikes.exitStatus, 0);
  EXPECT_NE(lookAlikes.out.find("\"reader\":false"), std::string::npos) << lookAlikes.out;
  EXPECT_EQ(lookAlikes.err, "kx20-list: not taken: " + folder +
                                "/k.sock (no serial): its usage page 0x0001 is not a KX20's (0xff00)\n"
                                "kx20-list: not taken: " +
                                folder + "/o.sock (no serial): its product id 0xe011 is not a KX20's (0xe010)\n");
}

TEST(ListTool, TakesHelpAndVersionAloneAndRefusesAnyOtherArgument) {
  for (const char* option : {"--help", "-h"}) {
    const RunResult help = kx20::testsupport::runProgram({KX20_LIST_PATH, option}, "");
    EXPECT_EQ(help.exitStatus, 0) << option;
    EXPECT_EQ(help.out.rfind("usage: kx20-list [--help | --version]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
  }
  for (const char* option : {"--version", "-V"}) {
    const RunResult version = kx20::testsupport::runProgram({KX20_LIST_PATH, option}, "");
    EXPECT_EQ(version.exitStatus, 0) << option;
    EXPECT_EQ(version.out.rfind("kx20-list ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;
  }
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"--bogus"}, {"list"}, {"--help", "--version"}, {"-hV"}, {""}}) {
    std::vector<std::string> argv{KX20_LIST_PATH};
    argv.insert(argv.end(), refused.begin(), refused.end());
    const RunResult run = kx20::testsupport::runProgram(argv, "");
    EXPECT_EQ(run.exitStatus, 2) << refused.front();
    EXPECT_EQ(run.out, "") << refused.front();
    EXPECT_EQ(
        run.err,
        "kx20-list: it takes no argument but --help or --version, alone; usage: kx20-list [--help | --version]\n");
  }
}

}  // namespace

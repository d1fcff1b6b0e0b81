// The simulator on its own: its command line, its socket's life, and the
// records it plays as a virtual device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/process_state.h"
#include "support/simulator.h"
#include "support/temp_dir.h"
#include "transport/frame_codec.h"
#include "virtual_host.h"

namespace kx20::e2e {
namespace {

using testsupport::Child;
using testsupport::exists;
using testsupport::RunResult;
using testsupport::Simulator;
using testsupport::simulatorCommand;
using testsupport::TempDir;

constexpr std::uint8_t kIdentify = 0x10;
constexpr std::uint8_t kFastRead = 0x07;
constexpr std::uint8_t kWriteEpc = 0x04;

// The whole frame of an identify reply. Bytes 2 and 3 count the bytes after them (0x000D = 13 of
// the 17), byte 5 is the command code, byte 6 the status, and the nine identity bytes follow. The
// last byte brings the sum of the frame to a multiple of 256, here 0x400.
const ByteVector kDefaultIdentityReply{0x43, 0x54, 0x00, 0x0D, 0x00, 0x10, 0x01, 0x00, 0x0F,
                                       0xA0, 0x01, 0x02, 0x03, 0x0B, 0xC0, 0xFF, 0xCC};

// ---- command line ----

struct BadOptions {
  const char* name;
  std::vector<std::string> args;
};

// GoogleTest finds this by its name and signature; without it a failure would show the parameter
// as raw bytes.
void PrintTo(const BadOptions& c, std::ostream* os) { *os << c.name; }

class SimBadOptions : public ::testing::TestWithParam<BadOptions> {};

TEST_P(SimBadOptions, ExitWithStatusTwoAndOneLine) {
  const RunResult run =
      testsupport::runProgram(simulatorCommand(GetParam().args), "", testsupport::RunOptions().timeout(5s));
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("kx20-sim: ", 0), 0u) << run.err;
  // The first newline must also be the last character, so the message is one complete line. An
  // empty message would pass here, as size() - 1 wraps to npos, but the prefix check above fails
  // on it.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// A row breaks one rule, so that its refusal has one cause. The short identity has 16 digits
// instead of 18, while the other has 18 and ends in a G, which tests length and digits apart. The
// long EPC is 128 digits, still a multiple of 4, so it fails on its length and not on its form.
INSTANTIATE_TEST_SUITE_P(
    Table, SimBadOptions,
    ::testing::Values(BadOptions{"UnknownOption", {"--bogus"}}, BadOptions{"UnknownShortOption", {"-x"}},
                      BadOptions{"Positional", {"extra"}}, BadOptions{"MissingValue", {"--power"}},
                      BadOptions{"PowerTooHigh", {"--power", "256"}}, BadOptions{"ModeNotANumber", {"--mode", "x"}},
                      BadOptions{"LatencyNegative", {"--latency", "-1"}},
                      BadOptions{"ReportTooSmall", {"--report-size", "7"}},
                      BadOptions{"ReportTooLarge", {"--report-size", "4097"}},
                      BadOptions{"IdentityShort", {"--identity", "0A0B0C0D0E0F1011"}},
                      BadOptions{"IdentityNotHex", {"--identity", "0A0B0C0D0E0F10111G"}},
                      BadOptions{"EpcOddBytes", {"--epc", "3000AB"}},
                      BadOptions{"EpcTooLong", {"--epc", std::string(128, 'A')}},
                      BadOptions{"EpcAndNoTag", {"--epc", "3000ABCD", "--no-tag"}},
                      BadOptions{"NameWithSlash", {"--name", "a/b"}}, BadOptions{"DirIsAFile", {"--dir", "/dev/null"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimCommandLine, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    // The timeout ends a run in which the option was not taken as final and the simulator went on
    // to serve.
    const RunResult help =
        testsupport::runProgram(simulatorCommand({option}), "", testsupport::RunOptions().timeout(5s));
    EXPECT_EQ(help.exitStatus, 0) << option;
    EXPECT_EQ(help.out.rfind("usage: kx20-sim ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--report-size N"), std::string::npos);
    EXPECT_EQ(help.err, "");
  }
  for (const char* option : {"--version", "-V"}) {
    const RunResult version =
        testsupport::runProgram(simulatorCommand({option}), "", testsupport::RunOptions().timeout(5s));
    EXPECT_EQ(version.exitStatus, 0) << option;
    EXPECT_EQ(version.out.rfind("kx20-sim ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);
  }
}

// ---- the socket's life ----

TEST(SimSocket, RefusesAPathInUseAndLeavesTheOwnerServing) {
  // The second simulator gets the same folder and the same default socket name, so both want one
  // path. Opening the device afterwards shows that the refused one neither removed nor replaced
  // the owner's socket.
  Simulator owner;
  const RunResult second =
      testsupport::runProgram(simulatorCommand({"--dir", owner.dir()}), "", testsupport::RunOptions().timeout(5s));
  EXPECT_EQ(second.exitStatus, 2);
  EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
  VirtualHost host(owner.dir() + "/kx20.sock");
  EXPECT_EQ(host.open(), 0u);
}

// A socket's path holds 107 bytes: a --dir that would make a longer one is
// refused before anything is made, saying the limit; one byte less serves.
TEST(SimSocket, RefusesADirWhoseSocketPathWouldNotFitAndSaysTheLimit) {
  TempDir temp;
  const std::string leaf = "/kx20.sock";
  const auto dirOf = [&](std::size_t socketPathBytes) {
    // Fills the folder name so that folder and leaf together have the length asked for. With a
    // temporary path of 20 bytes and 108 asked for, 108 - 20 - 1 - 10 = 77 letters are added. The
    // subtraction is unsigned, so the temporary path must be at most 96 bytes long for the
    // 107-byte case.
    return temp.path() + "/" + std::string(socketPathBytes - temp.path().size() - 1 - leaf.size(), 'd');
  };
  const std::string tooLong = dirOf(108);
  const RunResult refused =
      testsupport::runProgram(simulatorCommand({"--dir", tooLong}), "", testsupport::RunOptions().timeout(5s));
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.err, "kx20-sim: the socket path " + tooLong + leaf +
                             " is 108 bytes long, but a socket's path holds at most 107: give --dir a shorter folder "
                             "(or --name a shorter name)\n");
  EXPECT_FALSE(exists(tooLong));
  Child fits(simulatorCommand({"--dir", dirOf(107)}), temp.path() + "/sim.log");
  EXPECT_EQ(fits.readLine(), "KX20_SIM_DIR=" + dirOf(107));
  EXPECT_EQ(fits.signalAndWait(SIGTERM), 0);
}

TEST(SimSocket, ReplacesAStaleSocketAndRemovesItsOwnAtExit) {
  TempDir temp;
  const std::string dir = temp.path() + "/devices";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string path = dir + "/reader.sock";
  {
    // Binding creates the socket's file and closing the descriptor does not remove it, which
    // leaves what a killed simulator would leave. Unlike a path in use, this one must not stop a
    // new simulator from starting.
    const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);  // the file stays behind, nobody listens
  }
  Child sim(simulatorCommand({"--dir=" + dir, "--name=reader"}), temp.path() + "/sim.log");
  ASSERT_EQ(sim.readLine(), "KX20_SIM_DIR=" + dir);
  {
    VirtualHost host(path);
    EXPECT_EQ(host.open(), 0u);
  }
  EXPECT_EQ(sim.signalAndWait(SIGINT), 0);
  EXPECT_FALSE(exists(path));
  // The folder was there before the simulator started, so it stays when the socket goes.
  EXPECT_TRUE(exists(dir));
}

TEST(SimSocket, DefaultDirectoryIsPrivateAndGoneAfterQuit) {
  TempDir temp;
  Child sim(simulatorCommand({}), temp.path() + "/sim.log");
  const auto line = sim.readLine();
  // The line is tested for presence before it is dereferenced, and this must be an ASSERT: the
  // substr below relies on the prefix being there.
  ASSERT_TRUE(line && line->rfind("KX20_SIM_DIR=", 0) == 0) << line.value_or("");
  const std::string dir = line->substr(std::strlen("KX20_SIM_DIR="));
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(exists(dir + "/kx20.sock"));
  // The tool keeps the notes of its write journal beside the socket; they go too.
  std::ofstream(dir + "/000FA00102030BC0FF.journal") << "a note\n";
  sim.writeLine("quit");
  // The answer to quit comes before the exit, so a host that waits for one line per command is not
  // left without it.
  EXPECT_EQ(sim.readLine(), "ok");
  EXPECT_EQ(sim.waitExit(), 0);
  EXPECT_FALSE(exists(dir));
}

TEST(SimSocket, CreatesAMissingDirectoryAndKeepsServingAfterEndOfInput) {
  Simulator sim;
  struct stat info {};
  ASSERT_EQ(::stat(sim.dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // End of input is not a quit: a simulator started without a console must keep its socket open.
  // The identify exchange after it proves that the device still answers, and a signal then ends
  // the run.
  sim.process().closeInput();
  VirtualHost host(sim.dir() + "/kx20.sock");
  EXPECT_EQ(host.open(), 0u);
  host.sendCommand(kIdentify);
  EXPECT_EQ(host.replyTo(kIdentify), kDefaultIdentityReply);
  EXPECT_EQ(sim.stop(), 0);
  // A folder named with --dir stays even when the simulator made it; the default folder is removed
  // at exit.
  EXPECT_TRUE(exists(sim.dir()));
}

// ---- records ----

TEST(SimRecords, DescribesAKx20AndCarriesEachReplyInOneReport) {
  Simulator sim;
  VirtualHost host(sim.dir() + "/kx20.sock");
  const std::string keys =
      "VendorID=6790\nProductID=57360\nPrimaryUsagePage=65280\nMaxInputReportSize=64\nMaxOutputReportSize=64\n";
  // Compares the start of the description, so further keys may follow these, but their order is
  // fixed.
  EXPECT_EQ(host.description().substr(0, keys.size()), keys);
  EXPECT_EQ(host.open(), 0u);
  host.sendCommand(kIdentify);
  const auto reports = host.inputReports();
  ASSERT_EQ(reports.size(), 1u);
  ByteVector expected = carryInReport(kDefaultIdentityReply, 64);
  EXPECT_EQ(reports[0], expected);
}

TEST(SimRecords, SmallReportsCarryReportSizeLessOneBytes) {
  Simulator sim({"--report-size", "8"});
  VirtualHost host(sim.dir() + "/kx20.sock");
  EXPECT_NE(host.description().find("MaxInputReportSize=8\nMaxOutputReportSize=8\n"), std::string::npos);
  host.open();
  host.sendCommand(kIdentify, {}, 8);
  const auto reports = host.inputReports();
  // A report's first byte counts the frame bytes it carries, which leaves 7 of 8 for data. The 17
  // bytes of the reply therefore go out as 7 + 7 + 3, and the last report is filled up with zeros.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0][0], 7);
  EXPECT_EQ(reports[1][0], 7);
  EXPECT_EQ(reports[2], (ByteVector{3, 0xC0, 0xFF, 0xCC, 0, 0, 0, 0}));
}

TEST(SimRecords, SplitAndGarbageStillReassemble) {
  Simulator sim;
  VirtualHost host(sim.dir() + "/kx20.sock");
  host.open();
  ASSERT_EQ(sim.command("fault identify split"), "ok");
  host.sendCommand(kIdentify);
  const auto split = host.inputReports();
  // The split fault sends one frame byte per report, so 17 reports are due. The size must hold
  // before the loop, which uses the same index in the reply.
  ASSERT_EQ(split.size(), kDefaultIdentityReply.size());
  for (std::size_t i = 0; i < split.size(); ++i) {
    EXPECT_EQ(split[i][0], 1);
    EXPECT_EQ(split[i][1], kDefaultIdentityReply[i]);
  }
  ASSERT_EQ(sim.command("fault identify garbage"), "ok");
  host.sendCommand(kIdentify);
  EXPECT_EQ(host.replyTo(kIdentify), kDefaultIdentityReply);
}

TEST(SimRecords, LatencyDelaysRepliesButNotStatusAnswers) {
  // Far longer than a loaded machine may hold up an answer sent at once, so that one held for it shows.
  Simulator sim({"--latency", "1000"});
  VirtualHost host(sim.dir() + "/kx20.sock");
  host.open();
  const auto start = std::chrono::steady_clock::now();
  const ByteVector frame = buildFrame(kIdentify, {});
  // Sends the report directly, since the time of its status answer is what is measured. The clock
  // starts before the send, so the reply cannot be seen less than the full latency after it.
  EXPECT_EQ(host.setReport(carryInReport(frame, 64)), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(host.replyTo(kIdentify, 5s), kDefaultIdentityReply);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST(SimRecords, DropBreaksTheConnectionOnlyAndChangesNothing) {
  Simulator sim({"--epc", "3000ABCD"});
  ASSERT_EQ(sim.command("fault writeepc drop"), "ok");
  {
    VirtualHost host(sim.dir() + "/kx20.sock");
    host.open();
    // The first payload byte counts words of two bytes, here 2 for the EPC 12345678. Had the write
    // been carried out, the read below would return that EPC instead of 3000ABCD.
    const ByteVector frame = buildFrame(kWriteEpc, {0x02, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
    // The connection breaks before the report's status comes, so there is no value at all, not an
    // error code.
    EXPECT_EQ(host.setReport(carryInReport(frame, 64)), std::nullopt);
  }
  VirtualHost again(sim.dir() + "/kx20.sock");
  again.open();
  again.sendCommand(kFastRead);
  // In a read reply the byte before the EPC counts bytes, not words: 0x04 for 3000ABCD.
  EXPECT_EQ(again.replyTo(kFastRead),
            (ByteVector{0x43, 0x54, 0x00, 0x09, 0x00, 0x07, 0x01, 0x04, 0x30, 0x00, 0xAB, 0xCD, 0xAC}));
}

TEST(SimRecords, ConnectionsAtOnceShareTheReader) {
  Simulator sim({"--epc", "3000ABCD"});
  VirtualHost writer(sim.dir() + "/kx20.sock");
  VirtualHost reader(sim.dir() + "/kx20.sock");
  writer.open();
  reader.open();
  writer.sendCommand(kWriteEpc, {0x01, 0, 0, 0, 0, 0x12, 0x34});
  const auto written = writer.replyTo(kWriteEpc);
  ASSERT_TRUE(written);
  // Index 6 is the status, after two start bytes, two length bytes, a zero and the command code; 1
  // means the write succeeded.
  EXPECT_EQ((*written)[6], 1);
  reader.sendCommand(kFastRead);
  const auto read = reader.replyTo(kFastRead);
  ASSERT_TRUE(read);
  // Cuts off the seven bytes up to the status and the checksum at the end, leaving the byte count
  // 2 and the new EPC 1234.
  EXPECT_EQ(ByteVector(read->begin() + 7, read->end() - 1), (ByteVector{0x02, 0x12, 0x34}));
}

TEST(SimRecords, EveryReplyGoesToEveryConnectionThatHasTheDeviceOpen) {
  Simulator sim;
  VirtualHost asking(sim.dir() + "/kx20.sock");
  VirtualHost listening(sim.dir() + "/kx20.sock");
  VirtualHost closed(sim.dir() + "/kx20.sock");
  asking.open();
  listening.open();
  asking.sendCommand(kIdentify);
  EXPECT_EQ(asking.replyTo(kIdentify), kDefaultIdentityReply);
  EXPECT_EQ(listening.replyTo(kIdentify), kDefaultIdentityReply);
  // This connection never opened the device. The other two have their replies by now, so a reply
  // sent to it as well would show within the wait.
  EXPECT_EQ(closed.next(300ms), std::nullopt);
}

TEST(SimRecords, ALateReplyHoldsBackTheRepliesAfterIt) {
  Simulator sim;
  ASSERT_EQ(sim.command("fault identify delay 500"), "ok");
  VirtualHost host(sim.dir() + "/kx20.sock");
  host.open();
  host.sendCommand(kIdentify);
  host.sendCommand(kFastRead);
  const auto reports = host.inputReports(2, 5s);
  ASSERT_EQ(reports.size(), 2u);
  // Skips the report's count byte, then five frame bytes, to reach the command code. The fast read
  // has no delay of its own, yet must come second.
  EXPECT_EQ(reports[0][1 + 5], kIdentify);
  EXPECT_EQ(reports[1][1 + 5], kFastRead);
  EXPECT_TRUE(host.inputReports().empty());
}

// CPU seconds the process has used, user and system.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or a ')', so the split
  // starts after the last one. The first value is then field 3 of the line, and indexes 11 and 12
  // are fields 14 and 15, the user and system time in clock ticks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  return (std::stod(values.at(11)) + std::stod(values.at(12))) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A host that sends console commands and never reads their answers: once they
// fill the pipe, the commands wait, and the reader goes on.
TEST(SimRobustness, AConsoleWhoseAnswersNobodyReadsDoesNotStopTheReader) {
  TempDir temp;
  const std::string dir = temp.path() + "/devices";
  // Started as a plain Child because Simulator::command reads an answer after each line, and here
  // the answers must pile up.
  Child sim(simulatorCommand({"--dir", dir}), temp.path() + "/sim.log");
  ASSERT_EQ(sim.readLine(), "KX20_SIM_DIR=" + dir);
  // The commands come to 8000 * 6 = 48,000 bytes, less than the 65,536 a Linux pipe holds by
  // default. Far more of them could block this loop once the simulator stops reading its console.
  for (int i = 0; i < 8000; ++i) {  // some 400 KB of answers, many times what a pipe holds
    sim.writeLine("state");
  }
  VirtualHost served(dir + "/kx20.sock");
  served.open();
  served.sendCommand(kIdentify);
  EXPECT_EQ(served.replyTo(kIdentify), kDefaultIdentityReply);
  EXPECT_EQ(sim.signalAndWait(SIGTERM), 0);
}

TEST(SimRobustness, AFullDescriptorTableMakesItWaitNotSpinAndItKeepsServing) {
  TempDir temp;
  const std::string dir = temp.path() + "/devices";
  constexpr int kDescriptors = 12;
  // The shell lowers the limit and then replaces itself with the simulator, which inherits it and
  // keeps the process id that the checks below use. The first argument after the script becomes
  // $0, the program to run, and the rest become "$@".
  std::vector<std::string> argv{"/bin/sh", "-c",
                                "ulimit -n " + std::to_string(kDescriptors) + " && exec \"$0\" \"$@\""};
  for (const std::string& arg : simulatorCommand({"--dir", dir})) {
    argv.push_back(arg);
  }
  Child sim(argv, temp.path() + "/sim.log");
  ASSERT_EQ(sim.readLine(), "KX20_SIM_DIR=" + dir);
  // Must be connected and open before the table fills, as it could not be taken in later.
  VirtualHost served(dir + "/kx20.sock");
  served.open();
  // More connections than it has descriptors for: they wait in the listen queue.
  std::vector<UniqueFd> waiting;
  for (int i = 0; i < kDescriptors; ++i) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (dir + "/kx20.sock").c_str(), sizeof(address.sun_path) - 1);
    // Refused or left waiting: either way the simulator cannot take it in.
    static_cast<void>(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    waiting.push_back(std::move(fd));
  }
  // Its table is full: from now on it can take no connection in.
  ASSERT_TRUE(testsupport::eventually([&sim] { return testsupport::lowestFreeDescriptor(sim.pid()) == kDescriptors; }));
  const double before = cpuSeconds(sim.pid());
  std::this_thread::sleep_for(1s);
  // A waiting connection keeps the listening socket ready, so a loop that polled it again and
  // again would use close to a full second of CPU time in this second.
  EXPECT_LT(cpuSeconds(sim.pid()) - before, 0.3);
  served.sendCommand(kIdentify);
  EXPECT_EQ(served.replyTo(kIdentify), kDefaultIdentityReply);
  EXPECT_EQ(sim.signalAndWait(SIGTERM), 0);
}

TEST(SimConsole, AnswersEachCommandWithOkOrItsError) {
  // The rows share one simulator, so their order matters. The state row expects mode 2, power 255
  // and no tag, which also shows that the refused commands before it changed nothing.
  const std::vector<std::pair<std::string, std::string>> table{
      {"tag 3000ABCD", "ok"},
      {"tag 3000AB", "error: "},
      {"notag", "ok"},
      {"notag now", "error: "},
      {"power 255", "ok"},
      {"power 256", "error: "},
      {"mode 2", "ok"},
      {"mode", "error: "},
      {"fault fastread status 3 2", "ok"},
      {"fault writeconfig delay 100", "ok"},
      {"fault identify delay", "error: "},
      {"fault identify noreply 0", "error: "},
      {"fault identify noreply 1 2", "error: "},
      {"fault inventory noreply", "error: "},
      {"fault readconfig sometimes", "error: "},
      {"state", "ok mode=2 power=255 tag=none"},
      {"hello", "error: "},
  };
  Simulator sim;
  for (const auto& [line, answer] : table) {
    // Compares the start of the answer, so the wording after "error: " is left open.
    EXPECT_EQ(sim.command(line).substr(0, answer.size()), answer) << line;
  }
}

}  // namespace
}  // namespace kx20::e2e

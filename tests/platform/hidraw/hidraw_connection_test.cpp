/*
 * Drives a HidrawConnection through open, write, read, hang-up and close against a FakeSyscalls
 * that the fixture shares with it. A test scripts the next answers in the fake, calls the
 * connection, then compares the returned status with the calls the fake recorded. Reports go out
 * either through setReport, which returns the outcome, or through startReport, whose outcome is
 * collected later with takeAnswer. Since writes run on another thread, the recorded lists are read
 * directly only once a returned status, an answer or a close shows that this thread is done with
 * them.
 */
#include "platform/hidraw/hidraw_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "fake_syscalls.h"
#include "support/eventually.h"

namespace kx20::platform {
namespace {

using testing::Bytes;
using testing::FakeSyscalls;

class HidrawConnectionTest : public ::testing::Test {
 protected:
  // The connection is returned unopened, so a test can also check what calls do before open().
  // With `numbered` false, a zero byte goes in front of each written report; with true, the
  // report's own first byte serves as its ID.
  std::unique_ptr<HidrawConnection> connect(bool numbered = false) {
    HidrawNode node{"/dev/hidraw3", {{kIOHIDVendorIDKey, 0x1A86}}, numbered};
    return std::make_unique<HidrawConnection>(node, syscalls);
  }

  // The report ID argument stays 0 even for a numbered device, whose ID then travels as the first
  // byte of the report. For an empty report data() may be null, so this can also pass a null
  // pointer with length 0.
  IOReturn send(HidrawConnection& device, const Bytes& report) {
    return device.setReport(kIOHIDReportTypeOutput, 0, report.data(), static_cast<CFIndex>(report.size()));
  }

  // The fixture keeps its own reference so that the recorded calls can still be read after
  // device.reset().
  std::shared_ptr<FakeSyscalls> syscalls = std::make_shared<FakeSyscalls>();
};

struct OpenErrorCase {
  const char* name;
  int error;
  IOReturn status;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const OpenErrorCase& c, std::ostream* os) { *os << c.name; }

class HidrawOpenErrorTest : public HidrawConnectionTest, public ::testing::WithParamInterface<OpenErrorCase> {};

TEST_P(HidrawOpenErrorTest, MapsErrnoToStatusAndHoldsNothing) {
  // The fake consults openError at the moment of the open call, so it has to be set before open().
  syscalls->openError = GetParam().error;
  auto device = connect();
  EXPECT_EQ(device->open(kIOHIDOptionsTypeNone), GetParam().status);
  EXPECT_EQ(device->openError(), std::strerror(GetParam().error));  // the system's words for the user
  EXPECT_EQ(device->pollDescriptor(), -1);
  EXPECT_FALSE(device->gone());
  // A failed open leaves the connection merely not open, even for ENODEV. A device that was open
  // and then vanished answers kIOReturnBadArgument instead.
  EXPECT_EQ(send(*device, {1, 2}), kIOReturnNotOpen);
  // The destructor runs before the last check because it too could hand a descriptor back, and
  // here there is none to close.
  device.reset();
  EXPECT_TRUE(syscalls->closed.empty());
}

// EMFILE and EIO stand for the errors without a status of their own, which fall back to
// kIOReturnError. EIO means something else on a read, where it marks the device as gone.
INSTANTIATE_TEST_SUITE_P(Errno, HidrawOpenErrorTest,
                         ::testing::Values(OpenErrorCase{"EACCES", EACCES, kIOReturnNotPermitted},
                                           OpenErrorCase{"EPERM", EPERM, kIOReturnNotPermitted},
                                           OpenErrorCase{"EBUSY", EBUSY, kIOReturnExclusiveAccess},
                                           OpenErrorCase{"ENOENT", ENOENT, kIOReturnNoDevice},
                                           OpenErrorCase{"ENODEV", ENODEV, kIOReturnNoDevice},
                                           OpenErrorCase{"ENXIO", ENXIO, kIOReturnNoDevice},
                                           OpenErrorCase{"EMFILE", EMFILE, kIOReturnError},
                                           OpenErrorCase{"EIO", EIO, kIOReturnError}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidrawConnectionTest, OpensSharedNonBlockingAndClosesOnce) {
  auto device = connect();
  ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  ASSERT_EQ(syscalls->opens.size(), 1u);
  EXPECT_EQ(syscalls->opens[0].path, "/dev/hidraw3");
  // The flags are compared exactly. O_NONBLOCK is what makes a read of an empty queue return
  // EAGAIN instead of blocking the run loop, and O_CLOEXEC keeps the descriptor out of programs
  // started by this process.
  EXPECT_EQ(syscalls->opens[0].flags, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(device->pollDescriptor(), FakeSyscalls::kFd);
  EXPECT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);  // already open: same descriptor
  EXPECT_EQ(syscalls->opens.size(), 1u);

  EXPECT_EQ(device->close(), kIOReturnSuccess);
  EXPECT_EQ(syscalls->closed, std::vector<int>{FakeSyscalls::kFd});
  EXPECT_EQ(device->pollDescriptor(), -1);
  // Neither a second close() nor the destructor may close the number again, since by then the
  // system could have given it to another file of the process.
  EXPECT_EQ(device->close(), kIOReturnNotOpen);
  device.reset();
  EXPECT_EQ(syscalls->closed.size(), 1u);
}

TEST_F(HidrawConnectionTest, DestructionClosesAnOpenDevice) {
  auto device = connect();
  ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  // No close() comes first, so the destructor alone has to return the descriptor. With no write
  // under way this has happened by the time reset() returns.
  device.reset();
  EXPECT_EQ(syscalls->closed, std::vector<int>{FakeSyscalls::kFd});
}

TEST_F(HidrawConnectionTest, WritesReportIdByteHidrawExpects) {
  auto unnumbered = connect(false);
  ASSERT_EQ(unnumbered->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  // hidraw takes the report number as the first byte of a write and 0 where reports have none, so
  // three bytes go out as four: 00 05 43 54. The extra byte is not reported to the caller as an
  // error.
  EXPECT_EQ(send(*unnumbered, {0x05, 0x43, 0x54}), kIOReturnSuccess);
  EXPECT_EQ(send(*unnumbered, {}), kIOReturnSuccess);

  auto numbered = connect(true);
  ASSERT_EQ(numbered->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  // The bytes already begin with ID 2, so they go out unchanged and the ID argument adds no second
  // one.
  EXPECT_EQ(numbered->setReport(kIOHIDReportTypeOutput, 2, Bytes{0x02, 0xAA}.data(), 2), kIOReturnSuccess);

  // Both connections write through the same fake, so their reports land in one list in the order
  // of the calls.
  const std::vector<Bytes> expected = {{0x00, 0x05, 0x43, 0x54}, {0x00}, {0x02, 0xAA}};
  EXPECT_EQ(syscalls->writes, expected);
  EXPECT_EQ(syscalls->writeFds, (std::vector<int>(3, FakeSyscalls::kFd)));
}

TEST_F(HidrawConnectionTest, RefusesReportsItCannotSend) {
  auto device = connect(true);
  const Bytes report = {0x01};
  EXPECT_EQ(send(*device, report), kIOReturnNotOpen);
  ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  // This call and the next two each spoil one thing in an otherwise valid one-byte report: the
  // type, the length, then the pointer.
  EXPECT_EQ(device->setReport(kIOHIDReportTypeFeature, 0, report.data(), 1), kIOReturnBadArgument);
  EXPECT_EQ(device->setReport(kIOHIDReportTypeOutput, 0, report.data(), -1), kIOReturnBadArgument);
  EXPECT_EQ(device->setReport(kIOHIDReportTypeOutput, 0, nullptr, 1), kIOReturnBadArgument);
  EXPECT_EQ(send(*device, {}), kIOReturnBadArgument);  // a numbered report needs its ID byte
  EXPECT_TRUE(syscalls->writes.empty());
}

struct WriteFailureCase {
  const char* name;
  // The byte count and errno the fake returns for a write, in place of its default of full
  // success.
  SyscallResult written;
  IOReturn status;
  bool gone;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class HidrawWriteFailureTest : public HidrawConnectionTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(HidrawWriteFailureTest, FailedOrShortWriteIsAFailure) {
  auto device = connect();
  ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  // writeResult is not used up by a write: it answers each one until it is changed.
  syscalls->writeResult = GetParam().written;
  EXPECT_EQ(send(*device, Bytes(64, 0x11)), GetParam().status);
  EXPECT_EQ(device->gone(), GetParam().gone);
}

// The 64 report bytes become 65 with the leading zero byte, so a result of 64 is one short
// although it equals the caller's size. EINVAL and ENODEV give the same status, and only gone()
// tells them apart.
INSTANTIATE_TEST_SUITE_P(Writes, HidrawWriteFailureTest,
                         ::testing::Values(WriteFailureCase{"OneByteShort", {64, 0}, kIOReturnError, false},
                                           WriteFailureCase{"NothingWritten", {0, 0}, kIOReturnError, false},
                                           WriteFailureCase{"ETIMEDOUT", {-1, ETIMEDOUT}, kIOReturnTimeout, false},
                                           WriteFailureCase{"EPIPE", {-1, EPIPE}, kIOReturnError, false},
                                           WriteFailureCase{"EINVAL", {-1, EINVAL}, kIOReturnBadArgument, false},
                                           WriteFailureCase{"ENODEV", {-1, ENODEV}, kIOReturnBadArgument, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A report sent with a callback is written on the node's writer thread: the
// call returns while the kernel holds the write, and its answer, once there,
// polls readable for the run loop.
TEST_F(HidrawConnectionTest, AStartedReportIsAnsweredOnceTheKernelLetsItsWriteGo) {
  auto device = connect();
  ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  // The hold must be in place before the report is started, or the writer thread could finish the
  // write first.
  syscalls->holdWrites();
  const Bytes report{0x05, 0x43};
  ASSERT_EQ(device->startReport(kIOHIDReportTypeOutput, 0, report.data(), 2), kIOReturnSuccess);
  // Once the write has begun, a missing answer shows that the write is being held, not that the
  // thread has yet to reach it.
  syscalls->awaitWrites(1);
  EXPECT_FALSE(device->takeAnswer().has_value());
  pollfd answer{device->answerDescriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&answer, 1, 0), 0);
  syscalls->releaseWrites();
  // The answer comes from another thread, so this poll may wait. The 5 seconds are only an upper
  // limit.
  EXPECT_EQ(::poll(&answer, 1, 5000), 1);
  EXPECT_EQ(device->takeAnswer(), kIOReturnSuccess);
  // Taking the answer must also make the descriptor unreadable again, or a run loop watching it
  // would keep waking for nothing.
  EXPECT_EQ(::poll(&answer, 1, 0), 0);
  EXPECT_EQ(syscalls->writes, (std::vector<Bytes>{{0x00, 0x05, 0x43}}));
}

// Closing does not wait for a write the kernel holds: the descriptor stays
// open for that write, and is closed once it returns.
TEST_F(HidrawConnectionTest, ACloseLeavesAHeldWriteItsDescriptor) {
  auto device = connect();
  ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  syscalls->holdWrites();
  const Bytes report{0x01};
  ASSERT_EQ(device->startReport(kIOHIDReportTypeOutput, 0, report.data(), 1), kIOReturnSuccess);
  // The first report will be held inside write() and the second is left queued behind it, so the
  // close meets both kinds.
  ASSERT_EQ(device->startReport(kIOHIDReportTypeOutput, 0, report.data(), 1), kIOReturnSuccess);
  syscalls->awaitWrites(1);
  EXPECT_EQ(device->close(), kIOReturnSuccess);
  // The write is released only further down, so a close() or destructor that waited for it would
  // hang the test here.
  device.reset();
  EXPECT_TRUE(syscalls->closedSoFar().empty());
  syscalls->releaseWrites();
  // The descriptor is closed on the other side of the release, at no fixed moment, so the locked
  // copy is polled until it shows up.
  EXPECT_TRUE(testsupport::eventually([this] { return !syscalls->closedSoFar().empty(); }));
  EXPECT_EQ(syscalls->closedSoFar(), std::vector<int>{FakeSyscalls::kFd});
  EXPECT_EQ(syscalls->writes.size(), 1u);  // the report not yet begun was dropped with the close
}

TEST_F(HidrawConnectionTest, ReadsOneReportPerCallUntilQueueIsEmpty) {
  auto device = connect(true);
  EXPECT_FALSE(device->readInput().has_value());  // not open: no call at all
  EXPECT_TRUE(syscalls->readFds.empty());
  ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  const Bytes first = {0x01, 0x10, 0x20};
  // The fake cuts a report to the caller's buffer, so getting all 5000 bytes back proves that the
  // read buffer holds at least that many.
  const Bytes big(5000, 0x7E);
  syscalls->reads = {first, big};

  const auto one = device->readInput();
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->status, kIOReturnSuccess);
  EXPECT_EQ(one->bytes, first);  // the report ID byte stays in front
  const auto two = device->readInput();
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->bytes, big);
  EXPECT_FALSE(device->readInput().has_value());  // EAGAIN
  EXPECT_FALSE(device->gone());
  // The third read did reach the fake and met an empty queue. EAGAIN means no report for now and
  // leaves the device in place.
  EXPECT_EQ(syscalls->readFds, (std::vector<int>(3, FakeSyscalls::kFd)));
}

// After unplugging, the kernel still hands out queued reports, then fails reads with EIO.
TEST_F(HidrawConnectionTest, ReadErrorAfterQueuedReportsMeansGone) {
  // Being gone is permanent for a connection, so each errno gets a fresh one, while the fake is
  // shared by both rounds.
  for (const int error : {EIO, ENODEV}) {
    SCOPED_TRACE(error);
    auto device = connect();
    ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
    syscalls->reads = {Bytes{0x09}, error};
    ASSERT_TRUE(device->readInput().has_value());
    EXPECT_FALSE(device->readInput().has_value());
    EXPECT_TRUE(device->gone());
    EXPECT_EQ(device->pollDescriptor(), -1);

    // Counting the reads shows that a gone device is answered from the connection's own state,
    // without another system call.
    const auto readsSoFar = syscalls->readFds.size();
    EXPECT_FALSE(device->readInput().has_value());
    EXPECT_EQ(syscalls->readFds.size(), readsSoFar);
    EXPECT_EQ(send(*device, {0x01}), kIOReturnBadArgument);
    EXPECT_TRUE(syscalls->writes.empty());
    // The descriptor is still held after the failed read, so this close succeeds, yet the reopen
    // is refused because closing does not undo gone.
    EXPECT_EQ(device->close(), kIOReturnSuccess);
    EXPECT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnBadArgument);
    syscalls->closed.clear();
  }
}

// The run loop saw POLLHUP or POLLERR on the descriptor.
TEST_F(HidrawConnectionTest, HangUpMarksGoneAndLaterCallsFail) {
  auto device = connect();
  ASSERT_EQ(device->open(kIOHIDOptionsTypeNone), kIOReturnSuccess);
  // A report is waiting, but markGone() ends reading at once. After a read error, by contrast, the
  // queued reports have already been handed out.
  syscalls->reads = {Bytes{0x01}};
  device->markGone();
  EXPECT_TRUE(device->gone());
  // poll() reports a hang-up whatever events were asked for, so a descriptor still being watched
  // would wake the loop without end.
  EXPECT_EQ(device->pollDescriptor(), -1);
  EXPECT_FALSE(device->readInput().has_value());
  EXPECT_EQ(send(*device, {0x01}), kIOReturnBadArgument);
  EXPECT_TRUE(syscalls->writes.empty());
  EXPECT_TRUE(syscalls->closed.empty());  // still held until close()
  EXPECT_EQ(device->close(), kIOReturnSuccess);
  EXPECT_EQ(syscalls->closed, std::vector<int>{FakeSyscalls::kFd});
  // A second close of a device that is still present returns kIOReturnNotOpen; once gone, this
  // status takes its place.
  EXPECT_EQ(device->close(), kIOReturnBadArgument);
}

}  // namespace
}  // namespace kx20::platform

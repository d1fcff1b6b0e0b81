// Opening, writing to and closing a virtual device: the records that cross
// the socket and the statuses the calls return.
#include <thread>

#include "flooding_device.h"
#include "hid_test_helpers.h"

namespace kx20::platformtest {
namespace {

using kx20::testsupport::DeviceAnswer;
using kx20::testsupport::DeviceSetup;
using kx20::testsupport::VirtualDevice;

// These values have the top bit set, so they are written as unsigned and cast to the signed
// IOReturn.
constexpr IOReturn kNotPrivileged = static_cast<IOReturn>(0xE00002C1u);
constexpr IOReturn kSeized = static_cast<IOReturn>(0xE00002C5u);

// Only the answer to an open is changed. Writes keep the default answer, so a test can still send
// after the open.
DeviceSetup answeringOpen(DeviceAnswer answer) {
  DeviceSetup setup;
  setup.openAnswer = answer;
  return setup;
}

// The counterpart for writes: the open keeps its default answer, so a test can get as far as
// sending.
DeviceSetup answeringWrite(DeviceAnswer answer) {
  DeviceSetup setup;
  setup.writeAnswer = answer;
  return setup;
}

using DeviceTest = SimulatedDevicesTest;

// The status of the later write shows the state the open left behind: success when open,
// kIOReturnNotOpen when it never opened, and kIOReturnBadArgument when the device counts as gone.
struct OpenCase {
  const char* name;
  DeviceAnswer answer;
  IOReturn status;
  IOReturn laterWrite;  // a SetReport right after
  bool slow;            // the call waits out its answer timeout
  bool leftOpen;        // a close after it reaches the device
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenTest : public DeviceTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, ReturnsTheAnswerOrMarksTheDeviceGone) {
  const OpenCase& c = GetParam();
  VirtualDevice device(directory(), "kx20", answeringOpen(c.answer));
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), c.status);
  const double elapsed = secondsSince(start);
  if (c.slow) {
    // The open waits about one second for its answer. The lower bound allows for timer rounding
    // and the upper one for a busy machine.
    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 3.0);
  } else {
    // The limit lies below the timeout range, so an open that waited for the timeout cannot pass
    // as a quick answer.
    EXPECT_LT(elapsed, 0.9);
  }
  ASSERT_TRUE(device.waitForMessages('O', 1));
  EXPECT_EQ(device.messages('O').front().options(), kIOHIDOptionsTypeNone);

  const uint8_t report[8] = {};
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), c.laterWrite);
  if (c.laterWrite != kIOReturnSuccess) {
    // The form with a callback is refused at once, with the same status.
    EXPECT_EQ(IOHIDDeviceSetReportWithCallback(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8, 1.0, nullptr, nullptr),
              c.laterWrite);
  }
  // A timeout or a hang-up during the open is final: the same device reference can be neither
  // opened again nor closed.
  if (c.laterWrite == kIOReturnBadArgument) {
    EXPECT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnBadArgument);
    EXPECT_EQ(IOHIDDeviceClose(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnBadArgument);
  }
  // This includes the seized case, where the open returned an error and yet the close succeeds and
  // sends its record.
  if (c.leftOpen) {
    EXPECT_EQ(IOHIDDeviceClose(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
    EXPECT_TRUE(device.waitForMessages('C', 1));
  } else if (c.laterWrite == kIOReturnNotOpen) {
    // After a plain refusal there is nothing to close, so the call fails locally and the device
    // sees no C record.
    EXPECT_EQ(IOHIDDeviceClose(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnNotOpen);
    EXPECT_TRUE(device.messages('C').empty());
  }
  // A W would have come before the C.
  EXPECT_TRUE(device.messages('W').empty() || c.laterWrite == kIOReturnSuccess);
}

// A Mac leaves a device whose open was refused for another program's seizure
// open in the process: it must be closed, and its sends are answered by the
// HID layer itself, never reaching the device.
INSTANTIATE_TEST_SUITE_P(
    Answers, OpenTest,
    ::testing::Values(OpenCase{"Success", DeviceAnswer::withStatus(0), kIOReturnSuccess, kIOReturnSuccess, false, true},
                      OpenCase{"NotPrivileged", DeviceAnswer::withStatus(0xE00002C1u), kNotPrivileged, kIOReturnNotOpen,
                               false, false},
                      OpenCase{"Seized", DeviceAnswer::withStatus(0xE00002C5u), kSeized, kSeized, false, true},
                      OpenCase{"Silent", DeviceAnswer::silent(), kIOReturnTimeout, kIOReturnBadArgument, true, false},
                      OpenCase{"HangsUp", DeviceAnswer::hangUp(), kIOReturnBadArgument, kIOReturnBadArgument, false,
                               false}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, OpenPassesItsOptions) {
  VirtualDevice device(directory(), "kx20");
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  EXPECT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  ASSERT_TRUE(device.waitForMessages('O', 1));
  EXPECT_EQ(device.messages('O').front().options(), kIOHIDOptionsTypeSeizeDevice);
  // The record carries the 32-bit options and nothing more.
  EXPECT_EQ(device.messages('O').front().body.size(), 4u);
}

TEST_F(DeviceTest, SetReportSendsExactlyTheBytesGiven) {
  VirtualDevice device(directory(), "kx20");
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  ASSERT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  Bytes report(64);
  for (std::size_t i = 0; i < report.size(); ++i) {
    // The bytes run from 0xFF down to 0xC0, all different and none zero, so a shifted, cut or
    // zero-filled report would not compare equal.
    report[i] = static_cast<uint8_t>(0xFF - i);
  }
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report.data(), 64), kIOReturnSuccess);
  // The ID 5 travels in its own field of the record and is not put in front of the three report
  // bytes.
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeFeature, 5, report.data(), 3), kIOReturnSuccess);
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, nullptr, 0), kIOReturnSuccess);
  // The three calls have returned with their answers, so the records are fetched without waiting.
  const auto writes = device.messages('W');
  ASSERT_EQ(writes.size(), 3u);
  // The type numbers are those of the IOKit enumeration: 1 for output and 2 for feature.
  EXPECT_EQ(writes[0].reportType(), 1);
  EXPECT_EQ(writes[0].reportId(), 0);
  EXPECT_EQ(writes[0].reportBytes(), report);
  EXPECT_EQ(writes[1].reportType(), 2);
  EXPECT_EQ(writes[1].reportId(), 5);
  EXPECT_EQ(writes[1].reportBytes(), Bytes(report.begin(), report.begin() + 3));
  // An empty report still produces a record, made up of just the type and the ID.
  EXPECT_EQ(writes[2].body.size(), 2u);
}

TEST_F(DeviceTest, SetReportReturnsTheAnswerUnchanged) {
  // 0xE00002BC is the number behind kIOReturnError, so the first write expects exactly what the
  // device sent.
  VirtualDevice device(directory(), "kx20", answeringWrite(DeviceAnswer::withStatus(0xE00002BCu)));
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  ASSERT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  const uint8_t report[8] = {1};
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnError);
  // A refusal leaves the device usable.
  device.setWriteAnswer(DeviceAnswer::withStatus(0));
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnSuccess);
}

// As a Mac's synchronous call, SetReport waits for its answer with no
// deadline: here 1.2 s, past what an open waits; it ends when the answer
// comes, or when the connection breaks, which every later call then answers.
struct LateAnswerCase {
  const char* name;
  bool hangsUp;  // instead of answering
  // What the call must return. In the answering case it is also the status put into the late
  // record.
  IOReturn status;
};

void PrintTo(const LateAnswerCase& c, std::ostream* out) { *out << c.name; }

class SetReportWaitsForItsAnswer : public DeviceTest, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(SetReportWaitsForItsAnswer, WithNoDeadline) {
  const LateAnswerCase& c = GetParam();
  // The configured answer is silent, so that only the hook below can end the wait.
  VirtualDevice device(directory(), "kx20", answeringWrite(DeviceAnswer::silent()));
  // The hook holds references to `device` and `c`, so both have to outlive it. Its sleep is what
  // delays the answer.
  device.setWriteHook([&device, &c](const auto&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    if (c.hangsUp) {
      // No record follows the hang-up, so the broken connection is the only thing that can end the
      // waiting call.
      device.hangUp();
      return std::vector<Bytes>{};
    }
    return std::vector<Bytes>{kx20::testsupport::statusRecord(static_cast<std::uint32_t>(c.status))};
  });
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  ASSERT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  const uint8_t report[8] = {1};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), c.status);
  // There is only a lower bound, since a busy machine can make the answer later but never earlier
  // than the sleep.
  EXPECT_GE(secondsSince(start), 1.2);
  // The hook must go before the next write, which would otherwise sleep again and get the late
  // status a second time.
  device.setWriteHook(nullptr);
  device.setWriteAnswer(DeviceAnswer::withStatus(0));
  // An error status leaves the connection usable, so the write and the close after it succeed. A
  // broken connection fails both.
  const IOReturn later = c.hangsUp ? kIOReturnBadArgument : kIOReturnSuccess;
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), later);
  EXPECT_EQ(IOHIDDeviceClose(kx20.get(), kIOHIDOptionsTypeNone), later);
}

// The late answer is an error on purpose: a success could be mistaken for the default answer of a
// device that did not wait.
INSTANTIATE_TEST_SUITE_P(Ends, SetReportWaitsForItsAnswer,
                         ::testing::Values(LateAnswerCase{"Answered", false, kIOReturnError},
                                           LateAnswerCase{"HungUp", true, kIOReturnBadArgument}),
                         [](const ::testing::TestParamInfo<LateAnswerCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DeviceTest, OpenTimesOutWhileTheDeviceStreamsInputInsteadOfAnswering) {
  // The device sends input records during the open and never the status the open is waiting for.
  const FloodingDevice device(
      directory(), "kx20",
      FloodPlan{std::nullopt, {kx20::testsupport::inputRecord(0, {1, 2, 3})}, std::chrono::milliseconds(3000)});
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnTimeout);
  const double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 0.95);
  // The deadline counts from the start of the open. If each input record restarted the wait, the
  // call would last as long as the stream and overrun this bound.
  EXPECT_LT(elapsed, 2.0);
  // This confirms that the stream really ran during the wait; otherwise the test would only repeat
  // the silent case.
  EXPECT_GT(device.recordsSent(), 100u);
  const uint8_t report[8] = {};
  // After the timeout the device counts as gone, although it is still connected and sending.
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnBadArgument);
}

TEST_F(DeviceTest, NothingIsSentToADeviceThatIsNotOpen) {
  VirtualDevice device(directory(), "kx20");
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  const uint8_t report[8] = {};
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnNotOpen);
  EXPECT_EQ(IOHIDDeviceClose(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnNotOpen);
  ASSERT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  ASSERT_EQ(IOHIDDeviceClose(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnNotOpen);
  ASSERT_TRUE(device.waitForMessages('C', 1));
  // The full log is compared, so it also shows that the two refused writes and the refused close
  // left no record.
  const auto kinds = device.messages();
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[0].kind, 'O');
  EXPECT_EQ(kinds[1].kind, 'C');
}

TEST_F(DeviceTest, ReleasingTheDeviceClosesTheConnection) {
  VirtualDevice opened(directory(), "opened");
  VirtualDevice unopened(directory(), "unopened");
  {
    // The block owns the references. Its end releases both devices, and no close call is made for
    // either.
    Found found = copyKx20Devices();
    ASSERT_EQ(found.devices.size(), 2u);
    // The checks below rely on the first device found being the one named "opened".
    ASSERT_EQ(IOHIDDeviceOpen(found.devices[0].get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  }
  // An open device that is let go is closed first; the other just loses its connection.
  EXPECT_TRUE(opened.waitForOpenConnections(0));
  // The logs are read only after both connections have ended, when no further record can arrive.
  EXPECT_TRUE(unopened.waitForOpenConnections(0));
  ASSERT_EQ(opened.messages().size(), 2u);
  EXPECT_EQ(opened.messages()[1].kind, 'C');
  EXPECT_TRUE(unopened.messages().empty());
}

TEST_F(DeviceTest, DeviceThatHangsUpFailsLaterCalls) {
  VirtualDevice device(directory(), "kx20");
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  ASSERT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  device.hangUp();
  // Waiting for the connection to drop keeps the next write from racing with the hang-up.
  ASSERT_TRUE(device.waitForOpenConnections(0));
  const uint8_t report[8] = {};
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnBadArgument);
  // The repeated call shows that the failure is remembered, not just noticed by the first call
  // that meets it.
  EXPECT_EQ(IOHIDDeviceSetReport(kx20.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnBadArgument);
  EXPECT_EQ(IOHIDDeviceClose(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnBadArgument);
}

// As macOS does, the removal reaches its callback inside a run of the run loop, once.
TEST_F(DeviceTest, ARemovalIsToldOnceInsideARunOfTheRunLoop) {
  VirtualDevice device(directory(), "kx20");
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  ASSERT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  int removals = 0;
  // The callback is a plain C function pointer, so the lambda cannot capture, and the counter
  // reaches it through the context pointer. That counter has to live as long as the callback can
  // still be called.
  IOHIDDeviceRegisterRemovalCallback(
      kx20.get(), [](void* context, IOReturn, void*) { ++*static_cast<int*>(context); }, &removals);
  IOHIDDeviceScheduleWithRunLoop(kx20.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  device.hangUp();
  ASSERT_TRUE(device.waitForOpenConnections(0));
  // The hang-up is complete by now, yet nothing has been told, because the run loop has not run
  // since.
  EXPECT_EQ(removals, 0);
  // The first run delivers the removal and the second shows that it is not delivered again. With
  // the last argument false, a run does not stop after handling one source.
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
  EXPECT_EQ(removals, 1);
  IOHIDDeviceUnscheduleFromRunLoop(kx20.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
}

}  // namespace
}  // namespace kx20::platformtest

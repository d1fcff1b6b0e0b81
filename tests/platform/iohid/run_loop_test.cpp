// Input reports reach the callback only inside CFRunLoopRunInMode, on the
// scheduling thread, in the scheduled mode, for the whole length of a run.
#include <thread>

#include "flooding_device.h"
#include "hid_test_helpers.h"

namespace kx20::platformtest {
namespace {

using kx20::testsupport::Bytes;
using kx20::testsupport::DeviceAnswer;
using kx20::testsupport::DeviceSetup;
using kx20::testsupport::inputRecord;
using kx20::testsupport::statusRecord;

// In seconds. Reports sent before a run are already queued at the tool's end, so this only has to
// be long enough to drain them; each run expected to time out costs this much test time.
constexpr double kShortRun = 0.2;

// The scheduled KX20 with a recorder of its input.
class RunLoopTest : public ScheduledKx20Test {
 protected:
  // The base goes first because it supplies kx20_. A fatal assertion there would leave only the
  // base's SetUp, so this one still has to check the pointer. The recorder's buffer takes 8 bytes,
  // which the test of cut reports relies on.
  void SetUp() override {
    ScheduledKx20Test::SetUp();
    if (kx20_) {
      recorder_ = std::make_unique<ReportRecorder>(kx20_.get(), 8);
    }
  }

  // The result carries much of the meaning here: finished means the mode had nothing scheduled,
  // timed out means the whole time passed, and handled source can come back only when
  // returnAfterSourceHandled is true.
  SInt32 run(double seconds = kShortRun, bool returnAfterSourceHandled = false) {
    return CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, returnAfterSourceHandled);
  }
  // Sends reports; a Unix socket has queued each at the tool's end before its send returns.
  void send(const std::vector<Bytes>& reports, uint32_t status = 0) {
    for (const Bytes& report : reports) {
      device_->sendInput(status, report);
    }
  }
  // Keeps just the bytes, so that one comparison checks the number, order and content of the
  // reports.
  std::vector<Bytes> receivedBytes() const {
    std::vector<Bytes> all;
    for (const auto& report : recorder_->reports()) {
      all.push_back(report.bytes);
    }
    return all;
  }

  // Built on the raw device pointer. Members of this class are destroyed before inherited ones
  // such as kx20_, so the recorder goes before the device reference.
  std::unique_ptr<ReportRecorder> recorder_;
};

TEST_F(RunLoopTest, ReportsArriveOnlyInsideARunInOrder) {
  send({{1, 2}, {3}});
  EXPECT_TRUE(recorder_->reports().empty());
  EXPECT_EQ(run(), kCFRunLoopRunTimedOut);
  // Fatal, because front() below would be undefined on an empty list.
  ASSERT_EQ(receivedBytes(), (std::vector<Bytes>{{1, 2}, {3}}));
  const auto& first = recorder_->reports().front();
  EXPECT_EQ(first.status, kIOReturnSuccess);
  EXPECT_EQ(first.sender, static_cast<void*>(kx20_.get()));
  EXPECT_EQ(first.type, kIOHIDReportTypeInput);
  EXPECT_EQ(first.reportID, 0u);
  // The callback is handed the very buffer that was registered, not a copy of it.
  EXPECT_EQ(first.buffer, recorder_->buffer());
}

TEST_F(RunLoopTest, RunLastsItsWholeTime) {
  // A run of 0.0 seconds must also report a timeout rather than finished, since the device is
  // scheduled. The half second on top leaves room for a busy machine.
  for (const double seconds : {0.0, 0.05, 0.3}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(seconds), kCFRunLoopRunTimedOut);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, seconds);
    EXPECT_LT(elapsed, seconds + 0.5);
  }
}

TEST_F(RunLoopTest, ReportsDoNotCutARunShort) {
  // The device keeps talking while the run goes on.
  device_->setWriteHook([](const auto&) { return std::vector<Bytes>{inputRecord(0, {7})}; });
  const uint8_t report[8] = {};
  // One output report triggers the hook once, which makes one input report {7}. With the talker's
  // five that gives the six expected at the end.
  ASSERT_EQ(IOHIDDeviceSetReport(kx20_.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnSuccess);
  // Five reports 20 ms apart take about 100 ms, so they fall well inside the 0.3 s run. Until the
  // join, use no fatal assertion: it would return with the thread still joinable, and its
  // destructor would then terminate the program.
  std::thread talker([this] {
    for (int i = 0; i < 5; ++i) {
      device_->sendInput(0, {static_cast<uint8_t>(i)});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(0.3), kCFRunLoopRunTimedOut);
  const double elapsed = secondsSince(start);
  EXPECT_FALSE(recorder_->reports().empty());
  talker.join();
  EXPECT_GE(elapsed, 0.3);
  EXPECT_LT(elapsed, 0.8);
  // Picks up anything a slow talker sent after the first run had ended, so that the total is
  // exact.
  run();
  EXPECT_EQ(recorder_->reports().size(), 6u);
}

TEST_F(RunLoopTest, ReturnAfterSourceHandledStopsAtTheFirstReport) {
  send({{1}, {2}});
  const auto start = std::chrono::steady_clock::now();
  // The limit of 5 seconds is far above the 1 second allowed, so an early return can only come
  // from the report. The second report stays queued for the next run.
  EXPECT_EQ(run(5.0, true), kCFRunLoopRunHandledSource);
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_EQ(receivedBytes(), (std::vector<Bytes>{{1}}));
  EXPECT_EQ(run(5.0, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(receivedBytes(), (std::vector<Bytes>{{1}, {2}}));
  // With both reports delivered, nothing is left to handle and the run lasts until its timeout.
  EXPECT_EQ(run(kShortRun, true), kCFRunLoopRunTimedOut);
}

TEST_F(RunLoopTest, NothingScheduledFinishesAtOnce) {
  send({{1}});
  const auto start = std::chrono::steady_clock::now();
  // No source belongs to this mode, so the run ends at once whatever its limit. The same start
  // time covers the run after unscheduling too: two limits of 5 seconds must together take less
  // than 0.5.
  EXPECT_EQ(CFRunLoopRunInMode(CFSTR("kx20OtherMode"), 5.0, false), kCFRunLoopRunFinished);
  IOHIDDeviceUnscheduleFromRunLoop(kx20_.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  EXPECT_EQ(run(5.0), kCFRunLoopRunFinished);
  EXPECT_LT(secondsSince(start), 0.5);
  EXPECT_TRUE(recorder_->reports().empty());
  // Scheduled again, the report that waited is delivered.
  IOHIDDeviceScheduleWithRunLoop(kx20_.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  run();
  EXPECT_EQ(receivedBytes(), (std::vector<Bytes>{{1}}));
}

TEST_F(RunLoopTest, AnotherModeDeliversOnlyItsOwnDevices) {
  const CFStringRef otherMode = CFSTR("kx20OtherMode");
  IOHIDDeviceUnscheduleFromRunLoop(kx20_.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  IOHIDDeviceScheduleWithRunLoop(kx20_.get(), CFRunLoopGetCurrent(), otherMode);
  send({{1}});
  // The device has left the default mode, so that mode is empty and the report stays queued until
  // the other mode runs.
  EXPECT_EQ(run(), kCFRunLoopRunFinished);
  EXPECT_TRUE(recorder_->reports().empty());
  EXPECT_EQ(CFRunLoopRunInMode(otherMode, kShortRun, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(recorder_->reports().size(), 1u);
  IOHIDDeviceUnscheduleFromRunLoop(kx20_.get(), CFRunLoopGetCurrent(), otherMode);
}

TEST_F(RunLoopTest, AnotherThreadsRunLoopDeliversNothing) {
  send({{1}});
  // Zero is none of the run loop's result codes, which start at 1, so a run that never happened
  // cannot pass. The join below orders the thread's write before the read here.
  SInt32 otherResult = 0;
  // Each thread has its own run loop, and nothing is scheduled on this new one; it finishes
  // without touching the report, which the scheduling thread's run then delivers.
  std::thread other([&otherResult] { otherResult = CFRunLoopRunInMode(kCFRunLoopDefaultMode, kShortRun, false); });
  other.join();
  EXPECT_EQ(otherResult, kCFRunLoopRunFinished);
  EXPECT_TRUE(recorder_->reports().empty());
  run();
  EXPECT_EQ(recorder_->reports().size(), 1u);
}

TEST_F(RunLoopTest, ReportsAreCutToTheBufferAndEmptyOnesHaveNoLength) {
  // Of ten bytes the first 8 arrive; 9 and 10 are lost and do not come as a second report. The
  // empty report still causes a callback, with length 0.
  send({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}});
  run();
  EXPECT_EQ(receivedBytes(), (std::vector<Bytes>{{1, 2, 3, 4, 5, 6, 7, 8}, {}}));
}

TEST_F(RunLoopTest, TheStatusOfEachReportIsPassedOn) {
  // This is the value of kIOReturnError. A failed status does not suppress the report: its byte is
  // delivered along with it.
  send({{1}}, 0xE00002BCu);
  run();
  ASSERT_EQ(recorder_->reports().size(), 1u);
  EXPECT_EQ(recorder_->reports().front().status, kIOReturnError);
  EXPECT_EQ(recorder_->reports().front().bytes, Bytes{1});
}

TEST_F(RunLoopTest, RecordsThatCannotBeUsedAreSkipped) {
  device_->sendRecord({'I', 0, 0});           // too short for a status
  device_->sendRecord({'X', 1, 2, 3, 4, 5});  // unknown kind
  device_->sendRecord(statusRecord(0));       // answers nothing
  send({{9}});
  run();
  EXPECT_EQ(receivedBytes(), (std::vector<Bytes>{{9}}));
  const uint8_t report[8] = {};
  // The connection must still carry a report and its answer after the skipped records.
  EXPECT_EQ(IOHIDDeviceSetReport(kx20_.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnSuccess);
}

TEST_F(RunLoopTest, AnEmptyRecordIsSkippedNotTakenForEndOfFile) {
  // On a socket that keeps record boundaries, reading an empty record gives length 0, just as the
  // end of the connection does, so the length alone cannot tell them apart.
  device_->sendRecord({});
  send({{9}});
  run();
  EXPECT_EQ(receivedBytes(), (std::vector<Bytes>{{9}}));
  // Also while a call waits for its answer.
  device_->setWriteAnswer(DeviceAnswer::silent());
  // The device itself stays silent, so the call can succeed only by passing over the empty record
  // and taking the status behind it.
  device_->setWriteHook([](const auto&) { return std::vector<Bytes>{Bytes{}, statusRecord(0)}; });
  const uint8_t report[8] = {};
  EXPECT_EQ(IOHIDDeviceSetReport(kx20_.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnSuccess);
  // Hook and silence are both undone, so that the next report gets one ordinary answer.
  device_->setWriteHook(nullptr);
  device_->setWriteAnswer(DeviceAnswer::withStatus(0));
  EXPECT_EQ(IOHIDDeviceSetReport(kx20_.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnSuccess);
  // An empty record right before a hang-up still ends in the end of the connection.
  device_->sendRecord({});
  device_->hangUp();
  ASSERT_TRUE(device_->waitForOpenConnections(0));
  run();
  EXPECT_EQ(IOHIDDeviceSetReport(kx20_.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnBadArgument);
}

TEST_F(RunLoopTest, ReportsBeforeOpenOrAfterCloseAreDropped) {
  IOHIDDeviceClose(kx20_.get(), kIOHIDOptionsTypeNone);
  send({{1}});
  run();
  ASSERT_EQ(IOHIDDeviceOpen(kx20_.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  // The device was opened again but not scheduled again, and this report still arrives: closing
  // does not end the scheduling. The report sent while closed must not turn up late.
  send({{2}});
  run();
  EXPECT_EQ(receivedBytes(), (std::vector<Bytes>{{2}}));
}

TEST_F(RunLoopTest, ReportsWithoutACallbackAreDropped) {
  // Takes the recorder's registration away. The run that follows uses up {1} with nobody to
  // receive it, so the new recorder must see {2} alone.
  IOHIDDeviceRegisterInputReportCallback(kx20_.get(), nullptr, 0, nullptr, nullptr);
  send({{1}});
  run();
  recorder_ = std::make_unique<ReportRecorder>(kx20_.get(), 8);
  send({{2}});
  run();
  EXPECT_EQ(receivedBytes(), (std::vector<Bytes>{{2}}));
}

TEST_F(RunLoopTest, ReportsReadWhileWaitingForAnAnswerAreKeptInOrderUpToTheBound) {
  // 1100 reports come before the answer; only the first 1024 fit the queue.
  device_->setWriteAnswer(DeviceAnswer::silent());
  device_->setWriteHook([](const auto&) {
    std::vector<Bytes> records;
    for (int i = 0; i < 1100; ++i) {
      // The index as two bytes, high byte first: 1023 becomes {3, 0xFF} and 1099 becomes {4,
      // 0x4B}. No index up to 1099 gives {0xAA, 0xAA}, which marks the report sent afterwards.
      records.push_back(inputRecord(0, {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
    }
    records.push_back(statusRecord(0));
    return records;
  });
  const uint8_t report[8] = {};
  ASSERT_EQ(IOHIDDeviceSetReport(kx20_.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnSuccess);
  device_->setWriteHook(nullptr);
  send({{0xAA, 0xAA}});
  run();
  const auto received = receivedBytes();
  // 1024 queued reports and the marker. The 76 reports that found the queue full are the ones
  // dropped, so the oldest survive, and the status behind them is still found.
  ASSERT_EQ(received.size(), 1025u);
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(received[static_cast<std::size_t>(i)], (Bytes{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
  }
  EXPECT_EQ(received.back(), (Bytes{0xAA, 0xAA}));
}

TEST_F(RunLoopTest, DeviceThatDisappearsStaysScheduledAndRunsKeepTheirLength) {
  send({{1}});
  device_->hangUp();
  ASSERT_TRUE(device_->waitForOpenConnections(0));
  const auto start = std::chrono::steady_clock::now();
  // Timed out rather than finished shows that the device still counts as scheduled, and the report
  // sent before the hang-up is not lost. The later run repeats the check once the end of the
  // connection has been seen.
  EXPECT_EQ(run(0.3), kCFRunLoopRunTimedOut);
  EXPECT_GE(secondsSince(start), 0.3);
  EXPECT_EQ(receivedBytes(), (std::vector<Bytes>{{1}}));
  const uint8_t report[8] = {};
  EXPECT_EQ(IOHIDDeviceSetReport(kx20_.get(), kIOHIDReportTypeOutput, 0, report, 8), kIOReturnBadArgument);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(run(kShortRun), kCFRunLoopRunTimedOut);
  EXPECT_GE(secondsSince(again), kShortRun);
}

// Unschedules its device from inside the callback.
void unscheduleOnReport(void* context, IOReturn, void* sender, IOHIDReportType, uint32_t, uint8_t*, CFIndex) {
  // The context is the test's call counter.
  ++*static_cast<int*>(context);
  IOHIDDeviceUnscheduleFromRunLoop(static_cast<IOHIDDeviceRef>(sender), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
}

TEST_F(RunLoopTest, CallbackMayUnscheduleItsDevice) {
  int calls = 0;
  uint8_t buffer[8];
  IOHIDDeviceRegisterInputReportCallback(kx20_.get(), buffer, sizeof buffer, &unscheduleOnReport, &calls);
  send({{1}, {2}});
  // The first callback empties the mode, so the run ends as finished and {2} is not delivered,
  // which leaves the counter at 1.
  EXPECT_EQ(run(), kCFRunLoopRunFinished);
  EXPECT_EQ(calls, 1);
}

using FloodTest = SimulatedDevicesTest;

TEST_F(FloodTest, AFloodOfUnusableRecordsDoesNotStretchARun) {
  const FloodingDevice device(
      directory(), "kx20",
      FloodPlan{0u, {{'X', 1, 2, 3, 4, 5}, {'I', 0, 0}, statusRecord(0)}, std::chrono::milliseconds(2000)});
  const auto kx20 = onlyKx20Device();
  ASSERT_TRUE(kx20);
  ASSERT_EQ(IOHIDDeviceOpen(kx20.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  const ReportRecorder recorder(kx20.get(), 8);
  IOHIDDeviceScheduleWithRunLoop(kx20.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  // Starts the timing only once records are pouring in; otherwise the runs could pass on a quiet
  // connection.
  ASSERT_TRUE(eventually([&device] { return device.recordsSent() >= 1000; }));  // the flood is on
  // With true, a skipped record must not count as a handled source either, so both runs time out.
  for (const bool returnAfterSourceHandled : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, returnAfterSourceHandled), kCFRunLoopRunTimedOut);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.1);
    EXPECT_LT(elapsed, 0.5);
  }
  EXPECT_TRUE(recorder.reports().empty());
  IOHIDDeviceUnscheduleFromRunLoop(kx20.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  IOHIDDeviceClose(kx20.get(), kIOHIDOptionsTypeNone);
}

TEST(RunLoop, NothingScheduledAnywhereFinishesAtOnce) {
  // Needs no fixture: with no device at all the result is finished, not a timeout after 5 seconds.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5.0, true), kCFRunLoopRunFinished);
}

}  // namespace
}  // namespace kx20::platformtest

// Reports sent with IOHIDDeviceSetReportWithCallback: the call returns at
// once, and the answer (the device's status, its timeout, or the broken
// connection's) reaches the callback only inside a run of the run loop.
#include <thread>

#include "hid_test_helpers.h"

namespace kx20::platformtest {
namespace {

using kx20::testsupport::DeviceAnswer;
using kx20::testsupport::statusRecord;

// The same value as kIOReturnError. The literal is unsigned and too large for the signed IOReturn,
// hence the cast.
constexpr IOReturn kGeneralError = static_cast<IOReturn>(0xE00002BCu);

// Every callback a report sent with one gets.
struct Answers {
  struct Answer {
    IOReturn status;
    void* sender;
    IOHIDReportType type;
    uint32_t reportID;
    // The pointer as the callback got it, not a copy, so that a test can check it is the sender's
    // own buffer.
    const uint8_t* report;
    CFIndex length;
  };
  std::vector<Answer> got;

  // Static, so that it can be passed as a plain C callback; the Answers object to fill comes in
  // through the context.
  static void record(void* context, IOReturn result, void* sender, IOHIDReportType type, uint32_t reportID,
                     uint8_t* report, CFIndex reportLength) {
    static_cast<Answers*>(context)->got.push_back(Answer{result, sender, type, reportID, report, reportLength});
  }
};

class TimedSendTest : public ScheduledKx20Test {
 protected:
  // The return value tells only whether the report went out. How the device answered ends up in
  // answers_ during a later run. The timeout is in seconds.
  IOReturn send(double timeout = 5.0) {
    return IOHIDDeviceSetReportWithCallback(kx20_.get(), kIOHIDReportTypeOutput, 0, report_, sizeof report_, timeout,
                                            &Answers::record, &answers_);
  }
  // Runs the run loop until a callback came, for at most `seconds`.
  void runUntilAnswered(double seconds = 5.0) {
    const auto start = std::chrono::steady_clock::now();
    // Counts from what is already there, so a second call waits for the next answer instead of
    // returning for an old one.
    const std::size_t before = answers_.got.size();
    while (answers_.got.size() == before && secondsSince(start) < seconds) {
      // A handled source need not be an answer, so the loop looks at the count after each short
      // run. The slice lets the total overshoot `seconds` by about 0.05.
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
  }

  Answers answers_;
  // A member rather than a local of send(), because the callback gets this pointer back after
  // send() has returned.
  uint8_t report_[8] = {7, 1, 2, 3, 4, 5, 6, 7};
};

TEST_F(TimedSendTest, TheAnswerComesOnlyInsideARun) {
  device_->setWriteAnswer(DeviceAnswer::withStatus(0xE00002BCu));
  ASSERT_EQ(send(), kIOReturnSuccess);
  // The device receives on its own time, so its messages may be read only after this wait.
  ASSERT_TRUE(device_->waitForMessages('W', 1));
  EXPECT_EQ(device_->messages('W')[0].reportBytes(), Bytes(report_, report_ + sizeof report_));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the S has had time to come
  EXPECT_TRUE(answers_.got.empty());
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5.0, true), kCFRunLoopRunHandledSource);
  ASSERT_EQ(answers_.got.size(), 1u);
  const auto& answer = answers_.got[0];
  EXPECT_EQ(answer.status, kGeneralError);
  EXPECT_EQ(answer.sender, static_cast<void*>(kx20_.get()));
  EXPECT_EQ(answer.type, kIOHIDReportTypeOutput);
  EXPECT_EQ(answer.reportID, 0u);
  EXPECT_EQ(answer.report, report_);
  EXPECT_EQ(answer.length, 8);
}

TEST_F(TimedSendTest, AnUnansweredReportTimesOutAndItsLateAnswerIsDropped) {
  device_->setWriteAnswer(DeviceAnswer::silent());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(send(0.3), kIOReturnSuccess);
  // Well below the timeout of 0.3 s, so the call itself cannot have waited for it.
  EXPECT_LT(secondsSince(start), 0.1);
  runUntilAnswered();
  const double elapsed = secondsSince(start);
  ASSERT_EQ(answers_.got.size(), 1u);
  EXPECT_EQ(answers_.got[0].status, kIOReturnTimeout);
  EXPECT_GE(elapsed, 0.3);
  EXPECT_LT(elapsed, 0.8);
  // The first S answers the first W, whose callback was told already; the second is the next report's.
  device_->sendRecord(statusRecord(0xE00002BCu));
  device_->setWriteAnswer(DeviceAnswer::withStatus(0));
  // The two statuses differ on purpose: if the late error were matched to this report, the second
  // answer would be an error instead of success.
  ASSERT_EQ(send(), kIOReturnSuccess);
  runUntilAnswered();
  ASSERT_EQ(answers_.got.size(), 2u);
  EXPECT_EQ(answers_.got[1].status, kIOReturnSuccess);
}

TEST_F(TimedSendTest, AnswersComeInTheOrderTheReportsWereSent) {
  device_->setWriteAnswer(DeviceAnswer::silent());
  ASSERT_EQ(send(), kIOReturnSuccess);
  ASSERT_EQ(send(), kIOReturnSuccess);
  ASSERT_TRUE(device_->waitForMessages('W', 2));
  // An error for the first report and success for the second, so swapped answers would show.
  device_->sendRecord(statusRecord(0xE00002BCu));
  device_->sendRecord(statusRecord(0));
  // One call for each answer, since a call may return as soon as one has come.
  runUntilAnswered();
  runUntilAnswered();
  ASSERT_EQ(answers_.got.size(), 2u);
  EXPECT_EQ(answers_.got[0].status, kGeneralError);
  EXPECT_EQ(answers_.got[1].status, kIOReturnSuccess);
}

TEST_F(TimedSendTest, AReportOfADeviceThatGoesAwayIsAnsweredAsTheConnectionBroke) {
  device_->setWriteAnswer(DeviceAnswer::silent());
  int removals = 0;
  IOHIDDeviceRegisterRemovalCallback(
      kx20_.get(), [](void* context, IOReturn, void*) { ++*static_cast<int*>(context); }, &removals);
  ASSERT_EQ(send(), kIOReturnSuccess);
  ASSERT_TRUE(device_->waitForMessages('W', 1));
  // The report's own timeout is 5 seconds. An answer within 1 second, with bad argument instead of
  // timeout as its status, must therefore come from the broken connection.
  device_->hangUp();
  const auto start = std::chrono::steady_clock::now();
  runUntilAnswered();
  EXPECT_LT(secondsSince(start), 1.0);
  ASSERT_EQ(answers_.got.size(), 1u);
  EXPECT_EQ(answers_.got[0].status, kIOReturnBadArgument);
  // A run of no length, in case the removal callback did not come in the same run as the answer.
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
  EXPECT_EQ(removals, 1);
  // Once the connection is known to be broken, the failure comes straight from the call.
  EXPECT_EQ(send(), kIOReturnBadArgument);
}

TEST_F(TimedSendTest, ADeviceNotScheduledCallsNothingBack) {
  IOHIDDeviceUnscheduleFromRunLoop(kx20_.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  ASSERT_EQ(send(0.1), kIOReturnSuccess);
  // Sleeps past the 0.1 s timeout, so the report is overdue by the time of the run. With nothing
  // scheduled the run finishes at once and the callback waits until the device is scheduled again.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true), kCFRunLoopRunFinished);
  EXPECT_TRUE(answers_.got.empty());
  IOHIDDeviceScheduleWithRunLoop(kx20_.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  runUntilAnswered();
  ASSERT_EQ(answers_.got.size(), 1u);
}

TEST_F(TimedSendTest, NothingIsSentToADeviceThatIsNotOpen) {
  IOHIDDeviceClose(kx20_.get(), kIOHIDOptionsTypeNone);
  // Refused by the call itself, so neither a message to the device nor a later callback may
  // follow.
  EXPECT_EQ(send(), kIOReturnNotOpen);
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
  EXPECT_TRUE(answers_.got.empty());
  EXPECT_TRUE(device_->messages('W').empty());
}

}  // namespace
}  // namespace kx20::platformtest

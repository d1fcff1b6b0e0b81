/*
 * Runs whole command exchanges through a Reader against a virtual device and checks what goes out,
 * what comes back and how long it takes. An exchange drains old input for 0.1 s, sends the frame
 * in counted reports, then waits in steps of 0.05 s for the matching reply, with one deadline over
 * sending and waiting. Tests script the device through its write hook and write answer, and read
 * its 'W' messages to see what was sent. The global stopSignal is shared by the whole process, so
 * a test that sets it must clear it again before the next one runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "reader_fixture.h"
#include "support/outcome.h"
#include "transport/interruption.h"
#include "transport/reader.h"

namespace kx20::readertest {
namespace {

using testsupport::Outcome;
using testsupport::outcomeOf;

using std::chrono::steady_clock;

// The fixture's identifying device answers 0x10 with this frame, so a test can compare the whole
// reply and not merely see that one came.
const Bytes kIdentifyReply = replyFrame(0x10, 1, kIdentity);

// The caller's code for the exchange: the Reader raises whatever it is given.
constexpr ErrorCode kCallersCode = ErrorCode::InvalidInventory;

// Whether the exchange was answered, or the failure.
Outcome queried(Reader& reader, std::uint8_t command, const Bytes& payload = {}, ErrorCode code = kCallersCode,
                kx20::Patience patience = kx20::Patience::Own) {
  // The reply is dropped here; tests that need its bytes call query themselves.
  return outcomeOf([&] { reader.query(command, payload, code, patience); });
}

// A report carries at most 31 frame bytes, or one less than its size when it is smaller. A payload
// of 60 makes a frame of 67 bytes, which goes out as 31, 31 and 5 even in 64-byte reports, while
// an 8-byte report has room for 7.
struct ChunkCase {
  int reportSize;
  std::size_t payloadSize;
  std::vector<std::size_t> counts;  // frame bytes per output report

  std::string name() const { return "Report" + std::to_string(reportSize) + "Payload" + std::to_string(payloadSize); }
  friend void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name(); }
};

class Chunking : public ReaderTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(Chunking, FrameGoesOutInZeroFilledReports) {
  const ChunkCase& c = GetParam();
  // Only the output size varies; the input size stays at 64, so the answer arrives in the same way
  // in each case.
  VirtualDevice& device = addIdentifyingDevice(described(testsupport::kx20Description(64, c.reportSize)));
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  const Bytes payload(c.payloadSize, 0xA5);
  EXPECT_EQ(reader.query(0x10, payload, ErrorCode::IdentifyFailed), kIdentifyReply);
  ::testing::internal::GetCapturedStderr();

  const auto writes = device.messages('W');
  // The loop below indexes counts by report, so a wrong number of reports has to end the test
  // here.
  ASSERT_EQ(writes.size(), c.counts.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Type 1 is an output report in IOKit's numbering. With report ID 0 no ID byte is put in
    // front, so the count is the first byte of the report.
    EXPECT_EQ(writes[i].reportType(), 1);
    EXPECT_EQ(writes[i].reportId(), 0);
    const Bytes report = writes[i].reportBytes();
    ASSERT_EQ(report.size(), static_cast<std::size_t>(c.reportSize));
    EXPECT_EQ(report[0], c.counts[i]);
    // The filler starts behind the count byte and the carried bytes. A full report, such as 7
    // bytes in a report of 8, leaves nothing to check.
    for (std::size_t j = 1 + c.counts[i]; j < report.size(); ++j) {
      ASSERT_EQ(report[j], 0) << "report " << i << " byte " << j;
    }
  }
  // Joining the carried bytes in the order they were sent must give the frame back, which catches
  // reports that are swapped, repeated or cut short.
  EXPECT_EQ(carriedFrameBytes(writes), buildFrame(0x10, payload));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Chunking,
                         ::testing::Values(ChunkCase{8, 0, {7}}, ChunkCase{8, 1, {7, 1}}, ChunkCase{32, 0, {7}},
                                           ChunkCase{32, 40, {31, 16}}, ChunkCase{64, 40, {31, 16}},
                                           ChunkCase{64, 60, {31, 31, 5}}),
                         [](const auto& info) { return info.param.name(); });

// The open accepts these output sizes, and the refusal comes with the first query, before a single
// report has gone out. The limits are 8, the smallest size used in the chunking cases, and 4096.
TEST_F(ReaderTest, RefusedOutputReportSizeSendsNothing) {
  for (const std::string line :
       {"MaxOutputReportSize=7\n", "MaxOutputReportSize=4097\n", "", "MaxOutputReportSize=a\n"}) {
    VirtualDevice& device = addIdentifyingDevice(
        described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=65280\nMaxInputReportSize=64\n" + line));
    ::testing::internal::CaptureStderr();
    {
      Reader reader(false);
      EXPECT_EQ(queried(reader, 0x10), ErrorCode::InvalidHidDescriptor) << line;
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(device.messages('W').empty()) << line;
    // The next round adds a device of its own, and two matching ones would fail the open with
    // MultipleReaders. The Reader has left its scope by now, and the device reference must not be
    // used after this.
    devices_.clear();
  }
}

TEST_F(ReaderTest, LateAnswerArrivingInThePreDrainIsNeverReturned) {
  // It has the same code and status as the true reply and differs only in its data, so nothing but
  // the drain can keep it from being taken as the answer.
  const Bytes stale = replyFrame(0x10, 1, Bytes(9, 0xEE));
  VirtualDevice& device = addIdentifyingDevice();
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  // The records are sent before the query, so they are already waiting when its pre-drain begins.
  for (const Bytes& record : inputRecords(stale)) {
    device.sendRecord(record);
  }
  EXPECT_EQ(reader.query(0x10, {}, ErrorCode::IdentifyFailed), kIdentifyReply);
  ::testing::internal::GetCapturedStderr();
}

// What the caller does after starting the pre-drain early is part of it,
// however long it takes: an answer that came meanwhile is drained all the same.
TEST_F(ReaderTest, APreDrainStartedEarlyStillDrainsWhatCameMeanwhile) {
  const Bytes stale = replyFrame(0x10, 1, Bytes(9, 0xEE));
  VirtualDevice& device = addIdentifyingDevice();
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  // One delay is shorter than the 0.1 s pre-drain and one is longer, so the query has to wait out
  // the rest in the first case and still has to drain in the second.
  for (const auto work : {std::chrono::milliseconds(20), std::chrono::milliseconds(150)}) {
    const auto start = steady_clock::now();
    reader.startPreDrain();
    for (const Bytes& record : inputRecords(stale)) {
      device.sendRecord(record);
    }
    std::this_thread::sleep_for(work);
    EXPECT_EQ(reader.query(0x10, {}, ErrorCode::IdentifyFailed), kIdentifyReply) << work.count() << " ms";
    // The pre-drain and one wait step, counted from the start.
    EXPECT_GE(secondsSince(start), std::max(0.1, std::chrono::duration<double>(work).count()) + 0.05);
  }
  ::testing::internal::GetCapturedStderr();
}

TEST_F(ReaderTest, ReplyInPiecesOverSeveralWaitSteps) {
  VirtualDevice& device = addDevice("kx20");
  device.setWriteHook([&device](const testsupport::Message&) {
    // Sent from the device's own thread while the tool waits in its run loop.
    for (std::size_t offset = 0; offset < kIdentifyReply.size(); offset += 6) {
      const Bytes piece(kIdentifyReply.begin() + static_cast<long>(offset),
                        kIdentifyReply.begin() + static_cast<long>(std::min(offset + 6, kIdentifyReply.size())));
      // Each piece travels in a report of its own with its own count, so the frame has to be
      // joined across reports as well as across wait steps: the 80 ms pause is longer than one
      // step of 50 ms.
      device.sendInput(0, carryInReport(piece, 64));
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    // The pieces have already been sent from inside the hook, so it has no further records to hand
    // over.
    return std::vector<Bytes>{};
  });
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  const auto start = steady_clock::now();
  EXPECT_EQ(reader.query(0x10, {}, ErrorCode::IdentifyFailed), kIdentifyReply);
  // The pre-drain takes 0.1 s, and the last of the three pieces leaves after two pauses of 80 ms.
  EXPECT_GE(secondsSince(start), 0.1 + 0.16);
  ::testing::internal::GetCapturedStderr();
}

// A status of 0 is still an answer: query hands the frame back instead of raising the caller's
// code, and it is left to the caller to judge the status byte.
TEST_F(ReaderTest, ReplyWithFailureStatusIsReturned) {
  const Bytes refused = replyFrame(0x24, 0);
  addAnsweringDevice([&](std::uint8_t) { return inputRecords(refused); });
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  EXPECT_EQ(reader.query(0x24, {0x05, 0x40}, ErrorCode::PowerWriteFailed), refused);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(ReaderTest, SameCommandTwiceStartsFromEmptyBuffers) {
  int answered = 0;
  addAnsweringDevice([&](std::uint8_t command) {
    ++answered;
    return inputRecords(replyFrame(command, 1, Bytes(9, static_cast<std::uint8_t>(answered))));
  });
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  // Index 7 is the first data byte, behind the start, length, address, code and status bytes. The
  // device fills the data with the number of the answer, so a reply left over from the first
  // exchange would show 1 again in the second.
  EXPECT_EQ(reader.query(0x10, {}, ErrorCode::IdentifyFailed)[7], 1);
  EXPECT_EQ(reader.query(0x10, {}, ErrorCode::IdentifyFailed)[7], 2);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(ReaderTest, AnAnswerAfterATimeoutMayBeLateUntilAnotherCommandIsAnswered) {
  int writes = 0;
  addAnsweringDevice([&](std::uint8_t command) {
    ++writes;
    // Only the first command goes unanswered; later ones get a reply that carries their own code.
    return writes == 1 ? std::vector<Bytes>{} : inputRecords(replyFrame(command, 1, kIdentity));
  });
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  EXPECT_EQ(queried(reader, 0x10), kCallersCode);
  EXPECT_EQ(reader.query(0x10, {}, ErrorCode::IdentifyFailed), kIdentifyReply);
  // The reply is returned as usual, yet it could belong to the first 0x10, whose answer never
  // came. The caller has to ask after the query, as the flag describes the latest reply.
  EXPECT_TRUE(reader.lastReplyMayBeLate());
  // An answer to a different command shows that the earlier 0x10 is no longer outstanding, so the
  // next 0x10 reply counts as its own.
  reader.query(0x23, {0x02}, ErrorCode::ReadConfigFailed);
  EXPECT_FALSE(reader.lastReplyMayBeLate());
  EXPECT_FALSE(reader.query(0x10, {}, ErrorCode::IdentifyFailed).empty());
  EXPECT_FALSE(reader.lastReplyMayBeLate());
  // Unlike the lateness flag, this record is not cleared by later answers.
  EXPECT_TRUE(reader.everUnanswered(0x10));
  EXPECT_FALSE(reader.everUnanswered(0x23));
  ::testing::internal::GetCapturedStderr();
}

// Sets the stop request as the tool's signal handler does, and clears it again.
class StopRequested {
 public:
  // The request is tied to a scope, so it is cleared even when an assertion or an exception leaves
  // the test early. A request left set would stop the exchanges of later tests.
  StopRequested() { stopSignal = SIGTERM; }
  ~StopRequested() { stopSignal = 0; }
  // A copy would clear the request when it is destroyed, while the first object is still meant to
  // hold it.
  StopRequested(const StopRequested&) = delete;
  StopRequested& operator=(const StopRequested&) = delete;
};

TEST_F(ReaderTest, AStopRequestSendsNothingUnlessTheExchangeMustRunToItsEnd) {
  VirtualDevice& device = addIdentifyingDevice();
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  const StopRequested stop;
  // The stop is noticed before the first report is sent, which the empty list of writes confirms.
  EXPECT_THROW(reader.query(0x10, {}, ErrorCode::IdentifyFailed), Interrupted);
  EXPECT_TRUE(device.messages('W').empty());
  {
    // The guard acts on this Reader until the block ends. It holds the request off without using
    // it up, so stopIfInterrupted still throws afterwards.
    const kx20::Uninterruptible toTheEnd(reader);
    EXPECT_EQ(reader.query(0x10, {}, ErrorCode::IdentifyFailed), kIdentifyReply);
  }
  EXPECT_THROW(reader.stopIfInterrupted(), Interrupted);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(ReaderTest, AStopRequestWhileAwaitingAnAnswerAbandonsTheExchange) {
  addDeviceStoppedAtEachCommand();
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  const auto start = steady_clock::now();
  EXPECT_THROW(reader.query(0x24, {0x02, 0x00}, ErrorCode::SetConfigFailed), Interrupted);
  // The device raised the signal here, so no StopRequested object will clear it.
  stopSignal = 0;
  // The run that noticed it was not cut short, and no more than one more began.
  EXPECT_LT(secondsSince(start), 0.1 + 2 * 0.05 + 0.5);
  // The command had gone out, so its answer may yet come, and the exchange has to be recorded as
  // unanswered.
  EXPECT_TRUE(reader.everUnanswered(0x24));
  ::testing::internal::GetCapturedStderr();
}

// This is the middle policy: an exchange that has begun runs to its answer, but the stop takes
// effect before the next one.
TEST_F(ReaderTest, UnderWholeExchangesAStopWaitsForTheAnswerAndStopsTheNextCommand) {
  VirtualDevice& device = addDevice("kx20");
  // The stop comes once the command has gone out, and the reader answers 0.3 s after it.
  device.setWriteHook([](const testsupport::Message&) {
    stopSignal = SIGTERM;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return inputRecords(kIdentifyReply);
  });
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  {
    const kx20::WholeExchanges toTheAnswer(reader);
    EXPECT_EQ(reader.query(0x10, {}, ErrorCode::IdentifyFailed), kIdentifyReply);
    EXPECT_FALSE(reader.everUnanswered(0x10));
    EXPECT_THROW(reader.stopIfInterrupted(), Interrupted);
    // The signal is still set, so this query throws under the same guard and adds no report to the
    // single one counted below.
    EXPECT_THROW(reader.query(0x10, {}, ErrorCode::IdentifyFailed), Interrupted);
  }
  stopSignal = 0;
  EXPECT_EQ(device.messages('W').size(), 1u);
  ::testing::internal::GetCapturedStderr();
}

// timeout is the wait expected after the pre-drain, in seconds: 7 for the EPC write, 2 for
// identify, and 9, the sum of both, behind an interrupted run.
struct DeadlineCase {
  std::uint8_t command;
  double timeout;
  kx20::Patience patience = kx20::Patience::Own;

  std::string name() const {
    // Command 0x04 is named without regard to its patience, so a second 0x04 case would need a
    // name of its own: the names of a suite must differ.
    return command == 0x04                                      ? "WriteEpc"
           : patience == kx20::Patience::BehindAnInterruptedRun ? "IdentifyBehindAnInterruptedRun"
                                                                : "Identify";
  }
  friend void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name(); }
};

class Deadline : public ReaderTest, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(Deadline, UnansweredCommandRaisesTheCallersCode) {
  addDevice("kx20");
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  const auto start = steady_clock::now();
  // The default kCallersCode is not a code that fits either command, so seeing it here shows that
  // the Reader passes on what it was given.
  EXPECT_EQ(queried(reader, GetParam().command, {}, kCallersCode, GetParam().patience), kCallersCode);
  const double elapsed = secondsSince(start);
  // Pre-drain plus the timeout; the wait overshoots by at most one step (and the machine's load).
  EXPECT_GE(elapsed, 0.1 + GetParam().timeout - 0.01);
  EXPECT_LT(elapsed, 0.1 + GetParam().timeout + 0.05 + 0.5);
  ::testing::internal::GetCapturedStderr();
}

// A reader that takes no report holds the exchange no longer than one that
// does not answer: the send fails at the same deadline, saying so.
TEST_P(Deadline, AReportNeverTakenFailsTheSendAtTheDeadline) {
  VirtualDevice& device = addDevice("kx20");
  device.setWriteAnswer(testsupport::DeviceAnswer::silent());
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  const auto start = steady_clock::now();
  // The failure is HidSendFailed and not the caller's code, because the report itself was never
  // taken; the caller's code stands for a command that went out and got no reply.
  EXPECT_EQ(queried(reader, GetParam().command, {}, kCallersCode, GetParam().patience), ErrorCode::HidSendFailed);
  const double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 0.1 + GetParam().timeout - 0.01);
  EXPECT_LT(elapsed, 0.1 + GetParam().timeout + 0.05 + 0.5);
  // The report was handed over even though nothing confirmed it, so the command still counts as
  // unanswered.
  EXPECT_TRUE(reader.everUnanswered(GetParam().command));
  char reason[80];
  // The %g format drops the trailing zero, so 2.0 reads "2 s" in the message.
  std::snprintf(reason, sizeof reason, "kx20: the reader took no report for %g s: replug it\n", GetParam().timeout);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("KX20 HID input=64 output=64\n") + reason);
}

// Behind an interrupted run the reader may first finish that run's EPC write.
INSTANTIATE_TEST_SUITE_P(Commands, Deadline,
                         ::testing::Values(DeadlineCase{0x10, 2.0}, DeadlineCase{0x04, 7.0},
                                           DeadlineCase{0x10, 9.0, kx20::Patience::BehindAnInterruptedRun}),
                         [](const auto& info) { return info.param.name(); });

// Each report is taken 0.5 s after it was sent; the frame's three reports and
// the answer that never comes share one deadline from the first report on.
TEST_F(ReaderTest, SendingAndTheReplysWaitShareOneDeadline) {
  VirtualDevice& device = addDevice("kx20");
  // The silent answer switches off the immediate confirmation, so that the hook can send the
  // status record itself, half a second late.
  device.setWriteAnswer(testsupport::DeviceAnswer::silent());
  device.setWriteHook([](const testsupport::Message&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return std::vector<Bytes>{testsupport::statusRecord(0)};
  });
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  const auto start = steady_clock::now();
  // A payload of 60 makes three reports, which take 1.5 s to be accepted and leave 0.5 s of the 2
  // s for the reply. A deadline that began anew after sending would end at about 3.6 s, past the
  // limit below. The caller's code comes back because sending did succeed.
  EXPECT_EQ(queried(reader, 0x10, Bytes(60, 0x11)), kCallersCode);
  EXPECT_EQ(device.messages('W').size(), 3u);
  EXPECT_LT(secondsSince(start), 0.1 + 2.0 + 0.05 + 0.5);
  ::testing::internal::GetCapturedStderr();
}

// A stop signal while a report waits to be taken cuts in as it does while an
// answer is awaited: the exchange is abandoned, unless the policy makes it run
// to its deadline; either way the command may have gone out.
struct StopWhileSendingCase {
  // One stop policy and whether a stop cuts the send short under it. Only Anywhere does so.
  const char* name;
  kx20::StopPolicy policy;
  bool interrupted;
};

void PrintTo(const StopWhileSendingCase& c, std::ostream* os) { *os << c.name; }

class StopWhileSending : public ReaderTest, public ::testing::WithParamInterface<StopWhileSendingCase> {};

TEST_P(StopWhileSending, FollowsTheStopPolicy) {
  VirtualDevice& device = addDeviceStoppedAtEachCommand();
  // With no report confirmed, the exchange is still sending when the stop arrives.
  device.setWriteAnswer(testsupport::DeviceAnswer::silent());
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  const auto start = steady_clock::now();
  const auto query = [&] { return queried(reader, 0x24, {0x02, 0x00}, ErrorCode::SetConfigFailed); };
  // The lambda is called on the spot so that the guard chosen by the policy lives until query has
  // returned. A guard declared in the switch of the test body would be gone before the exchange
  // began.
  const Outcome outcome = [&] {
    switch (GetParam().policy) {
      case kx20::StopPolicy::Anywhere:
        // No guard is needed for the Reader's default policy, so control falls through to the
        // plain query at the end.
        break;
      case kx20::StopPolicy::BetweenExchanges: {
        const kx20::WholeExchanges toTheAnswer(reader);
        return query();
      }
      case kx20::StopPolicy::Never: {
        const kx20::Uninterruptible toTheEnd(reader);
        return query();
      }
    }
    return query();
  }();
  const double elapsed = secondsSince(start);
  // The signal is cleared once the exchange is over and before the checks, so it cannot reach a
  // later test.
  stopSignal = 0;
  if (GetParam().interrupted) {
    EXPECT_EQ(outcome, ErrorCode::Interrupted);
    EXPECT_LT(elapsed, 0.1 + 2 * 0.05 + 0.5);
  } else {
    // Both guards give the same result here because the stop comes in the middle of an exchange.
    // They differ only in whether another exchange may begin afterwards.
    EXPECT_EQ(outcome, ErrorCode::HidSendFailed);
    EXPECT_GE(elapsed, 0.1 + 2.0 - 0.01);
  }
  EXPECT_TRUE(reader.everUnanswered(0x24));
  ::testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Policies, StopWhileSending,
                         ::testing::Values(StopWhileSendingCase{"Anywhere", kx20::StopPolicy::Anywhere, true},
                                           StopWhileSendingCase{"WholeExchanges", kx20::StopPolicy::BetweenExchanges,
                                                                false},
                                           StopWhileSendingCase{"Never", kx20::StopPolicy::Never, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, RefusedOutputReportInTheMiddleOfAFrame) {
  VirtualDevice& device = addDevice("kx20");
  // The first report is accepted, and the hook it triggers makes the device refuse the ones that
  // follow.
  device.setWriteHook([&device](const testsupport::Message&) {
    device.setWriteAnswer(testsupport::DeviceAnswer::withStatus(0xE00002BC));
    return std::vector<Bytes>{};
  });
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  const auto start = steady_clock::now();
  EXPECT_EQ(queried(reader, 0x04, Bytes(60, 0x11)), ErrorCode::HidSendFailed);
  EXPECT_LT(secondsSince(start), 1.0);  // no wait for a reply
  // The frame of 67 bytes needs three reports. The second is refused, and the third must not be
  // sent after it.
  EXPECT_EQ(device.messages('W').size(), 2u);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(ReaderTest, DeviceThatDisappearsMidExchange) {
  VirtualDevice& device = addDevice("kx20");
  // Unplugged once the command's S has gone out, while the run waits for the reply.
  device.setWriteHook([&device](const testsupport::Message&) {
    device.hangUp();
    return std::vector<Bytes>{};
  });
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  // The report went out before the device vanished, so the exchange fails for want of a reply,
  // with the caller's code. The second query fails earlier, at the send.
  EXPECT_EQ(queried(reader, 0x10, {}, ErrorCode::IdentifyFailed), ErrorCode::IdentifyFailed);
  // Gone now: the next exchange cannot send.
  EXPECT_EQ(queried(reader, 0x10, {}, ErrorCode::IdentifyFailed), ErrorCode::HidSendFailed);
  ::testing::internal::GetCapturedStderr();
}

// Unplugged as the report comes: the send fails, and the removal that the
// run loop delivers after it tells why, once for the run.
TEST_F(ReaderTest, AnUnplugDuringASendIsSaidToBeOne) {
  addDevice("kx20").setWriteAnswer(testsupport::DeviceAnswer::hangUp());
  ::testing::internal::CaptureStderr();
  Reader reader(false);
  EXPECT_EQ(queried(reader, 0x10, {}, ErrorCode::IdentifyFailed), ErrorCode::HidSendFailed);
  // The second failure is there to show that the disconnection is not reported twice.
  EXPECT_EQ(queried(reader, 0x10, {}, ErrorCode::IdentifyFailed), ErrorCode::HidSendFailed);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KX20 HID input=64 output=64\n"
            "kx20: the reader was disconnected\n");
}

// A send refused as not permitted: what macOS 11 and 12 say of another
// program's seizure to an account that may use the reader, and of a session
// in the background to one that may not.
struct NotPermittedCase {
  const char* name;
  bool accountMayUseReaders;
  std::string said;
};

void PrintTo(const NotPermittedCase& c, std::ostream* os) { *os << c.name; }

class NotPermittedSend : public ReaderTest, public ::testing::WithParamInterface<NotPermittedCase> {};

TEST_P(NotPermittedSend, SaysWhatItMeansForTheAccount) {
  addDevice("kx20").setWriteAnswer(testsupport::DeviceAnswer::withStatus(0xE00002E2));
  ::testing::internal::CaptureStderr();
  // No platform reason is given, so the wording has to follow from the account flag alone.
  Reader reader(kx20::findReader({}), false, kx20::RefusalContext{GetParam().accountMayUseReaders, std::nullopt});
  EXPECT_EQ(queried(reader, 0x10, {}, ErrorCode::IdentifyFailed), ErrorCode::HidSendFailed);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KX20 HID input=64 output=64\nkx20: " + GetParam().said + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, NotPermittedSend,
    ::testing::Values(
        NotPermittedCase{"RootOrTheConsolesUser", true,
                         "another program may have taken the reader for itself (macOS 11 and 12 refuse a send so when "
                         "a program seizes the reader): quit the program that uses it (ioreg -lw0 -r -c "
                         "IOHIDLibUserClient | grep IOUserClientCreator names each program that has a HID device "
                         "open), then run again"},
        NotPermittedCase{"AnotherAccount", false,
                         "macOS lets only the user at the console, or root, use this reader, and this account's "
                         "session is in the background (fast user switching put another at the screen): switch back "
                         "to it, or run as root"}),
    [](const auto& info) { return std::string(info.param.name); });

// Received reports are dumped before their count is checked, so one that is ignored afterwards
// still appears, while a failed status or an empty report leaves no line.
TEST_F(ReaderTest, DebugDumpsEveryReportByteForByte) {
  VirtualDevice& device = addIdentifyingDevice();
  ::testing::internal::CaptureStderr();
  {
    Reader reader(true);
    // Dropped without a dump: a bad status, an empty report. Dumped, then ignored: an impossible count.
    device.sendInput(0xE00002BC, carryInReport(Bytes{0x43}, 8));
    device.sendInput(0, {});
    // The count claims nine bytes where only two follow, so nothing of it may reach the reply.
    // These inputs are queued before the query and read during its pre-drain, which is why this
    // dump comes ahead of the TX line.
    device.sendInput(0, Bytes{0x09, 0x43, 0x54});
    EXPECT_EQ(reader.query(0x10, {}, ErrorCode::IdentifyFailed), kIdentifyReply);
  }
  // The 64-byte report holds the count and the seven frame bytes, which leaves 56 filler bytes of
  // two hexadecimal digits each.
  const std::string zeros = std::string(2 * 56, '0');
  const std::string expected =
      "KX20 HID input=64 output=64\n"
      "HID RX 094354\n"
      "HID TX 0753570003FF1044" +
      zeros +
      "\n"
      "HID RX " +
      hexText(inputReports(kIdentifyReply)[0].data(), 64) + "\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
}

// The line with the sizes is printed with or without the switch; only the RX and TX lines depend
// on it.
TEST_F(ReaderTest, NoDumpsWithoutTheSwitch) {
  addIdentifyingDevice();
  ::testing::internal::CaptureStderr();
  {
    Reader reader(false);
    reader.query(0x10, {}, ErrorCode::IdentifyFailed);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KX20 HID input=64 output=64\n");
}

}  // namespace
}  // namespace kx20::readertest

// A reader that answers from a script and keeps a trace of what it was sent,
// for the operations that are templates over the reader type.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/byte_vector.h"
#include "common/error_code.h"
#include "common/hex_text.h"
#include "executor/command_reader.h"
#include "support/error_code_printing.h"
#include "support/reader_fixtures.h"
#include "transport/exchange_timing.h"
#include "transport/interruption.h"
#include "transport/late_replies.h"
#include "transport/stop_policy.h"

namespace kx20::testsupport {

// One scripted outcome of an exchange.
struct Answer {
  enum class Kind { Frame, Timeout, Raise, RaiseOther, OutOfMemory } kind = Kind::Frame;
  ByteVector frame{};
  ErrorCode code{};         // the failure raised for Raise
  std::string message{};    // the runtime error's message for RaiseOther
  bool stopSignal = false;  // a stop signal comes while the answer is awaited
};
inline Answer frame(ByteVector bytes) { return {.kind = Answer::Kind::Frame, .frame = std::move(bytes)}; }
inline Answer timeout() { return {.kind = Answer::Kind::Timeout}; }
// A failure of the tool, as the Reader raises it (a send that fails: ErrorCode::HidSendFailed).
inline Answer raise(ErrorCode code) { return {.kind = Answer::Kind::Raise, .code = code}; }
// A runtime error that is none of the tool's failures, whatever its message.
inline Answer raiseOther(std::string message) {
  return {.kind = Answer::Kind::RaiseOther, .message = std::move(message)};
}
// A failure outside the runtime errors.
inline Answer outOfMemory() { return {.kind = Answer::Kind::OutOfMemory}; }
// A stop signal comes while the answer is awaited. With no scope open the
// exchange is abandoned; otherwise the answer comes (or not) as scripted and
// the stop is honoured at the next check.
inline Answer stopDuring(Answer answer) {
  answer.stopSignal = true;
  return answer;
}
// A stop signal while an answer is awaited that never comes.
inline Answer interrupt() { return stopDuring(timeout()); }

// Keeps the books of late answers as the Reader does, so that a scripted
// timeout makes the next answer to that command one that may be late, and
// honours stop signals where the Reader does, under the same stop policy.
// Names the constructor that takes a function in place of a script.
struct AnsweredBy {};

class ScriptedReader : public StopPolicySetting {
 public:
  explicit ScriptedReader(std::vector<Answer> script) : script_(script.begin(), script.end()) {}
  // Each exchange answered as the function decides from the command and payload sent.
  using Answerer = std::function<Answer(std::uint8_t command, const ByteVector& payload)>;
  ScriptedReader(AnsweredBy /*tag*/, Answerer answerer) : answerer_(std::move(answerer)) {}

  ByteVector query(std::uint8_t command, const ByteVector& payload, ErrorCode errorCode,
                   Patience patience = Patience::Own) {
    stopIfInterrupted();
    ByteVector sent{command};
    sent.insert(sent.end(), payload.begin(), payload.end());
    trace.push_back(hexText(sent.data(), sent.size()));
    errorCodes.push_back(errorCode);
    policies.push_back(stopPolicy());
    if (patience == Patience::BehindAnInterruptedRun) {
      patientTrace.push_back(trace.back());
    }
    lastReplyMayBeLate_ = false;
    if (!answerer_ && script_.empty()) {
      throw std::logic_error("script exhausted after " + trace.back());
    }
    const Answer answer = answerer_ ? answerer_(command, payload) : script_.front();
    if (!answerer_) {
      script_.pop_front();
    }
    stopRequested_ = stopRequested_ || answer.stopSignal;
    if (answer.stopSignal && allowsStop(StopPolicy::Anywhere)) {
      late_.unanswered(command);
      throw Interrupted();
    }
    switch (answer.kind) {
      case Answer::Kind::Timeout:
        late_.unanswered(command);
        fail(errorCode);
      case Answer::Kind::Raise:
        late_.unanswered(command);
        fail(answer.code);
      case Answer::Kind::RaiseOther:
        late_.unanswered(command);
        throw std::runtime_error(answer.message);
      case Answer::Kind::OutOfMemory:
        throw std::bad_alloc();
      case Answer::Kind::Frame:
        break;
    }
    lastReplyMayBeLate_ = late_.answered(command);
    return answer.frame;
  }

  // Notes which exchange's pre-drain was begun early: its place in the trace.
  void startPreDrain() { earlyPreDrains.push_back(trace.size()); }

  bool lastReplyMayBeLate() const { return lastReplyMayBeLate_; }
  bool everUnanswered(std::uint8_t command) const { return late_.everUnanswered(command); }

  void stopIfInterrupted() const {
    if (stopRequested_ && allowsStop(StopPolicy::BetweenExchanges)) {
      throw Interrupted();
    }
  }

  bool scriptUsedUp() const { return script_.empty(); }
  // A stop signal that came before the run's first exchange.
  void requestStop() { stopRequested_ = true; }

  // One entry per exchange, the command code and payload in hexadecimal
  // ("2302"), and "pause" for every settle pause.
  std::vector<std::string> trace;
  // The code each exchange was sent with, to raise when it goes unanswered.
  std::vector<ErrorCode> errorCodes;
  // The stop policy each exchange was sent under.
  std::vector<StopPolicy> policies;
  // The exchanges that waited behind an interrupted run's last command.
  std::vector<std::string> patientTrace;
  // Where in the trace the exchanges are whose pre-drain began early.
  std::vector<std::size_t> earlyPreDrains;

  // The exchanges sent under the policy.
  std::vector<std::string> tracedUnder(StopPolicy policy) const {
    std::vector<std::string> under;
    for (std::size_t i = 0; i < policies.size(); ++i) {
      if (policies[i] == policy) {
        under.push_back(exchanges()[i]);
      }
    }
    return under;
  }

 private:
  std::vector<std::string> exchanges() const {
    std::vector<std::string> sent;
    for (const std::string& entry : trace) {
      if (entry != "pause") {
        sent.push_back(entry);
      }
    }
    return sent;
  }

  std::deque<Answer> script_;
  Answerer answerer_;
  LateReplies late_;
  bool lastReplyMayBeLate_ = false;
  bool stopRequested_ = false;
};

static_assert(macos::CommandReader<ScriptedReader>, "the scripted reader is a reader as the executor means it");

inline void settlePause(ScriptedReader& reader) {
  reader.trace.emplace_back("pause");
  reader.stopIfInterrupted();
}

}  // namespace kx20::testsupport

// A reader that answers from a script and keeps a trace of what it was sent,
// for the operations that are templates over the reader type.
#pragma once

#include <cstdint>
#include <deque>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/byte_vector.h"
#include "executor/hex.h"
#include "transport/frame_codec.h"
#include "transport/interruption.h"
#include "transport/late_replies.h"

namespace kx20::testing {

inline ByteVector replyFrame(std::uint8_t command, std::uint8_t status, const ByteVector& data = {}) {
  return buildReplyFrame(command, status, data);
}

inline ByteVector identifyReply(const ByteVector& identity = {0x00, 0x0F, 0xA0, 0x01, 0x02, 0x03, 0x0B, 0xC0, 0xFF}) {
  return replyFrame(0x10, 1, identity);
}
inline constexpr const char* kIdentity = "000FA00102030BC0FF";

inline ByteVector configReply(std::uint8_t parameter, std::uint8_t value) {
  return replyFrame(0x23, 1, {parameter, value});
}
inline ByteVector modeReply(std::uint8_t mode) { return configReply(0x02, mode); }
inline ByteVector powerReply(std::uint8_t level) { return configReply(0x05, level); }
inline ByteVector writeConfigReply(std::uint8_t status = 1) { return replyFrame(0x24, status); }
inline ByteVector writeEpcReply(std::uint8_t status = 1) { return replyFrame(0x04, status); }
inline ByteVector noTagReply() { return replyFrame(0x07, 0); }
inline ByteVector tagReply(const ByteVector& epc) {
  ByteVector data{static_cast<std::uint8_t>(epc.size())};
  data.insert(data.end(), epc.begin(), epc.end());
  return replyFrame(0x07, 1, data);
}

// One scripted outcome of an exchange.
struct Answer {
  enum class Kind { Frame, Timeout, Raise, OutOfMemory, Interrupt } kind = Kind::Frame;
  ByteVector frame;
  std::string error;  // the message raised for Raise
};
inline Answer frame(ByteVector bytes) { return {Answer::Kind::Frame, std::move(bytes), {}}; }
inline Answer timeout() { return {Answer::Kind::Timeout, {}, {}}; }
inline Answer raise(std::string message) { return {Answer::Kind::Raise, {}, std::move(message)}; }
// A failure outside the tool's own runtime errors.
inline Answer outOfMemory() { return {Answer::Kind::OutOfMemory, {}, {}}; }
// A stop signal while the answer was awaited: the exchange is abandoned.
inline Answer interrupt() { return {Answer::Kind::Interrupt, {}, {}}; }

// Keeps the books of late answers as the Reader does, so that a scripted
// timeout makes the next answer to that command one that may be late.
class ScriptedReader {
 public:
  explicit ScriptedReader(std::vector<Answer> script) : script_(script.begin(), script.end()) {}

  ByteVector query(std::uint8_t command, const ByteVector& payload, const char* errorCode) {
    ByteVector sent{command};
    sent.insert(sent.end(), payload.begin(), payload.end());
    trace.push_back(macos::hex(sent.data(), sent.size()));
    errorCodes.emplace_back(errorCode);
    if (!interruptible_) {
      uninterruptibleTrace.push_back(trace.back());
    }
    lastReplyMayBeLate_ = false;
    if (script_.empty()) {
      throw std::logic_error("script exhausted after " + trace.back());
    }
    const Answer answer = script_.front();
    script_.pop_front();
    if (answer.kind != Answer::Kind::Frame && answer.kind != Answer::Kind::OutOfMemory) {
      late_.unanswered(command);
    }
    switch (answer.kind) {
      case Answer::Kind::Timeout:
        throw std::runtime_error(errorCode);
      case Answer::Kind::Raise:
        throw std::runtime_error(answer.error);
      case Answer::Kind::OutOfMemory:
        throw std::bad_alloc();
      case Answer::Kind::Interrupt:
        throw Interrupted();
      case Answer::Kind::Frame:
        break;
    }
    lastReplyMayBeLate_ = late_.answered(command);
    return answer.frame;
  }

  bool lastReplyMayBeLate() const { return lastReplyMayBeLate_; }
  bool everUnanswered(std::uint8_t command) const { return late_.everUnanswered(command); }

  class Uninterruptible {
   public:
    explicit Uninterruptible(ScriptedReader& reader) : reader_(reader), was_(reader.interruptible_) {
      reader.interruptible_ = false;
    }
    ~Uninterruptible() { reader_.interruptible_ = was_; }
    Uninterruptible(const Uninterruptible&) = delete;
    Uninterruptible& operator=(const Uninterruptible&) = delete;

   private:
    ScriptedReader& reader_;
    bool was_;
  };

  bool scriptUsedUp() const { return script_.empty(); }

  // One entry per exchange, the command code and payload in hexadecimal
  // ("2302"), and "pause" for every settle pause.
  std::vector<std::string> trace;
  std::vector<std::string> errorCodes;
  // The exchanges sent while an Uninterruptible scope was open.
  std::vector<std::string> uninterruptibleTrace;

 private:
  std::deque<Answer> script_;
  LateReplies late_;
  bool lastReplyMayBeLate_ = false;
  bool interruptible_ = true;
};

inline void settlePause(ScriptedReader& reader) { reader.trace.emplace_back("pause"); }

}  // namespace kx20::testing

/*
 * Plays the reader's part: a command frame goes in, and a Reaction comes out that tells the front
 * what to send and when. answer() first takes any fault due for the command and returns early for
 * those that suppress it altogether; replyWith() handles the rest. The evaluate() family is const
 * and only proposes a status, data and next state, which replyWith() commits, or leaves aside
 * under a forced status. Console lines take another path, through apply(), and change the same
 * state_ and faults_ directly, so the next command sees their effect.
 */
#include "reader_model.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "command_names.h"
#include "common/command_codes.h"
#include "common/epc_limits.h"
#include "common/hex_text.h"
#include "text_values.h"
#include "transport/frame_codec.h"

namespace kx20::sim {
namespace {

constexpr std::uint8_t kSuccess = 1;
constexpr std::uint8_t kRefused = 0;
constexpr std::uint8_t kMaxMode = 2;
constexpr std::uint8_t kMaxPower = 30;
// Larger reports are still filled only this far: with 4096-byte reports, each carries at most 255
// frame bytes.
constexpr std::size_t kMaxFrameBytesPerReport = 255;  // what a count byte can say

// A lone "C", a "CT" with an impossible length and a stray "SW": stray bytes a
// host has to skip one at a time before it finds the reply.
const ByteVector kStrayBytes{0x00, 0x43, 0x00, 0x54, 0x43, 0x54, 0x00, 0x01, 0xFF, 0x53, 0x57};

std::string hexOf(std::span<const std::uint8_t> bytes) { return hexText(bytes.data(), bytes.size()); }

std::string faultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::NoReply:
      return "noreply";
    case FaultKind::LostReply:
      return "lostreply";
    case FaultKind::Status:
      return "status";
    case FaultKind::Garbage:
      return "garbage";
    case FaultKind::Split:
      return "split";
    case FaultKind::Delay:
      return "delay";
    case FaultKind::Drop:
      return "drop";
    case FaultKind::Hang:
      return "hang";
  }
  return "?";
}

}  // namespace

ReaderModel::ReaderModel(ReaderState initial, ReaderSettings settings, SimLog log)
    : state_(std::move(initial)), settings_(std::move(settings)), log_(log) {}

// Taking the fault uses up one occurrence, whatever its kind. Drop, Hang and NoReply return before
// evaluate() runs, so state_ stays as it was.
Reaction ReaderModel::answer(const CommandFrame& command) {
  const std::string name = commandName(command.code);
  log("command " + name + " " + hexOf(command.bytes));
  const auto fault = faults_.take(command.code);
  if (fault) {
    log("fault " + faultName(fault->kind) + " " + name);
  }
  if (fault && fault->kind == FaultKind::Drop) {
    return {Reaction::Kind::Drop, {}, {}};
  }
  if (fault && fault->kind == FaultKind::Hang) {
    return {Reaction::Kind::Hang, {}, {}};
  }
  if (fault && fault->kind == FaultKind::NoReply) {
    return {Reaction::Kind::Silent, {}, {}};
  }
  return replyWith(command, fault);
}

Reaction ReaderModel::replyWith(const CommandFrame& command, std::optional<Fault> fault) {
  // Nothing has changed yet: evaluate() returns the state that would follow, and state_ takes it
  // over only in the branch without a forced status.
  Answer answer = evaluate(command);
  if (fault && fault->kind == FaultKind::Status) {
    // A forced status is the reader's own verdict: nothing is carried out, and
    // only a success carries the data it would have had.
    answer.status = static_cast<std::uint8_t>(fault->value);
    if (answer.status != kSuccess) {
      answer.data.clear();
    }
  } else {
    // Must come before the assignment, while state_ still holds the old tag. Writing the EPC the
    // tag already has is not logged.
    if (answer.next.epc != state_.epc && answer.next.epc) {
      log("tag written " + hexOf(*answer.next.epc));
    }
    state_ = answer.next;
  }
  const ByteVector frame = buildReplyFrame(command.code, answer.status, answer.data);
  // Checked after state_ was updated, so a lost reply to a write still leaves the new EPC on the
  // tag. The log shows the frame the host never gets.
  if (fault && fault->kind == FaultKind::LostReply) {
    log("reply lost " + commandName(command.code) + " " + hexOf(frame));
    return {Reaction::Kind::Silent, {}, {}};
  }
  log("reply " + commandName(command.code) + " " + hexOf(frame));

  Reaction reaction{Reaction::Kind::Send, settings_.latency, {}};
  // The ordered delay replaces the configured latency and is not added to it.
  if (fault && fault->kind == FaultKind::Delay) {
    reaction.delay = std::chrono::milliseconds(fault->value);
  }
  // The stray bytes get reports of their own, ahead of the reply's, so the frame always begins in
  // a fresh report.
  if (fault && fault->kind == FaultKind::Garbage) {
    reaction.inputReports = inReports(kStrayBytes, false);
  }
  const bool split = fault && fault->kind == FaultKind::Split;
  for (ByteVector& report : inReports(frame, split)) {
    reaction.inputReports.push_back(std::move(report));
  }
  return reaction;
}

std::vector<ByteVector> ReaderModel::inReports(std::span<const std::uint8_t> bytes, bool oneBytePerReport) const {
  // One byte of each report is the count byte, so 64-byte reports carry up to 63 frame bytes. With
  // one byte per report, a 20-byte frame takes 20 reports.
  const std::size_t chunk = oneBytePerReport ? 1 : std::min(settings_.reportSize - 1, kMaxFrameBytesPerReport);
  return splitIntoReports(bytes, chunk, settings_.reportSize);
}

// Works out the outcome without touching state_. Each refusal returns the current state as the
// next one, so committing it changes nothing.
ReaderModel::Answer ReaderModel::evaluate(const CommandFrame& command) const {
  switch (command.code) {
    case kIdentify:
      return {kSuccess, ByteVector(state_.identity.begin(), state_.identity.end()), state_};
    case kFastRead: {
      if (!state_.epc) {
        return {kRefused, {}, state_};
      }
      // The EPC's length in bytes goes ahead of it: a 12-byte EPC gives 13 bytes of data, the
      // first being 12.
      ByteVector data{static_cast<std::uint8_t>(state_.epc->size())};
      data.insert(data.end(), state_.epc->begin(), state_.epc->end());
      return {kSuccess, data, state_};
    }
    case kWriteEpc:
      return writeEpc(command.payload);
    case kReadConfig:
      return readConfig(command.payload);
    case kWriteConfig:
      return writeConfig(command.payload);
    default:
      return {kRefused, {}, state_};
  }
}

// Payload: word count, four zero bytes (no access password), the EPC bytes.
// The reader writes only in mode 0, as a host's mode switch is meant to ensure.
ReaderModel::Answer ReaderModel::writeEpc(const ByteVector& payload) const {
  // The size check must come before payload[0] and the password bytes are read. An empty field
  // refuses the write, since there is no tag to take it.
  if (!state_.epc || state_.mode != kWriteMode || payload.size() < kWriteEpcHeader) {
    return {kRefused, {}, state_};
  }
  // The count is in 16-bit words: 6 stands for 12 EPC bytes, and the payload must then be exactly
  // the header plus 12, with nothing missing or trailing.
  const std::size_t bytes = payload[0] * 2u;
  const bool zeroPassword =
      std::all_of(payload.begin() + 1, payload.begin() + kWriteEpcHeader, [](std::uint8_t b) { return b == 0; });
  if (!isEpcLength(bytes) || payload.size() != kWriteEpcHeader + bytes || !zeroPassword) {
    return {kRefused, {}, state_};
  }
  // Only the EPC changes in the copy; power, mode and identity carry over.
  ReaderState next = state_;
  next.epc = ByteVector(payload.begin() + kWriteEpcHeader, payload.end());
  return {kSuccess, {}, next};
}

ReaderModel::Answer ReaderModel::readConfig(const ByteVector& payload) const {
  if (payload.size() != 1) {
    return {kRefused, {}, state_};
  }
  if (payload[0] == kModeParameter) {
    // The reply repeats the parameter's code ahead of its value.
    return {kSuccess, {kModeParameter, state_.mode}, state_};
  }
  if (payload[0] == kPowerParameter) {
    return {kSuccess, {kPowerParameter, state_.power}, state_};
  }
  return {kRefused, {}, state_};
}

ReaderModel::Answer ReaderModel::writeConfig(const ByteVector& payload) const {
  if (payload.size() != 2) {
    return {kRefused, {}, state_};
  }
  ReaderState next = state_;
  const std::uint8_t value = payload[1];
  // A value out of range falls through to the refusal, just like an unknown parameter: mode takes
  // 0 to 2, power 0 to 30.
  if (payload[0] == kModeParameter && value <= kMaxMode) {
    next.mode = value;
  } else if (payload[0] == kPowerParameter && value <= kMaxPower) {
    next.power = value;
  } else {
    return {kRefused, {}, state_};
  }
  return {kSuccess, {}, next};
}

ConsoleReply ReaderModel::runConsoleCommand(std::string_view line) {
  // Logged before parsing, so lines that are then refused appear in the log too.
  log("console " + std::string(line));
  return apply(parseConsoleCommand(line));
}

// Sets the state directly, without the checks of evaluate(): a tag can be placed in any mode, for
// example. Branches that only change something fall through to the plain "ok" at the end; those
// with their own text, or that quit, return early.
ConsoleReply ReaderModel::apply(const ConsoleCommand& command) {
  return std::visit(
      [this](const auto& c) -> ConsoleReply {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, PlaceTag>) {
          state_.epc = c.epc;
        } else if constexpr (std::is_same_v<C, RemoveTag>) {
          state_.epc.reset();
        } else if constexpr (std::is_same_v<C, SetPower>) {
          state_.power = c.level;
        } else if constexpr (std::is_same_v<C, SetMode>) {
          state_.mode = c.mode;
        } else if constexpr (std::is_same_v<C, OrderFault>) {
          // add() has queued nothing when it returns false, so the error leaves the earlier orders
          // as they were.
          if (!faults_.add(c.command, c.fault, c.count)) {
            return {"error: " + std::to_string(FaultPlan::kMaxOrders) +
                        " faults are ordered already; wait for them or drop them with fault clear",
                    false};
          }
        } else if constexpr (std::is_same_v<C, ClearFaults>) {
          faults_.clear();
        } else if constexpr (std::is_same_v<C, ShowState>) {
          return {"ok " + describeState(), false};
        } else if constexpr (std::is_same_v<C, Quit>) {
          return {"ok", true};
        } else if constexpr (std::is_same_v<C, Refused>) {
          return {"error: " + c.reason, false};
        }
        return {"ok", false};
      },
      command);
}

std::string ReaderModel::describeState() const {
  return "mode=" + std::to_string(state_.mode) + " power=" + std::to_string(state_.power) +
         " tag=" + (state_.epc ? hexOf(*state_.epc) : std::string("none"));
}

void ReaderModel::log(const std::string& line) const { log_.say(line); }

}  // namespace kx20::sim

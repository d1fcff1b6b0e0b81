// The simulated reader: its state, its answers to commands and its faults.
// It knows nothing of how reports travel; a front (the virtual-HID socket
// server, a USB device) hands it command frames and carries out the Reaction
// it gets back. All fronts of one process share one model, so the state is
// the reader's, not a connection's.
//
// Use:
//   ReaderModel model(initialState, settings, SimLog::standardErrorIf(verbose));
//   ReaderSession session(model);            // one per host connection (reader_session.h)
//   for (const Reaction& r : session.takeOutputReport(reportBytes)) { ... }
//   ConsoleReply reply = model.runConsoleCommand("fault fastread noreply 2");
//
// A Reaction is one of:
//   Send:   send `inputReports` in order, `delay` after the command arrived
//           (the front still answers the output report itself at once);
//   Silent: nothing is sent for this command;
//   Drop:   break the host's connection now, before answering the output
//           report that carried the command (an unplugged reader);
//   Hang:   take neither the output report that carried the command nor any
//           later one of that host (an output endpoint that stopped), until
//           the host connects anew; the command is not carried out.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_vector.h"
#include "console_command.h"
#include "fault_plan.h"
#include "sim_log.h"
#include "transport/frame_codec.h"

namespace kx20::sim {

struct ReaderState {
  std::array<std::uint8_t, 9> identity{};
  std::optional<ByteVector> epc;  // the tag in the field; none when the field is empty
  std::uint8_t power = 0;
  std::uint8_t mode = 0;
};

struct ReaderSettings {
  std::size_t reportSize = 64;  // input reports, 8 to 4096 bytes
  std::chrono::milliseconds latency{0};
  std::string serialNumber;  // the USB serial number; empty: none
};

struct Reaction {
  enum class Kind { Send, Silent, Drop, Hang };
  Kind kind = Kind::Silent;
  std::chrono::milliseconds delay{0};
  std::vector<ByteVector> inputReports;  // each reportSize bytes, count byte first
};

struct ConsoleReply {
  std::string line;  // "ok" or "error: REASON"
  bool quit = false;
};

class ReaderModel {
 public:
  // log: where commands, replies and faults are written line by line; SimLog() for silence.
  ReaderModel(ReaderState initial, ReaderSettings settings, SimLog log);

  // Answers one complete, valid command frame; updates the state as the reader would.
  Reaction answer(const CommandFrame& command);
  // Carries out one console command line (see console_command.h).
  ConsoleReply runConsoleCommand(std::string_view line);

  const ReaderState& state() const { return state_; }
  const ReaderSettings& settings() const { return settings_; }

 private:
  struct Answer {
    std::uint8_t status = 0;
    ByteVector data;
    ReaderState next;  // the state once the command is carried out
  };

  Answer evaluate(const CommandFrame& command) const;
  Answer writeEpc(const ByteVector& payload) const;
  Answer readConfig(const ByteVector& payload) const;
  Answer writeConfig(const ByteVector& payload) const;
  Reaction replyWith(const CommandFrame& command, std::optional<Fault> fault);
  std::vector<ByteVector> inReports(std::span<const std::uint8_t> bytes, bool oneBytePerReport) const;
  ConsoleReply apply(const ConsoleCommand& command);
  // "mode=M power=P tag=HEX", or tag=none with the field empty.
  std::string describeState() const;
  void log(const std::string& line) const;

  ReaderState state_;
  ReaderSettings settings_;
  FaultPlan faults_;
  SimLog log_;
};

}  // namespace kx20::sim

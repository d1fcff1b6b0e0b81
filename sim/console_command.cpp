/*
 * Turns one console line into a ConsoleCommand value without carrying anything out. The line is
 * split into words, the first word picks the branch, and each branch checks its word count and
 * values. Whatever does not fit becomes Refused with a text for the user, so bad input is reported
 * through the return value.
 */
#include "console_command.h"

#include <optional>
#include <vector>

#include "command_names.h"
#include "text_values.h"

namespace kx20::sim {
namespace {

constexpr unsigned kMaxByte = 255;
constexpr unsigned kMaxDelayMs = 600000;
constexpr unsigned kMaxCount = 1000000;

// The views point into the caller's line, so that text must outlive them; Refused copies the words
// it quotes into its own string.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) {
      return result;
    }
    // The last word has no blank after it, so the npos found there is cut down to the line's end.
    const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    result.push_back(line.substr(at, end - at));
    at = end;
  }
}

Refused faultUsage() {
  return {"usage: fault CMD noreply|lostreply|status N|garbage|split|delay MS|drop|hang [COUNT], or fault clear"};
}

// The fault kind and its argument, from the words after the command name;
// `used` tells how many words they took.
std::optional<Fault> faultFrom(const std::vector<std::string_view>& args, std::size_t& used) {
  const std::string_view kind = args[0];
  // Set before the kind is known; the kinds with an argument raise it to 2 below.
  used = 1;
  if (kind == "noreply") {
    return Fault{FaultKind::NoReply, 0};
  }
  if (kind == "lostreply") {
    return Fault{FaultKind::LostReply, 0};
  }
  if (kind == "garbage") {
    return Fault{FaultKind::Garbage, 0};
  }
  if (kind == "split") {
    return Fault{FaultKind::Split, 0};
  }
  if (kind == "drop") {
    return Fault{FaultKind::Drop, 0};
  }
  if (kind == "hang") {
    return Fault{FaultKind::Hang, 0};
  }
  if (args.size() < 2) {
    return std::nullopt;
  }
  used = 2;
  if (kind == "status") {
    const auto status = parseDecimal(args[1], kMaxByte);
    return status ? std::optional<Fault>(Fault{FaultKind::Status, *status}) : std::nullopt;
  }
  if (kind == "delay") {
    const auto ms = parseDecimal(args[1], kMaxDelayMs);
    return ms ? std::optional<Fault>(Fault{FaultKind::Delay, *ms}) : std::nullopt;
  }
  return std::nullopt;
}

ConsoleCommand parseFault(const std::vector<std::string_view>& w) {
  // Tested first because "fault clear" has only two words and would otherwise get the usage text.
  if (w.size() == 2 && w[1] == "clear") {
    return ClearFaults{};
  }
  if (w.size() < 3) {
    return faultUsage();
  }
  const auto command = commandNamed(w[1]);
  if (!command) {
    return Refused{"unknown reader command '" + std::string(w[1]) +
                   "' (identify, fastread, writeepc, readconfig, writeconfig)"};
  }
  const std::vector<std::string_view> args(w.begin() + 2, w.end());
  std::size_t used = 0;
  const auto fault = faultFrom(args, used);
  // At most one word, the count, may follow the fault. For "fault fastread delay 500 3", args
  // holds 3 words and used is 2, so args[2] gives a count of 3; without the 3 the count stays 1.
  if (!fault || args.size() > used + 1) {
    return faultUsage();
  }
  unsigned count = 1;
  if (args.size() == used + 1) {
    const auto parsed = parseDecimal(args[used], kMaxCount);
    // Zero needs its own test, as kMaxCount bounds only the upper end.
    if (!parsed || *parsed == 0) {
      return Refused{"COUNT must be a number from 1 to 1000000"};
    }
    count = *parsed;
  }
  return OrderFault{*command, *fault, count};
}

ConsoleCommand parseByteSetting(const std::vector<std::string_view>& w, bool power) {
  // The word count is tested before w[1] is touched, so a missing value and a bad one end in the
  // same usage text.
  const auto value = w.size() == 2 ? parseDecimal(w[1], kMaxByte) : std::nullopt;
  if (!value) {
    return Refused{std::string("usage: ") + (power ? "power" : "mode") + " N (0 to 255)"};
  }
  const auto byte = static_cast<std::uint8_t>(*value);
  return power ? ConsoleCommand(SetPower{byte}) : ConsoleCommand(SetMode{byte});
}

}  // namespace

ConsoleCommand parseConsoleCommand(std::string_view line) {
  const auto w = words(line);
  if (w.empty()) {
    return Refused{"empty command"};
  }
  const std::string_view verb = w[0];
  if (verb == "tag") {
    auto epc = w.size() == 2 ? parseEpc(w[1]) : std::nullopt;
    if (!epc) {
      return Refused{"usage: tag HEX (an EPC of 2 to 62 bytes in whole 16-bit words)"};
    }
    return PlaceTag{std::move(*epc)};
  }
  // Extra words are refused here, before the branches below, so "quit now" does not quit.
  if ((verb == "notag" || verb == "state" || verb == "quit") && w.size() != 1) {
    return Refused{std::string(verb) + " takes no argument"};
  }
  if (verb == "notag") {
    return RemoveTag{};
  }
  if (verb == "state") {
    return ShowState{};
  }
  if (verb == "quit") {
    return Quit{};
  }
  if (verb == "power" || verb == "mode") {
    return parseByteSetting(w, verb == "power");
  }
  if (verb == "fault") {
    return parseFault(w);
  }
  return Refused{"unknown command '" + std::string(verb) + "' (tag, notag, power, mode, fault, state, quit)"};
}

}  // namespace kx20::sim

#include "sim_options.h"

#include <algorithm>
#include <functional>
#include <map>

#include "text_values.h"

namespace kx20::sim {
namespace {

constexpr unsigned kMaxByte = 255;
constexpr unsigned kMinReportSize = 8;
constexpr unsigned kMaxReportSize = 4096;
constexpr unsigned kMaxLatencyMs = 600000;
constexpr std::size_t kIdentityBytes = 9;

const ReaderState kDefaultReader{
    {0x00, 0x0F, 0xA0, 0x01, 0x02, 0x03, 0x0B, 0xC0, 0xFF},
    ByteVector{0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x01},
    20,
    0,
};

// Takes the value of one option into the options, or returns why it cannot.
using ValueSetter = std::function<std::optional<std::string>(SimOptions&, std::string_view)>;

std::optional<std::string> setByte(std::uint8_t& target, std::string_view value, std::string_view option) {
  const auto parsed = parseDecimal(value, kMaxByte);
  if (!parsed) {
    return std::string(option) + " takes a number from 0 to 255";
  }
  target = static_cast<std::uint8_t>(*parsed);
  return std::nullopt;
}

std::optional<std::string> setName(SimOptions& o, std::string_view value) {
  if (value.empty() || value.find('/') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return "--name takes a non-empty name without '/'";
  }
  o.name = value;
  return std::nullopt;
}

std::optional<std::string> setIdentity(SimOptions& o, std::string_view value) {
  const auto bytes = parseHexBytes(value);
  if (!bytes || bytes->size() != kIdentityBytes) {
    return "--identity takes 18 hexadecimal digits";
  }
  std::copy(bytes->begin(), bytes->end(), o.reader.identity.begin());
  return std::nullopt;
}

std::optional<std::string> setEpc(SimOptions& o, std::string_view value) {
  auto epc = parseEpc(value);
  if (!epc) {
    return "--epc takes an EPC of 2 to 62 bytes in whole 16-bit words, in hexadecimal";
  }
  o.reader.epc = std::move(*epc);
  return std::nullopt;
}

std::optional<std::string> setReportSize(SimOptions& o, std::string_view value) {
  const auto size = parseDecimal(value, kMaxReportSize);
  if (!size || *size < kMinReportSize) {
    return "--report-size takes a number from 8 to 4096";
  }
  o.settings.reportSize = *size;
  return std::nullopt;
}

std::optional<std::string> setLatency(SimOptions& o, std::string_view value) {
  const auto ms = parseDecimal(value, kMaxLatencyMs);
  if (!ms) {
    return "--latency takes milliseconds from 0 to 600000";
  }
  o.settings.latency = std::chrono::milliseconds(*ms);
  return std::nullopt;
}

const std::map<std::string_view, ValueSetter>& valueOptions() {
  static const std::map<std::string_view, ValueSetter> options{
      {"--dir",
       [](SimOptions& o, std::string_view v) -> std::optional<std::string> {
         if (v.empty()) {
           return "--dir takes a directory";
         }
         o.dir = std::string(v);
         return std::nullopt;
       }},
      {"--name", setName},
      {"--identity", setIdentity},
      {"--epc", setEpc},
      {"--power", [](SimOptions& o, std::string_view v) { return setByte(o.reader.power, v, "--power"); }},
      {"--mode", [](SimOptions& o, std::string_view v) { return setByte(o.reader.mode, v, "--mode"); }},
      {"--report-size", setReportSize},
      {"--latency", setLatency},
      {"--usb",
       [](SimOptions& o, std::string_view v) -> std::optional<std::string> {
         if (v.empty()) {
           return "--usb takes a socket path";
         }
         o.usbSocket = std::string(v);
         return std::nullopt;
       }},
  };
  return options;
}

// The usage with a line on each option, for --help.
std::string help() {
  return std::string(kUsage) +
         "\n\nPlays a KX20 reader as a virtual HID device at DIR/NAME.sock and prints KX20_SIM_DIR=DIR;\n"
         "run kx20 with that variable set. With --usb, a USB device over usbredir for a virtual machine.\n\n"
         "  --dir DIR          the socket's directory (default: a new private one, removed at exit)\n"
         "  --name NAME        the socket's name (kx20)\n"
         "  --identity HEX18   the reader's identity (000FA00102030BC0FF)\n"
         "  --epc HEX          the tag in the field (2 to 62 bytes in whole words)\n"
         "  --no-tag           no tag in the field\n"
         "  --power N          the power level (20)\n"
         "  --mode N           the mode (0)\n"
         "  --report-size N    the report size, 8 to 4096 (64)\n"
         "  --latency MS       a delay before every reply (0)\n"
         "  --verbose          log commands, replies, faults and console commands on standard error\n"
         "  --usb SOCKET       a USB device over usbredir at SOCKET instead\n"
         "  --help, --version  print this, or the version, and exit\n\n"
         "Console commands (standard input): tag HEX, notag, power N, mode N, state, quit,\n"
         "fault CMD noreply|status N|garbage|split|delay MS|drop [COUNT], fault clear; with --usb also unplug, plug.\n";
}

}  // namespace

std::variant<SimOptions, OptionsError, OptionsAnswer> parseOptions(std::span<const std::string_view> args,
                                                                   std::string_view version) {
  for (const std::string_view arg : args) {
    if (arg == "--help") {
      return OptionsAnswer{help()};
    }
    if (arg == "--version") {
      return OptionsAnswer{"kx20-sim " + std::string(version) + "\n"};
    }
  }
  SimOptions options;
  options.reader = kDefaultReader;
  bool sawEpc = false;
  bool sawNoTag = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (arg == "--no-tag") {
      sawNoTag = true;
      options.reader.epc.reset();
      continue;
    }
    const auto option = valueOptions().find(arg);
    if (option == valueOptions().end()) {
      return OptionsError{"unknown argument '" + std::string(arg) + "'; " + std::string(kUsage)};
    }
    if (i + 1 == args.size()) {
      return OptionsError{std::string(arg) + " needs a value; " + std::string(kUsage)};
    }
    if (auto problem = option->second(options, args[++i])) {
      return OptionsError{std::move(*problem)};
    }
    sawEpc = sawEpc || arg == "--epc";
  }
  if (sawEpc && sawNoTag) {
    return OptionsError{"--epc and --no-tag exclude each other"};
  }
  return options;
}

}  // namespace kx20::sim

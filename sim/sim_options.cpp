#include "sim_options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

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

// A reader's identity when none is given: the default reader's under the
// default name, one of its own under any other (its last four bytes a hash of
// the name), so that two simulators side by side are two readers, as two real
// ones are.
std::array<std::uint8_t, kIdentityBytes> identityFor(std::string_view name) {
  std::array<std::uint8_t, kIdentityBytes> identity = kDefaultReader.identity;
  if (name == SimOptions{}.name) {
    return identity;
  }
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) {
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    identity[kIdentityBytes - 4 + i] = static_cast<std::uint8_t>(hash >> (24 - 8 * i));
  }
  if (identity == kDefaultReader.identity) {
    identity.back() ^= 1;
  }
  return identity;
}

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

std::optional<std::string> setPath(std::optional<std::string>& target, std::string_view value, std::string_view what) {
  if (value.empty()) {
    return std::string(what);
  }
  target = std::string(value);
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

// A serial a virtual device describes: its description would write one of
// digits only as a number, which no serial number is.
std::optional<std::string> setSerial(SimOptions& o, std::string_view value) {
  constexpr std::size_t kMaxSerial = 126;  // a USB string descriptor's UTF-16 units
  const bool printable = std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
  const bool digitsOnly = std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (value.empty() || value.size() > kMaxSerial || !printable || digitsOnly) {
    return "--serial takes 1 to 126 printable characters, not all of them digits";
  }
  o.settings.serialNumber = value;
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

std::optional<std::string> setUsbProductId(SimOptions& o, std::string_view value) {
  const auto bytes = parseHexBytes(value);
  if (!bytes || bytes->size() != 2) {
    return "--usb-product-id takes 4 hexadecimal digits";
  }
  o.usb.productId = static_cast<std::uint16_t>((*bytes)[0] << 8 | (*bytes)[1]);
  return std::nullopt;
}

std::optional<std::string> setUsbDescriptor(SimOptions& o, std::string_view value) {
  if (value == "kx20") {
    o.usb.reportDescriptor = ReportDescriptorKind::Reader;
  } else if (value == "keyboard") {
    o.usb.reportDescriptor = ReportDescriptorKind::Keyboard;
  } else {
    return "--usb-descriptor takes kx20 or keyboard";
  }
  return std::nullopt;
}

std::optional<std::string> setUsbOutput(SimOptions& o, std::string_view value) {
  if (value == "interrupt") {
    o.usb.output = OutputPath::Interrupt;
  } else if (value == "control") {
    o.usb.output = OutputPath::Control;
  } else {
    return "--usb-output takes interrupt or control";
  }
  return std::nullopt;
}

// An option that takes a value (--name VALUE or --name=VALUE). A new one is a
// new row here, and a word in kUsage and a line in help().
struct ValueOption {
  const char* name;  // without the dashes
  ValueSetter set;
};

const std::vector<ValueOption>& valueOptions() {
  static const std::vector<ValueOption> options{
      {"dir", [](SimOptions& o, std::string_view v) { return setPath(o.dir, v, "--dir takes a directory"); }},
      {"name", setName},
      {"identity", setIdentity},
      {"epc", setEpc},
      {"power", [](SimOptions& o, std::string_view v) { return setByte(o.reader.power, v, "--power"); }},
      {"mode", [](SimOptions& o, std::string_view v) { return setByte(o.reader.mode, v, "--mode"); }},
      {"report-size", setReportSize},
      {"latency", setLatency},
      {"serial", setSerial},
      {"usb", [](SimOptions& o, std::string_view v) { return setPath(o.usbSocket, v, "--usb takes a socket path"); }},
      {"usb-product-id", setUsbProductId},
      {"usb-descriptor", setUsbDescriptor},
      {"usb-output", setUsbOutput},
  };
  return options;
}

// getopt_long's codes for the options without a value; the value options get
// kFirstValueOption + their index in valueOptions().
enum OptionCode : int {
  kHelp = 'h',
  kVersion = 'V',
  kVerbose = 256,
  kNoTag,
  kFirstValueOption,
};

std::vector<option> longOptions() {
  std::vector<option> options{
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {"verbose", no_argument, nullptr, kVerbose},
      {"no-tag", no_argument, nullptr, kNoTag},
  };
  for (std::size_t i = 0; i < valueOptions().size(); ++i) {
    options.push_back({valueOptions()[i].name, required_argument, nullptr, kFirstValueOption + static_cast<int>(i)});
  }
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// The usage with a line on each option, for --help.
std::string help() {
  return std::string(kUsage) +
         "\n\nPlays a KX20 reader as a virtual HID device at DIR/NAME.sock and prints KX20_SIM_DIR=DIR;\n"
         "run kx20 with that variable set. With --usb, a USB device over usbredir for a virtual machine.\n"
         "A value follows its option as the next argument or after '=' (--dir=DIR).\n\n"
         "  --dir DIR          the socket's directory (default: a new private one, removed at exit)\n"
         "  --name NAME        the socket's name (kx20)\n"
         "  --identity HEX18   the reader's identity (000FA00102030BC0FF under the default name,\n"
         "                     one of its own under any other)\n"
         "  --epc HEX          the tag in the field (2 to 62 bytes in whole words)\n"
         "  --no-tag           no tag in the field\n"
         "  --power N          the power level (20)\n"
         "  --mode N           the mode (0)\n"
         "  --report-size N    the report size, 8 to 4096 (64)\n"
         "  --latency MS       a delay before every reply (0)\n"
         "  --serial TEXT      the reader's USB serial number (none)\n"
         "  --verbose          log commands, replies, faults and console commands on standard error\n"
         "  --usb SOCKET       a USB device over usbredir at SOCKET instead\n"
         "  --usb-product-id HEX4\n"
         "                     that device's product id (e010; another one plays a look-alike)\n"
         "  --usb-descriptor kx20|keyboard\n"
         "                     its report descriptor: the reader's or a keyboard's (kx20)\n"
         "  --usb-output interrupt|control\n"
         "                     output reports on its interrupt OUT endpoint, or by SET_REPORT (interrupt)\n"
         "  -h, --help         print this and exit\n"
         "  -V, --version      print the version and exit\n\n"
         "Console commands (standard input): tag HEX, notag, power N, mode N, state, quit,\n"
         "fault CMD noreply|lostreply|status N|garbage|split|delay MS|drop|hang [COUNT], fault clear;\n"
         "with --usb also unplug, plug. What each fault leaves done: man kx20-sim.\n";
}

// Why getopt_long refused an option: its optopt is 0 for an unknown long
// option (then the last argument it took), else the code of the option refused.
std::string refusal(int refused, std::string_view lastTaken) {
  if (refused == 0) {
    return "unknown option '" + std::string(lastTaken) + "'";
  }
  if (refused == kHelp || refused == kVersion || refused >= kVerbose) {  // known: given as --name=VALUE
    return std::string(lastTaken.substr(0, lastTaken.find('='))) + " takes no value";
  }
  return "unknown option '-" + std::string(1, static_cast<char>(refused)) + "'";
}

OptionsError badOption(std::string message) { return OptionsError{std::move(message) + "; " + std::string(kUsage)}; }

}  // namespace

std::variant<SimOptions, OptionsError, OptionsAnswer> parseOptions(std::span<const std::string_view> args,
                                                                   std::string_view version) {
  // getopt_long wants a mutable, null-terminated argv with the program name first.
  std::vector<std::string> strings{"kx20-sim"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(strings.size());
  const std::vector<option> options = longOptions();

  // optind 0 makes glibc start afresh, forgetting a cluster of short options an
  // earlier parse stopped in; opterr 0: the one error line is ours.
  optind = 0;
  opterr = 0;
  SimOptions parsed;
  parsed.reader = kDefaultReader;
  bool sawEpc = false;
  bool sawIdentity = false;
  bool sawNoTag = false;
  bool sawUsbLook = false;
  // "+": stop at the first argument that is not an option (refused below);
  // ":": a missing value is told apart from an unknown option.
  for (int code; (code = ::getopt_long(argc, argv.data(), "+:hV", options.data(), nullptr)) != -1;) {
    switch (code) {
      case kHelp:
        return OptionsAnswer{help()};
      case kVersion:
        return OptionsAnswer{"kx20-sim " + std::string(version) + "\n"};
      case kVerbose:
        parsed.verbose = true;
        break;
      case kNoTag:
        sawNoTag = true;
        parsed.reader.epc.reset();
        break;
      case ':':  // only value options, all long: the option was the last argument
        return badOption(std::string(argv[optind - 1]) + " needs a value");
      case '?':
        return badOption(refusal(optopt, argv[optind - 1]));
      default: {
        const ValueOption& option = valueOptions().at(static_cast<std::size_t>(code - kFirstValueOption));
        if (auto problem = option.set(parsed, optarg)) {
          return OptionsError{std::move(*problem)};
        }
        sawEpc = sawEpc || std::string_view(option.name) == "epc";
        sawIdentity = sawIdentity || std::string_view(option.name) == "identity";
        sawUsbLook = sawUsbLook || std::string_view(option.name).starts_with("usb-");
      }
    }
  }
  if (optind < argc) {
    return badOption("unknown argument '" + std::string(argv[optind]) + "'");
  }
  if (sawEpc && sawNoTag) {
    return OptionsError{"--epc and --no-tag exclude each other"};
  }
  if (sawUsbLook && !parsed.usbSocket) {
    return OptionsError{
        "--usb-product-id, --usb-descriptor and --usb-output describe the device of --usb, which is not given"};
  }
  if (!sawIdentity) {
    parsed.reader.identity = identityFor(parsed.name);
  }
  return parsed;
}

}  // namespace kx20::sim

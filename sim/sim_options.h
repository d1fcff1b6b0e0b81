// The simulator's command line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "reader_model.h"
#include "usb_descriptors.h"

namespace kx20::sim {

struct SimOptions {
  std::optional<std::string> dir;  // none: a new private directory, removed at exit
  std::string name = "kx20";
  ReaderState reader;
  ReaderSettings settings;
  bool verbose = false;
  std::optional<std::string> usbSocket;  // --usb: a USB device over usbredir instead (usb_front.h)
  UsbLook usb;                           // what that device says it is; its serial is settings.serialNumber
};

struct OptionsError {
  std::string message;  // one line, without the program name
};

// --help or --version: text for standard output, and nothing to serve.
struct OptionsAnswer {
  std::string text;
};

inline constexpr std::string_view kUsage =
    "usage: kx20-sim [--dir DIR] [--name NAME] [--identity HEX18] [--epc HEX | --no-tag] [--power N] "
    "[--mode N] [--report-size N] [--latency MS] [--serial TEXT] [--verbose] [--usb SOCKET "
    "[--usb-product-id HEX4] [--usb-descriptor kx20|keyboard] [--usb-output interrupt|control]] | --help | "
    "--version";

// The arguments after the program name; version goes into the --version text.
std::variant<SimOptions, OptionsError, OptionsAnswer> parseOptions(std::span<const std::string_view> args,
                                                                   std::string_view version);

}  // namespace kx20::sim

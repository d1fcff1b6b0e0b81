/*
 * Turns the user's environment settings into the journal's places and the choice of reader, and
 * names lock files for both platforms. An unset or empty variable counts as no request. A
 * selection that cannot be used comes back as a string with the reason, in place of a
 * ReaderSelection.
 */
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/file_name.h"
#include "host/environment.h"
#include "host/places.h"
#include "host/reader_choice.h"

namespace kx20::host {

std::optional<std::string> environmentValue(const char* name) {
  const char* const value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return value;
}

JournalPlaces journalPlaces() {
  if (const auto chosen = environmentValue("KX20_STATE_DIR")) {
    // Returning here passes over platformJournalPlaces(), so the user's folder also wins over a
    // simulator's directory.
    return {*chosen, true, std::nullopt, "", ""};
  }
  return platformJournalPlaces();
}

std::variant<ReaderSelection, std::string> readerSelection() {
  const auto asked = environmentValue("KX20_READER");
  if (!asked) {
    return ReaderSelection{};
  }
  ReaderSelection selection;
  selection.asked = *asked;
  selection.by = selectionKind(*asked);
  switch (selection.by) {
    case ReaderSelection::By::Any:
      break;
    case ReaderSelection::By::Location: {
      std::string_view digits = std::string_view(*asked).substr(kLocationPrefix.size());
      // In base 16, from_chars takes no 0x: it would read "0x14" as 0 and stop at the x.
      if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
      }
      // Digits only: no sign or space, which a C library's reading would let by.
      std::uint32_t location = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), location, 16);
      // The length is checked apart from overflow, since nine digits such as 000000001 would still
      // parse.
      if (digits.empty() || digits.size() > 8 || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::string("a location is one to eight hexadecimal digits, with or without 0x before them");
      }
      // The same 32 bits are kept as a signed number: 0xFFFFFFFF becomes -1.
      selection.location = static_cast<std::int32_t>(location);
      break;
    }
    case ReaderSelection::By::DevicePath: {
      if (!devicePathsNameReaders()) {
        return std::string(
            "device paths name readers only on Linux; on a Mac a reader's serial or location:0x... "
            "names it (kx20-list prints both)");
      }
      // A link names the node it leads to; a path that leads nowhere names nothing there is.
      std::error_code error;
      const auto real = std::filesystem::canonical(*asked, error);
      selection.text = error ? *asked : real.string();
      break;
    }
    case ReaderSelection::By::SerialNumber:
      selection.text = *asked;
      break;
  }
  return selection;
}

std::string lockFileName(const std::string& readerKey) {
  // The key must not be empty, as front() needs a character. For a path only the last part counts:
  // /dev/hidraw3 is named by hidraw3.
  return fileNameSafe(readerKey.front() == '/' ? std::filesystem::path(readerKey).filename().string() : readerKey) +
         ".lock";
}

}  // namespace kx20::host

#include "journal/note_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/file_name.h"
#include "common/hex_text.h"
#include "executor/identify.h"
#include "executor/mode.h"

namespace kx20::journal {
namespace {

constexpr std::string_view kSuffix = ".journal";
constexpr char kPlaceMark = '@';
constexpr char kSerialMark = '#';
constexpr char kEscape = '%';
// A file name's limit on every file system the journal may live on.
constexpr std::size_t kMaxFileName = 255;
// The third version's names kept so much of a serial, file-name-safe.
constexpr std::size_t kThirdVersionSerialInName = 64;
// A stamp is short, and of these characters only.
constexpr std::size_t kMaxStamp = 128;
constexpr std::string_view kStampCharacters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@:.-";

constexpr std::string_view kHeaders[] = {"kx20 write journal 1\n", "kx20 write journal 2\n", "kx20 write journal 3\n",
                                         "kx20 write journal 4\n"};
constexpr macos::NoteCause kCauses[] = {macos::NoteCause::InterruptedWrite, macos::NoteCause::UnconfirmedRestore};

const char* causeName(macos::NoteCause cause) {
  switch (cause) {
    case macos::NoteCause::InterruptedWrite:
      return "interrupted_write";
    case macos::NoteCause::UnconfirmedRestore:
      return "unconfirmed_restore";
  }
  return "";
}

int hexValue(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; }

std::string inName(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    if (isFileNameSafe(c)) {
      encoded += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%c%02X", kEscape, static_cast<unsigned>(static_cast<unsigned char>(c)));
      encoded += escaped;
    }
  }
  return encoded;
}

// The text a part of a name keeps, when it is spelled exactly as inName spells it.
std::optional<std::string> fromName(std::string_view part) {
  std::string text;
  for (std::size_t at = 0; at < part.size(); ++at) {
    if (isFileNameSafe(part[at])) {
      text += part[at];
      continue;
    }
    if (part[at] != kEscape || at + 2 >= part.size()) {
      return std::nullopt;
    }
    const int high = hexValue(part[at + 1]);
    const int low = hexValue(part[at + 2]);
    const char byte = static_cast<char>(high * 16 + low);
    if (high < 0 || low < 0 || isFileNameSafe(byte)) {
      return std::nullopt;
    }
    text += byte;
    at += 2;
  }
  return text;
}

std::string thirdVersionSerialInName(const std::string& serial) {
  return fileNameSafe(serial.substr(0, kThirdVersionSerialInName));
}

bool isStamp(std::string_view text) {
  return !text.empty() && text.size() <= kMaxStamp &&
         text.find_first_not_of(kStampCharacters) == std::string_view::npos;
}

std::string line(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + std::string(value) + "\n";
}

// The lines after the header and the device (and the serial, in the third
// version), up to the writer's in the fourth.
std::string modeAndCause(std::uint8_t mode, const std::optional<macos::NoteCause>& cause) {
  return line("mode", std::to_string(mode)) + (cause ? line("cause", causeName(*cause)) : "");
}

// The fourth version's beginning: everything its name says.
std::string fourthBeginning(const NoteName& name) {
  return std::string(kHeaders[3]) + line("device", name.device) + line("place", name.place) +
         (name.serial ? line("serial", *name.serial) : "");
}

std::optional<NoteRecord> fourthVersion(std::string_view text, const NoteName& name) {
  const std::string beginning = fourthBeginning(name);
  if (!text.starts_with(beginning)) {
    return std::nullopt;
  }
  text.remove_prefix(beginning.size());
  for (std::uint8_t mode = 0; mode <= macos::kMaxMode; ++mode) {
    for (const macos::NoteCause cause : kCauses) {
      const std::string middle = modeAndCause(mode, cause) + "writer=";
      if (text.starts_with(middle) && text.ends_with("\n")) {
        const std::string_view stamp = text.substr(middle.size(), text.size() - middle.size() - 1);
        if (isStamp(stamp)) {
          return NoteRecord{{mode, cause}, name.serial, std::string(stamp)};
        }
      }
    }
  }
  return std::nullopt;
}

// The earlier versions, each compared whole with one the tool would have
// written; the third's serial is whatever stands between its fixed beginning
// and its fixed end, and must be the one its name kept a form of.
std::optional<NoteRecord> earlierVersion(std::string_view text, const NoteName& name) {
  const std::string device = line("device", name.device);
  const std::string serialBegins = std::string(kHeaders[2]) + device + "serial=";
  for (std::uint8_t mode = 0; mode <= macos::kMaxMode; ++mode) {
    if (!name.serial && text == std::string(kHeaders[0]) + device + modeAndCause(mode, std::nullopt)) {
      return NoteRecord{{mode, macos::NoteCause::InterruptedWrite}, std::nullopt, std::nullopt};
    }
    for (const macos::NoteCause cause : kCauses) {
      if (!name.serial && text == std::string(kHeaders[1]) + device + modeAndCause(mode, cause)) {
        return NoteRecord{{mode, cause}, std::nullopt, std::nullopt};
      }
      const std::string serialEnds = std::string(1, '\n').append(modeAndCause(mode, cause));
      if (name.serial && text.size() > serialBegins.size() + serialEnds.size() && text.starts_with(serialBegins) &&
          text.ends_with(serialEnds)) {
        const std::string serial(
            text.substr(serialBegins.size(), text.size() - serialBegins.size() - serialEnds.size()));
        if (thirdVersionSerialInName(serial) == *name.serial) {
          return NoteRecord{{mode, cause}, serial, std::nullopt};
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string temporaryNameOf(const std::string& note) { return "." + note + ".tmp"; }

std::string asideNameOf(const std::string& note) { return note + ".bad"; }

std::optional<std::string> noteFileName(const std::string& device, const std::string& place,
                                        const std::optional<std::string>& serialNumber) {
  std::string name = device + kPlaceMark + inName(place);
  if (serialNumber) {
    name += kSerialMark + inName(*serialNumber);
  }
  name += kSuffix;
  if (std::max(temporaryNameOf(name).size(), asideNameOf(name).size()) > kMaxFileName) {
    return std::nullopt;
  }
  return name;
}

std::optional<NoteName> parseNoteFileName(std::string_view name) {
  if (!name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  name.remove_suffix(kSuffix.size());
  NoteName parsed;
  parsed.device = std::string(name.substr(0, macos::kDeviceChars));
  if (!macos::isDeviceText(parsed.device)) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(macos::kDeviceChars);
  if (rest.empty()) {
    parsed.earlierRelease = true;
    return parsed;
  }
  if (rest.front() != kPlaceMark) {
    return std::nullopt;
  }
  rest.remove_prefix(1);
  const std::size_t serialMark = rest.find(kSerialMark);
  const auto place = fromName(rest.substr(0, serialMark));
  if (!place || place->empty()) {
    return std::nullopt;
  }
  parsed.place = *place;
  if (serialMark != std::string_view::npos) {
    const auto serial = fromName(rest.substr(serialMark + 1));
    if (!serial) {
      return std::nullopt;
    }
    parsed.serial = *serial;
  }
  return parsed;
}

NamesOfReader::NamesOfReader(const std::string& place, const std::optional<std::string>& serialNumber)
    : placed_(kPlaceMark + inName(place)) {
  if (serialNumber) {
    serialed_ = kSerialMark + inName(*serialNumber) + std::string(kSuffix);
    thirdVersionSerialed_ = kSerialMark + thirdVersionSerialInName(*serialNumber) + std::string(kSuffix);
  }
}

// The place is compared first: most names are of other places.
bool NamesOfReader::notedHere(std::string_view name) const {
  if (name.size() <= macos::kDeviceChars) {
    return false;
  }
  const std::string_view rest = name.substr(macos::kDeviceChars);
  if (rest != kSuffix) {
    if (!rest.starts_with(placed_)) {
      return false;
    }
    const std::string_view after = rest.substr(placed_.size());
    if (after != kSuffix && !(after.starts_with(kSerialMark) && after.ends_with(kSuffix))) {
      return false;
    }
  }
  return isUpperHexText(name.substr(0, macos::kDeviceChars));
}

// A name holds its serial mark at most once, so the end tells the serial whole.
bool NamesOfReader::mayBeOwed(std::string_view name) const {
  if (name.size() <= macos::kDeviceChars || !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view rest = name.substr(macos::kDeviceChars);
  if (rest == kSuffix) {
    return true;
  }
  if (rest.front() != kPlaceMark) {
    return false;
  }
  if (!serialed_) {
    return rest.find(kSerialMark) == std::string_view::npos;
  }
  return rest.ends_with(*serialed_) || rest.ends_with(*thirdVersionSerialed_);
}

bool serialOfNameIs(const std::string& serialOfName, const std::string& readerSerial) {
  return serialOfName == readerSerial || serialOfName == thirdVersionSerialInName(readerSerial);
}

std::string noteText(const NoteName& name, const NoteRecord& record) {
  return fourthBeginning(name) + modeAndCause(record.note.mode, record.note.cause) +
         line("writer", record.writer.value_or("unknown"));
}

std::optional<NoteRecord> parseNoteText(std::string_view text, const NoteName& name) {
  if (name.earlierRelease || !text.starts_with(kHeaders[3])) {
    return earlierVersion(text, name);
  }
  return fourthVersion(text, name);
}

}  // namespace kx20::journal

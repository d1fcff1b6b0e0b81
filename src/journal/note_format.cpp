#include "journal/note_format.h"

#include <cstdint>

#include "common/file_name.h"
#include "executor/identify.h"
#include "executor/mode.h"

namespace kx20::journal {
namespace {

constexpr std::string_view kSuffix = ".journal";
constexpr char kPlaceMark = '@';
constexpr char kSerialMark = '#';
// A name stays well within a file name's 255 bytes; the text keeps the whole serial.
constexpr std::size_t kMaxSerialInName = 64;

constexpr std::string_view kHeaders[] = {"kx20 write journal 1\n", "kx20 write journal 2\n", "kx20 write journal 3\n"};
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

// What follows the serial number in the third version, or the device in the others.
std::string noteTail(std::uint8_t mode, const std::optional<macos::NoteCause>& cause) {
  std::string tail = "mode=" + std::to_string(mode) + "\n";
  if (cause) {
    tail += std::string("cause=") + causeName(*cause) + "\n";
  }
  return tail;
}

std::string devicePart(const std::string& device) { return "device=" + device + "\n"; }

}  // namespace

std::string placeInName(const std::string& place) { return fileNameSafe(place); }

std::string serialInName(const std::string& serialNumber) {
  return fileNameSafe(serialNumber.substr(0, kMaxSerialInName));
}

std::string noteFileName(const std::string& device, const std::string& place,
                         const std::optional<std::string>& serialNumber) {
  std::string name = device + kPlaceMark + placeInName(place);
  if (serialNumber) {
    name += kSerialMark + serialInName(*serialNumber);
  }
  return name + std::string(kSuffix);
}

std::string earlierReleaseNoteName(const std::string& device) { return device + std::string(kSuffix); }

std::optional<NoteName> parseNoteFileName(std::string_view name) {
  if (!name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  name.remove_suffix(kSuffix.size());
  NoteName parsed;
  const std::size_t placeMark = name.find(kPlaceMark);
  parsed.device = std::string(name.substr(0, placeMark));
  if (!macos::isDeviceText(parsed.device)) {
    return std::nullopt;
  }
  if (placeMark == std::string_view::npos) {
    parsed.earlierRelease = true;
    return parsed;
  }
  std::string_view rest = name.substr(placeMark + 1);
  if (const std::size_t serialMark = rest.find(kSerialMark); serialMark != std::string_view::npos) {
    parsed.serial = std::string(rest.substr(serialMark + 1));
    rest = rest.substr(0, serialMark);
  }
  parsed.place = std::string(rest);
  return parsed;
}

std::string noteText(const std::string& device, const NoteRecord& record) {
  if (record.serialNumber) {
    return std::string(kHeaders[2]) + devicePart(device) + "serial=" + *record.serialNumber + "\n" +
           noteTail(record.note.mode, record.note.cause);
  }
  if (record.note.cause == macos::NoteCause::InterruptedWrite) {
    return std::string(kHeaders[0]) + devicePart(device) + noteTail(record.note.mode, std::nullopt);
  }
  return std::string(kHeaders[1]) + devicePart(device) + noteTail(record.note.mode, record.note.cause);
}

// Each version's text is compared whole with one the tool would write, so
// nothing but an exact note is taken; the third's serial is whatever stands
// between its fixed beginning and its fixed end.
std::optional<NoteRecord> parseNoteText(std::string_view text, const std::string& device) {
  const std::string serialBegins = std::string(kHeaders[2]) + devicePart(device) + "serial=";
  for (std::uint8_t mode = 0; mode <= macos::kMaxMode; ++mode) {
    if (text == std::string(kHeaders[0]) + devicePart(device) + noteTail(mode, std::nullopt)) {
      return NoteRecord{{mode, macos::NoteCause::InterruptedWrite}, std::nullopt};
    }
    for (const macos::NoteCause cause : kCauses) {
      if (text == std::string(kHeaders[1]) + devicePart(device) + noteTail(mode, cause)) {
        return NoteRecord{{mode, cause}, std::nullopt};
      }
      const std::string serialEnds = "\n" + noteTail(mode, cause);
      if (text.size() > serialBegins.size() + serialEnds.size() && text.starts_with(serialBegins) &&
          text.ends_with(serialEnds)) {
        const std::string_view serial =
            text.substr(serialBegins.size(), text.size() - serialBegins.size() - serialEnds.size());
        return NoteRecord{{mode, cause}, std::string(serial)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace kx20::journal

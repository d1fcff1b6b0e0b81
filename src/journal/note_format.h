// How a note is written on disk: the name that says whose it is, and the text
// that says what to put back.
//
// A note is named IDENTITY@PLACE.journal, or IDENTITY@PLACE#SERIAL.journal for
// a reader with a USB serial number (PLACE and SERIAL as file-name-safe text):
// the place tells two readers of one identity apart, the serial follows its
// reader to any port. The earlier release named a note IDENTITY.journal.
//
// The text comes in three versions: the first notes an interrupted write, the
// second adds the cause, the third also holds the reader's serial number
// exactly, since the name keeps only a file-name-safe form of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "executor/mode_journal.h"

namespace kx20::journal {

// What a note's name tells.
struct NoteName {
  std::string device;
  std::string place;                  // file-name-safe; empty in the earlier release's names
  std::optional<std::string> serial;  // file-name-safe
  bool earlierRelease = false;
  bool operator==(const NoteName&) const = default;
};

// The name of a note of the reader with that identity, place and serial.
std::string noteFileName(const std::string& device, const std::string& place,
                         const std::optional<std::string>& serialNumber);
// What a note's name keeps of a place, and of a serial number.
std::string placeInName(const std::string& place);
std::string serialInName(const std::string& serialNumber);
// The name the earlier release gave the note of a reader with that identity.
std::string earlierReleaseNoteName(const std::string& device);
// What the name tells, or none when it is no note's name.
std::optional<NoteName> parseNoteFileName(std::string_view name);

// What a note holds.
struct NoteRecord {
  macos::ModeNote note;
  std::optional<std::string> serialNumber;
  bool operator==(const NoteRecord&) const = default;
};

// A note's text is never longer; a longer file is not one.
inline constexpr std::size_t kMaxNoteText = 1024;

// The text of the note: the first version for an interrupted write of a
// reader without a serial number (which every release reads), the second for
// another cause, the third for a reader with one.
std::string noteText(const std::string& device, const NoteRecord& record);
// The note in the text, or none when it is not exactly a note of this device.
std::optional<NoteRecord> parseNoteText(std::string_view text, const std::string& device);

}  // namespace kx20::journal

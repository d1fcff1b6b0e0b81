// How a note is written on disk: the name that says whose it is, and the text
// that says what to put back and which run wrote it.
//
// A note is named IDENTITY@PLACE.journal, or IDENTITY@PLACE#SERIAL.journal for
// a reader with a USB serial number: the place tells two readers of one
// identity apart, the serial follows its reader to any port. PLACE and SERIAL
// are kept whole: letters, digits, '.', '-' and '_' as they are, every other
// byte as %XX, so that no two places or serials give one name. A name that is
// no such name exactly (another spelling of the same bytes, a control byte,
// text that is not plain) is no note's. The earlier release named a note
// IDENTITY.journal.
//
// The text comes in four versions: the first notes an interrupted write, the
// second adds the cause, the third holds the reader's serial (under a name
// that kept only a file-name-safe form of it), and the fourth, which this
// release writes, holds the place and serial exactly and the stamp of the run
// that wrote it, by which later runs tell whether that run still runs.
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
  std::string place;  // empty in the earlier release's names
  std::optional<std::string> serial;
  bool earlierRelease = false;
  bool operator==(const NoteName&) const = default;
};

// The names beside a note's in its folder: the file it is written as before
// it is linked into place, and where a foreign file at its name is moved aside.
std::string temporaryNameOf(const std::string& note);
std::string asideNameOf(const std::string& note);

// The name of a note of the reader with that identity, place and serial;
// none when it, or a name beside it, would be longer than a file name may be.
std::optional<std::string> noteFileName(const std::string& device, const std::string& place,
                                        const std::optional<std::string>& serialNumber);
// What the name tells, or none when it is no note's name.
std::optional<NoteName> parseNoteFileName(std::string_view name);

// What a reader's run asks of every name in the journal's folders, told by
// the name alone, without parsing it whole, since every run asks it of every
// file there.
class NamesOfReader {
 public:
  NamesOfReader(const std::string& place, const std::optional<std::string>& serialNumber);
  // A note of any identity written at the reader's place, or one of the
  // earlier release's, which named no place.
  bool notedHere(std::string_view name) const;
  // A note that may be owed to the reader, whichever identity it has: one of
  // its serial, or without one for a reader without one, or of the earlier release.
  bool mayBeOwed(std::string_view name) const;

 private:
  std::string placed_;                   // the place as a name spells it, after its mark
  std::optional<std::string> serialed_;  // the serial as this release's names end with it
  std::optional<std::string> thirdVersionSerialed_;
};

// Whether a note name's serial is the reader's: the same, or the form in
// which the third version's names kept it.
bool serialOfNameIs(const std::string& serialOfName, const std::string& readerSerial);

// What a note holds.
struct NoteRecord {
  macos::ModeNote note;
  // The reader's serial number, exactly; none in the first two versions.
  std::optional<std::string> serial;
  // The stamp of the run that wrote it; none in versions before the fourth.
  std::optional<std::string> writer;
  bool operator==(const NoteRecord&) const = default;
};

// A note's text is never longer; a longer file is not one.
inline constexpr std::size_t kMaxNoteText = 4096;

// The text of the note of that name, in the fourth version.
std::string noteText(const NoteName& name, const NoteRecord& record);
// The note in the text, or none when it is not exactly a note of that name.
std::optional<NoteRecord> parseNoteText(std::string_view text, const NoteName& name);

}  // namespace kx20::journal

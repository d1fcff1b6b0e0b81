// A note's name says whose it is exactly, and its text what to put back and
// who wrote it; every earlier version is still read.
#include "journal/note_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "common/printable.h"
#include "support/reader_fixtures.h"

namespace kx20::journal {
namespace {

const std::string kDevice = testsupport::kIdentity;
const std::string kPlace = "location-0x01100000";

NoteName nameOf(const std::string& place, const std::optional<std::string>& serial) {
  return {kDevice, place, serial, false};
}

// Serials and places that the third version's names (and any name that keeps
// a file-name-safe form) could not tell apart: each one's name is its own,
// and says it back exactly.
TEST(NoteName, NoTwoSerialsOrPlacesShareOne) {
  const std::string prefix(64, 'S');
  const std::pair<std::string, std::string> pairs[] = {
      {"S/1", "S_1"},
      {prefix + "1", prefix + "2"},
      {"\xC3\xA9"
       "1",
       "\xC3\xBC"
       "1"},
      {"S%2F1", "S/1"},
      {"a b", "a_b"},
      {"", "_"},
  };
  for (const auto& [one, other] : pairs) {
    const auto serialNames = std::pair(noteFileName(kDevice, kPlace, one), noteFileName(kDevice, kPlace, other));
    ASSERT_TRUE(serialNames.first && serialNames.second) << one;
    EXPECT_NE(*serialNames.first, *serialNames.second) << one;
    EXPECT_EQ(parseNoteFileName(*serialNames.first), nameOf(kPlace, one));
    EXPECT_EQ(parseNoteFileName(*serialNames.second), nameOf(kPlace, other));
    if (!one.empty() && !other.empty()) {
      const auto placeNames =
          std::pair(noteFileName(kDevice, one, std::nullopt), noteFileName(kDevice, other, std::nullopt));
      EXPECT_NE(*placeNames.first, *placeNames.second) << one;
      EXPECT_EQ(parseNoteFileName(*placeNames.second), nameOf(other, std::nullopt));
    }
  }
  EXPECT_EQ(noteFileName(kDevice, "/tmp/kx20-sim.x/a.sock", "DESK-A"),
            kDevice + "@%2Ftmp%2Fkx20-sim.x%2Fa.sock#DESK-A.journal");
}

TEST(NoteName, ANameThatWouldNotFitAFileNameIsNone) {
  EXPECT_TRUE(noteFileName(kDevice, kPlace, std::string(200, 'S')));
  EXPECT_EQ(noteFileName(kDevice, kPlace, std::string(300, 'S')), std::nullopt);
  EXPECT_EQ(noteFileName(kDevice, kPlace, std::string(80, '/')), std::nullopt);
  // Every name given leaves room for the names beside it.
  for (std::size_t length = 150; length < 260; ++length) {
    if (const auto name = noteFileName(kDevice, kPlace, std::string(length, 'S'))) {
      EXPECT_LE(temporaryNameOf(*name).size(), 255u) << length;
      EXPECT_LE(asideNameOf(*name).size(), 255u) << length;
    }
  }
}

// Only a name spelled exactly as the tool spells one is a note's: nothing
// planted can be read as one, nor reach standard error as anything but plain.
TEST(NoteName, OnlyTheToolsOwnSpellingIsANotesName) {
  const std::string notes[] = {
      kDevice + "@" + kPlace + "\nkx20: forged.journal",  // a line of its own
      kDevice + "@" + kPlace + "\x1B[2J.journal",         // an escape sequence
      kDevice + "@%2f.journal",                           // lower-case digits
      kDevice + "@%41.journal",                           // a letter escaped
      kDevice + "@%2.journal",                            // cut short
      kDevice + "@.journal",                              // no place
      kDevice + "#DESK-A.journal",                        // no place mark
      kDevice + "@" + kPlace + "#A#B.journal",            // two serials
      "000fa00102030bc0ff@" + kPlace + ".journal",        // not an identity
      kDevice + "@" + kPlace + ".journal.bad",
  };
  for (const std::string& name : notes) {
    EXPECT_EQ(parseNoteFileName(name), std::nullopt) << printable(name);
  }
  const NoteName earlier{kDevice, "", std::nullopt, true};
  EXPECT_EQ(parseNoteFileName(kDevice + ".journal"), earlier);
}

TEST(NoteText, TheFourthVersionSaysItsNameWhoWroteItAndWhatToPutBack) {
  const NoteName name = nameOf("/tmp/a\nb.sock", "S\nmode=0");
  const NoteRecord record{{2, macos::NoteCause::UnconfirmedRestore}, "S\nmode=0", "1234@boot:99"};
  const std::string text = noteText(name, record);
  EXPECT_EQ(text,
            "kx20 write journal 4\ndevice=" + kDevice +
                "\nplace=/tmp/a\nb.sock\nserial=S\nmode=0\nmode=2\ncause=unconfirmed_restore\nwriter=1234@boot:99\n");
  EXPECT_EQ(parseNoteText(text, name), record);
  // Its text is its name's: the same text under another name is no note.
  EXPECT_EQ(parseNoteText(text, nameOf("/tmp/a\nb.sock", "S")), std::nullopt);
  EXPECT_EQ(parseNoteText(text, nameOf(kPlace, "S\nmode=0")), std::nullopt);
  EXPECT_EQ(parseNoteText(text + "x", name), std::nullopt);
  EXPECT_EQ(parseNoteText(noteText(name, {{3, macos::NoteCause::InterruptedWrite}, std::nullopt, "1@b:1"}), name),
            std::nullopt);
}

// Notes the earlier versions wrote, under the names they gave them.
TEST(NoteText, EveryEarlierVersionIsReadUnderItsName) {
  const std::string device = "device=" + kDevice + "\n";
  const NoteName placed = nameOf(kPlace, std::nullopt);
  EXPECT_EQ(parseNoteText("kx20 write journal 1\n" + device + "mode=2\n", placed),
            (NoteRecord{{2, macos::NoteCause::InterruptedWrite}, std::nullopt, std::nullopt}));
  EXPECT_EQ(parseNoteText("kx20 write journal 2\n" + device + "mode=1\ncause=unconfirmed_restore\n", placed),
            (NoteRecord{{1, macos::NoteCause::UnconfirmedRestore}, std::nullopt, std::nullopt}));
  // The third version's name kept the serial's first 64 bytes, file-name-safe.
  const std::string serial = "DESK/" + std::string(70, 'A');
  const NoteName third = *parseNoteFileName(kDevice + "@" + kPlace + "#DESK_" + std::string(59, 'A') + ".journal");
  EXPECT_EQ(parseNoteText(
                "kx20 write journal 3\n" + device + "serial=" + serial + "\nmode=2\ncause=interrupted_write\n", third),
            (NoteRecord{{2, macos::NoteCause::InterruptedWrite}, serial, std::nullopt}));
  EXPECT_TRUE(serialOfNameIs(*third.serial, serial));
  EXPECT_FALSE(serialOfNameIs(*third.serial, "DESK-" + std::string(70, 'A')));
  const NoteName earlier{kDevice, "", std::nullopt, true};
  EXPECT_TRUE(parseNoteText("kx20 write journal 1\n" + device + "mode=2\n", earlier));
}

}  // namespace
}  // namespace kx20::journal

// Whose a note is, by what its name tells and which readers are attached.
#include "journal/note_owner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kx20::journal {
namespace {

using Owner = Ownership::Owner;

const std::string kDevice = "000FA00102030BC0FF";
const ReaderWhereabouts kHere{"location-0x01100000", std::nullopt};
const ReaderWhereabouts kThere{"location-0x01200000", std::nullopt};
const ReaderWhereabouts kSerialHere{"location-0x01100000", "DESK-A"};
const ReaderWhereabouts kSerialThere{"location-0x01200000", "DESK-A"};
const ReaderWhereabouts kOtherSerialThere{"location-0x01200000", "DESK-B"};
const ReaderWhereabouts kThird{"location-0x01300000", std::nullopt};

NoteName noteOf(const ReaderWhereabouts& reader) {
  return *parseNoteFileName(noteFileName(kDevice, reader.place, reader.serialNumber));
}

struct Case {
  const char* name;
  NoteName note;
  ReaderWhereabouts thisReader;
  std::vector<ReaderWhereabouts> attached;
  Owner owner;
  bool asksWhoIsAttached;
  bool saysWhy = owner != Owner::ThisReader;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NoteOwner : public ::testing::TestWithParam<Case> {};

TEST_P(NoteOwner, IsTheReaderItCanOnlyBe) {
  const Case& c = GetParam();
  bool asked = false;
  const Ownership ownership = ownerOf(c.note, c.thisReader, [&] {
    asked = true;
    return c.attached;
  });
  EXPECT_EQ(ownership.owner, c.owner) << ownership.why;
  EXPECT_EQ(asked, c.asksWhoIsAttached);
  EXPECT_EQ(!ownership.why.empty(), c.saysWhy) << ownership.why;
}

INSTANTIATE_TEST_SUITE_P(
    Notes, NoteOwner,
    ::testing::Values(
        // At the reader's place, as ever; a serial number there must be its own.
        Case{"AtItsPlace", noteOf(kHere), kHere, {kHere}, Owner::ThisReader, false},
        Case{"AtItsPlaceWithItsSerial", noteOf(kSerialHere), kSerialHere, {kSerialHere}, Owner::ThisReader, false},
        Case{"AtItsPlaceWithoutASerialOfAnEarlierBuild",
             noteOf(kHere),
             kSerialHere,
             {kSerialHere},
             Owner::ThisReader,
             false},
        Case{"AtItsPlaceOfAnotherSerial",
             noteOf(kSerialHere),
             ReaderWhereabouts{kHere.place, "DESK-C"},
             {},
             Owner::AnotherReader,
             false},
        Case{"AtItsPlaceWithASerialItLacks", noteOf(kSerialHere), kHere, {}, Owner::AnotherReader, false},
        Case{"OfTheEarlierRelease", NoteName{kDevice, "", std::nullopt, true}, kHere, {}, Owner::ThisReader, false},
        // A serial number follows its reader to any port, and is no other reader's.
        Case{"MovedWithItsSerial", noteOf(kSerialThere), kSerialHere, {kSerialHere}, Owner::ThisReader, true},
        Case{"MovedWithItsSerialBesideAnotherReaderWhereItWas",
             noteOf(kSerialThere),
             kSerialHere,
             {kSerialHere, kOtherSerialThere},
             Owner::ThisReader,
             true},
        // Quietly: that reader takes it back wherever it is attached.
        Case{"OfAnotherSerialElsewhere",
             noteOf(kOtherSerialThere),
             kSerialHere,
             {kSerialHere},
             Owner::AnotherReader,
             false,
             false},
        Case{"ItsSerialOnTwoReaders",
             noteOf(kSerialThere),
             kSerialHere,
             {kSerialHere, ReaderWhereabouts{kThird.place, "DESK-A"}},
             Owner::Unsure,
             true},
        // Without one, a note elsewhere is this reader's only when no other reader could be the one.
        Case{"MovedAlone", noteOf(kThere), kHere, {kHere}, Owner::ThisReader, true},
        Case{"MovedWhereAReaderIsNow", noteOf(kThere), kHere, {kHere, kThere}, Owner::Unsure, true},
        Case{"MovedBesideAnotherReader", noteOf(kThere), kHere, {kHere, kThird}, Owner::Unsure, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20::journal

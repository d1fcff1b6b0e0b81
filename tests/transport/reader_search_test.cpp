// Choosing the reader among the devices attached: by serial number, location
// or path, and, when not exactly one matches, what is said of the devices seen.
#include "transport/reader_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader_fixture.h"
#include "support/outcome.h"

namespace kx20::readertest {
namespace {

using testsupport::kx20Description;
using testsupport::Outcome;
using testsupport::outcomeOf;
using testsupport::returned;

// Appended as further lines to a full description. The location stands here in decimal, while the
// lock key shows it as eight hex digits: 17825792 becomes "location-0x01100000".
const std::string kReaderA = "SerialNumber=A1\nLocationID=17825792\n";  // 0x01100000
const std::string kReaderB = "SerialNumber=B2\nLocationID=18874368\n";  // 0x01200000

struct SearchCase {
  const char* name;
  ReaderSelection selection;
  Outcome outcome;                     // returned the device name found, or raised
  std::vector<std::string> saidAbout;  // the devices named on standard error, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

// The serial goes in twice: as the text to match and as the wording that messages quote back after
// "KX20_READER=". The 0 fills the location, which a search by serial leaves unused.
ReaderSelection bySerial(const std::string& serial) { return {ReaderSelection::By::SerialNumber, serial, 0, serial}; }

class ReaderSearch : public ReaderTest, public ::testing::WithParamInterface<SearchCase> {
 protected:
  // Two whole readers and three near misses of the same maker: "blind" has no usage page, "other"
  // has product id 57361 instead of 57360, and "page" has usage page 1 instead of 65280. Only "a"
  // and "b" can be chosen, so the other three must neither be returned nor add to the count of
  // readers.
  void SetUp() override {
    addDevice("a", described(kx20Description() + kReaderA));
    addDevice("b", described(kx20Description() + kReaderB));
    addDevice("blind", described("VendorID=6790\nProductID=57360\nProduct=no descriptor\n"));
    addDevice("other", described("VendorID=6790\nProductID=57361\nPrimaryUsagePage=65280\n"));
    addDevice("page", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=1\n"));
  }

  // Messages name sockets by their resolved path, so a temporary directory reached through a
  // symbolic link would not match as plain text. The weak form also accepts a path whose last part
  // does not exist.
  std::string socket(const std::string& name) const {
    return std::filesystem::weakly_canonical(dir_.path() + "/" + name + ".sock").string();
  }
};

TEST_P(ReaderSearch, TakesTheOneNamedOrSaysWhatItSaw) {
  const SearchCase& c = GetParam();
  ReaderSelection selection = c.selection;
  // The parameters are built before the test has its directory, so a path case carries just the
  // device's short name and gets its full socket path here.
  if (selection.by == ReaderSelection::By::DevicePath) {
    selection.text = socket(selection.text);
  }
  ::testing::internal::CaptureStderr();
  // The device found is recognised by its lock key, which holds its location. Any other key
  // becomes "?", which equals no expected name and so fails the comparison below.
  const Outcome outcome = outcomeOf([&] {
    const FoundReader found = findReader(selection);
    return found.lockKey() == "location-0x01100000" ? "a" : found.lockKey() == "location-0x01200000" ? "b" : "?";
  });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome, c.outcome);
  // Each search starts where the previous name was found, which checks order as well as presence:
  // with {"a", "b"}, b's socket must come after a's. Text in between is allowed. Once a name is
  // missing, the position is npos and the names after it fail too.
  std::size_t at = 0;
  for (const std::string& name : c.saidAbout) {
    at = said.find(socket(name), at);
    EXPECT_NE(at, std::string::npos) << name << " in:\n" << said;
  }
  // A search that finds its reader must print nothing at all, and one that fails must print
  // something.
  EXPECT_EQ(said.empty(), c.saidAbout.empty()) << said;
}

// An empty selection would do for a single reader, but with two attached it raises
// MultipleReaders. "Z9" matches nothing, so all five devices are named, the two whole readers
// included.
INSTANTIATE_TEST_SUITE_P(
    Selections, ReaderSearch,
    ::testing::Values(
        SearchCase{"NoneAmongSeveral", {}, ErrorCode::MultipleReaders, {"a", "b"}},
        SearchCase{"BySerial", bySerial("A1"), returned("a"), {}},
        SearchCase{
            "ByLocation", {ReaderSelection::By::Location, "", 0x01200000, "location:0x01200000"}, returned("b"), {}},
        SearchCase{"ByPath", {ReaderSelection::By::DevicePath, "b", 0, "b"}, returned("b"), {}},
        SearchCase{"NamingNone", bySerial("Z9"), ErrorCode::Disconnected, {"a", "b", "blind", "other", "page"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of the first three devices fails a different check, and its line gives that reason. Ids are
// described in decimal and reported in hex: 57361 appears as 0xe011, usage page 1 as 0x0001.
TEST_F(ReaderTest, WhyEachDeviceOfTheMakerWasNotTaken) {
  addDevice("blind", described("VendorID=6790\nProductID=57360\n"));
  addDevice("other", described("VendorID=6790\nProductID=57361\nPrimaryUsagePage=65280\n"));
  addDevice("page", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=1\nSerialNumber=P\n"));
  // Matches a KX20 in product id and usage page and differs only in vendor. The exact comparison
  // below proves that a device of another maker is not mentioned.
  addDevice("stranger", described("VendorID=1\nProductID=57360\nPrimaryUsagePage=65280\n"));
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(findReader({}), std::runtime_error);
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string dir = std::filesystem::weakly_canonical(dir_.path()).string();
  EXPECT_EQ(said, "kx20: not taken: " + dir + "/blind.sock (no serial): its report descriptor could not be read\n" +
                      "kx20: not taken: " + dir +
                      "/other.sock (no serial): its product id 0xe011 is not a KX20's (0xe010)\n" +
                      "kx20: not taken: " + dir +
                      "/page.sock (serial P): its usage page 0x0001 is not a KX20's (0xff00)\n");
}

// A device's strings and the selection come from outside: a line of their own,
// an escape sequence or bytes that are no UTF-8 are shown, never passed on.
TEST_F(ReaderTest, WhatDevicesAndTheSelectionSayIsShownPrintable) {
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
  // and the "31" would become part of it. The bytes c2 9b are valid UTF-8 for the control
  // character U+009B, while ff is never valid. The \r belongs to the serial, since a property ends
  // at \n.
  addDevice("a", described(kx20Description() + "SerialNumber=A\x1b[2J\r\nProduct=Desk\xc2\x9b"
                                               "31m\xff\n"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(outcomeOf([] { findReader(bySerial("Z\tkx20: ok")); }), ErrorCode::Disconnected);
  const std::string dir = std::filesystem::weakly_canonical(dir_.path()).string();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20: no attached reader has serial Z\\tkx20: ok\nkx20: not taken: " + dir +
                "/a.sock (serial A\\x1B[2J\\r, \"Desk\\u009B31m\\xFF\"): it is not the one KX20_READER=Z\\tkx20: "
                "ok names\n");
}

TEST_F(ReaderTest, NothingOfTheMakerAttached) {
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(findReader({}), std::runtime_error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20: no device of the reader's maker (USB vendor 0x1a86) is attached\n");
}

// How the platform may keep a reader from being shown (on macOS, an accessory
// not yet allowed) is said only when nothing of the maker's was seen.
TEST_F(ReaderTest, HowAReaderMayNotBeShownFollowsNothingOfTheMaker) {
  // The first member, the callback asked about the place searched, stays empty here, so only the
  // platform's line can add to the output.
  const SearchNotes notes{{}, "the platform's line"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(outcomeOf([&] { findReader({}, notes); }), ErrorCode::Disconnected);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20: no device of the reader's maker (USB vendor 0x1a86) is attached\n"
            "kx20: the platform's line\n");
  // Another product of the same maker is enough to hold the platform's line back, although the
  // search still ends in Disconnected.
  addDevice("other", described("VendorID=6790\nProductID=57361\nPrimaryUsagePage=65280\n"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(outcomeOf([&] { findReader({}, notes); }), ErrorCode::Disconnected);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("the platform's line"), std::string::npos);
}

// A selection that names no attached reader says so first, in its own form;
// the readers attached follow, each not the one named.
struct NamedCase {
  const char* name;
  ReaderSelection selection;
  std::string line;  // its first line; "DIR" is the devices' folder
};

// Names the case in failure output, as for SearchCase above.
void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class NamedNone : public ReaderTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(NamedNone, SaysNoAttachedReaderIsTheOneNamed) {
  addDevice("b", described(kx20Description() + kReaderB));
  const std::string dir = std::filesystem::weakly_canonical(dir_.path()).string();
  // Replaces every "DIR", not just the first: the expected line of the Link case holds two, one
  // for the socket and one for the link.
  const auto inDir = [&dir](std::string text) {
    for (auto at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) {
      text.replace(at, 3, dir);
    }
    return text;
  };
  // A copy, because the parameter is const and both its text and its asked wording may hold the
  // placeholder.
  ReaderSelection selection = GetParam().selection;
  selection.text = inDir(selection.text);
  selection.asked = inDir(selection.asked);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(outcomeOf([&] { findReader(selection); }), ErrorCode::Disconnected);
  // The second line quotes the selection as it was asked, not as it was resolved: the Location
  // case prints 0x01100000 first and then "location:1100000", and the Link case quotes the by-desk
  // path.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            inDir(GetParam().line) + "\nkx20: not taken: " + dir +
                "/b.sock (serial B2): it is not the one KX20_READER=" + selection.asked + " names\n");
}

// Only "b" is attached, so each case names something absent. In Path the text and the asked
// wording are equal; in Link they differ, which brings in the part in brackets saying where the
// link leads.
INSTANTIATE_TEST_SUITE_P(Forms, NamedNone,
                         ::testing::Values(
                             // Also a named reader unplugged while another is attached.
                             NamedCase{"Serial", bySerial("A1"), "kx20: no attached reader has serial A1"},
                             NamedCase{"Location",
                                       {ReaderSelection::By::Location, "", 0x01100000, "location:1100000"},
                                       "kx20: no attached reader is at location 0x01100000"},
                             NamedCase{"Path",
                                       {ReaderSelection::By::DevicePath, "DIR/a.sock", 0, "DIR/a.sock"},
                                       "kx20: no attached reader is at DIR/a.sock"},
                             NamedCase{
                                 "Link",
                                 {ReaderSelection::By::DevicePath, "DIR/a.sock", 0, "DIR/by-desk"},
                                 "kx20: no attached reader is at DIR/a.sock (where KX20_READER=DIR/by-desk leads)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the platform adds of the place it searched comes first, told whether
// a device of the reader's USB identity answered there.
struct PlaceCase {
  const char* name;
  std::vector<std::string> descriptions;  // of the devices attached
  // True when vendor and product id both match, whatever the usage page is.
  bool readerIdentitySeen;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class SearchedPlace : public ReaderTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(SearchedPlace, IsSaidFirstAndToldWhetherTheReadersIdentityWasSeen) {
  for (std::size_t i = 0; i < GetParam().descriptions.size(); ++i) {
    addDevice("d" + std::to_string(i), described(GetParam().descriptions[i]));
  }
  // Collects every call, so the comparison with a one-element vector checks that the callback ran
  // exactly once as well as what it was told.
  std::vector<bool> told;
  ::testing::internal::CaptureStderr();
  const SearchNotes notes{[&told](bool readerIdentitySeen) {
                            told.push_back(readerIdentitySeen);
                            return std::optional<std::string>("the place's line");
                          },
                          std::nullopt};
  // No case has a device with serial Z9, so the search fails even where a whole reader is
  // attached, and the notes are printed.
  EXPECT_THROW(findReader(bySerial("Z9"), notes), std::runtime_error);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, std::vector<bool>{GetParam().readerIdentitySeen});
  // rfind with position 0 can match only at the very start, which makes it a prefix test. The
  // check after it requires at least one more line of the search's own.
  EXPECT_EQ(said.rfind("kx20: the place's line\n", 0), 0u) << said;
  EXPECT_NE(said.find("\nkx20: "), std::string::npos) << said;
}

// The last case has the reader's ids but the wrong usage page: it could not be taken, yet it
// counts as the identity having been seen.
INSTANTIATE_TEST_SUITE_P(
    Devices, SearchedPlace,
    ::testing::Values(
        PlaceCase{"Nothing", {}, false},
        PlaceCase{"AnotherProductOfTheMaker", {"VendorID=6790\nProductID=57361\nPrimaryUsagePage=65280\n"}, false},
        PlaceCase{"AReaderNotNamed", {kx20Description() + kReaderA}, true},
        PlaceCase{"ALookAlikeOfTheReadersIdentity", {"VendorID=6790\nProductID=57360\nPrimaryUsagePage=1\n"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Naming a serial does not settle the choice by itself: two matches raise MultipleReaders, as an
// empty selection does, and the message counts them and points to the location instead.
TEST_F(ReaderTest, ASerialThatTwoReadersShareSelectsBoth) {
  addDevice("a", described(kx20Description() + "SerialNumber=SAME\n"));
  addDevice("b", described(kx20Description() + "SerialNumber=SAME\n"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(outcomeOf([&] { findReader(bySerial("SAME")); }), ErrorCode::MultipleReaders);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("kx20: KX20_READER=SAME names 2 readers: ", 0), 0u) << said;
  EXPECT_NE(said.find("; name one by its location (on Linux also by its path), as kx20-list's \"select\" does\n"),
            std::string::npos)
      << said;
}

// The lock's key is the reader's place, whichever way it was named.
TEST_F(ReaderTest, EveryNameOfOneReaderLeadsToOneLock) {
  addDevice("a", described(kx20Description() + kReaderA));
  const std::string path = std::filesystem::weakly_canonical(dir_.path() + "/a.sock").string();
  // The empty selection works here because "a" is still the only device attached. If the names led
  // to different keys, two users of one reader could each hold a lock.
  for (const ReaderSelection& selection :
       {ReaderSelection{}, bySerial("A1"), ReaderSelection{ReaderSelection::By::DevicePath, path, 0, path}}) {
    EXPECT_EQ(findReader(selection).lockKey(), "location-0x01100000");
  }
  // From here on two readers are attached, so each search has to name the one it wants.
  addDevice("plain");  // a reader without a location: its path
  EXPECT_EQ(findReader(bySerial("A1")).lockKey(), "location-0x01100000");
  const std::string plain = std::filesystem::weakly_canonical(dir_.path() + "/plain.sock").string();
  EXPECT_EQ(findReader({ReaderSelection::By::DevicePath, plain, 0, plain}).lockKey(), plain);
}

}  // namespace
}  // namespace kx20::readertest

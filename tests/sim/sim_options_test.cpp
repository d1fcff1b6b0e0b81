/*
 * Checks how command-line arguments turn into one of three results: options to serve with, a text
 * to answer with, or an error. Each result has a table of cases and one parameterized test that
 * parses the case's arguments, asserts which alternative of the variant came back, and then looks
 * into it. Accepted cases bring their own checks, answered cases the start of the text, and
 * refused cases a part of the message. A last test parses twice in a row, because the parser
 * underneath keeps state between calls.
 */
#include "sim_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kx20::sim {
namespace {

using Parsed = std::variant<SimOptions, OptionsError, OptionsAnswer>;

// The views only borrow the characters, so args must stay alive as long as they are used.
std::vector<std::string_view> views(const std::vector<std::string>& args) { return {args.begin(), args.end()}; }

Parsed parse(const std::vector<std::string>& args) {
  const std::vector<std::string_view> argv = views(args);
  // The arguments hold no program name: the first one is already an option. The version is passed
  // in, so the tests can expect the exact text "kx20-sim 9.8.7".
  return parseOptions(argv, "9.8.7");
}

struct Accepted {
  const char* name;
  std::vector<std::string> args;
  // Looks only at what the case is about; the Defaults case covers values that stay when nothing
  // is given.
  std::function<void(const SimOptions&)> check;
};

// GoogleTest calls this to describe a case in its output, where the struct's raw bytes would say
// nothing.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class SimOptionsAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(SimOptionsAccepted, GiveTheOptions) {
  const Parsed parsed = parse(GetParam().args);
  const auto* options = std::get_if<SimOptions>(&parsed);
  // The assertion leaves the test before a null pointer is used. Its message shows the parser's
  // own error, or says that an answer came back instead.
  ASSERT_NE(options, nullptr) << (std::holds_alternative<OptionsError>(parsed) ? std::get<OptionsError>(parsed).message
                                                                               : "an answer");
  GetParam().check(*options);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimOptionsAccepted,
    ::testing::Values(
        Accepted{"Defaults",
                 {},
                 [](const SimOptions& o) {
                   EXPECT_FALSE(o.dir);
                   EXPECT_EQ(o.name, "kx20");
                   EXPECT_EQ(o.reader.power, 20);
                   EXPECT_EQ(o.reader.mode, 0);
                   EXPECT_TRUE(o.reader.epc);
                   EXPECT_FALSE(o.verbose);
                   EXPECT_FALSE(o.usbSocket);
                   EXPECT_EQ(o.usb.productId, kUsbProductId);
                   EXPECT_EQ(o.usb.reportDescriptor, ReportDescriptorKind::Reader);
                 }},
        Accepted{"DirAfterEquals", {"--dir=/x/y"}, [](const SimOptions& o) { EXPECT_EQ(o.dir, "/x/y"); }},
        Accepted{"DirAsNextArgument", {"--dir", "/x/y"}, [](const SimOptions& o) { EXPECT_EQ(o.dir, "/x/y"); }},
        Accepted{"ValueWithEqualsInside", {"--dir=/x=y"}, [](const SimOptions& o) { EXPECT_EQ(o.dir, "/x=y"); }},
        Accepted{"BothFormsMixed",
                 {"--dir=/d", "--mode=1", "--power", "7", "--verbose", "--no-tag", "--name=r"},
                 [](const SimOptions& o) {
                   EXPECT_EQ(o.dir, "/d");
                   EXPECT_EQ(o.reader.mode, 1);
                   EXPECT_EQ(o.reader.power, 7);
                   EXPECT_TRUE(o.verbose);
                   EXPECT_FALSE(o.reader.epc);
                   EXPECT_EQ(o.name, "r");
                 }},
        Accepted{
            "EveryValueOption",
            {"--identity=0102030405060708AB", "--epc", "3000abcd", "--report-size=8", "--latency", "5", "--usb=/s.sock",
             "--serial=KX-0042", "--usb-product-id", "e01A", "--usb-descriptor=keyboard", "--usb-output=control"},
            [](const SimOptions& o) {
              // 18 hexadecimal digits make 9 bytes, so the last pair lands in index 8.
              EXPECT_EQ(o.reader.identity[8], 0xAB);
              EXPECT_EQ(o.reader.epc, (ByteVector{0x30, 0x00, 0xAB, 0xCD}));
              EXPECT_EQ(o.settings.reportSize, 8u);
              EXPECT_EQ(o.settings.latency, std::chrono::milliseconds(5));
              EXPECT_EQ(o.usbSocket, "/s.sock");
              EXPECT_EQ(o.settings.serialNumber, "KX-0042");
              // Hexadecimal digits are taken in either case, here both in one value.
              EXPECT_EQ(o.usb.productId, 0xE01A);
              EXPECT_EQ(o.usb.reportDescriptor, ReportDescriptorKind::Keyboard);
              EXPECT_EQ(o.usb.output, OutputPath::Control);
            }},
        // Two readers side by side are two readers: each name gives an identity of its own.
        Accepted{"IdentityOfTheDefaultName",
                 {"--name", "kx20"},
                 [](const SimOptions& o) {
                   // The default name must give exactly these bytes. IdentityGivenWhateverTheName
                   // below passes the same nine as digits next to another name, and so shows that
                   // --identity overrides what the name would give.
                   EXPECT_EQ(o.reader.identity,
                             (std::array<std::uint8_t, 9>{0x00, 0x0F, 0xA0, 0x01, 0x02, 0x03, 0x0B, 0xC0, 0xFF}));
                 }},
        Accepted{"IdentityOfAnotherName",
                 {"--name=b"},
                 [](const SimOptions& o) {
                   // The identity must be repeatable for one name and differ between names: b
                   // gives the same one on a second parse, but not the one of c or of the default
                   // name.
                   const Parsed again = parse({"--name=b"});
                   const Parsed other = parse({"--name=c"});
                   EXPECT_EQ(o.reader.identity, std::get<SimOptions>(again).reader.identity);
                   EXPECT_NE(o.reader.identity, std::get<SimOptions>(other).reader.identity);
                   EXPECT_NE(o.reader.identity, std::get<SimOptions>(parse({})).reader.identity);
                 }},
        Accepted{
            "IdentityGivenWhateverTheName",
            {"--name=b", "--identity", "000FA00102030BC0FF"},
            [](const SimOptions& o) { EXPECT_EQ(o.reader.identity, std::get<SimOptions>(parse({})).reader.identity); }},
        Accepted{
            "ALaterValueWins", {"--mode=1", "--mode=2"}, [](const SimOptions& o) { EXPECT_EQ(o.reader.mode, 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct Answered {
  const char* name;
  std::vector<std::string> args;
  std::string start;  // what the text begins with
};

void PrintTo(const Answered& c, std::ostream* os) { *os << c.name; }

class SimOptionsAnswered : public ::testing::TestWithParam<Answered> {};

TEST_P(SimOptionsAnswered, AnswerWithoutServing) {
  const Parsed parsed = parse(GetParam().args);
  const auto* answer = std::get_if<OptionsAnswer>(&parsed);
  ASSERT_NE(answer, nullptr);
  // rfind from position 0 can only match at the start, so this is a prefix test, and a case need
  // not spell out all that follows.
  EXPECT_EQ(answer->text.rfind(GetParam().start, 0), 0u) << answer->text;
}

// In HelpAfterOptions a valid option comes first, and the help still wins over serving.
INSTANTIATE_TEST_SUITE_P(Table, SimOptionsAnswered,
                         ::testing::Values(Answered{"LongHelp", {"--help"}, std::string(kUsage) + "\n"},
                                           Answered{"ShortHelp", {"-h"}, std::string(kUsage) + "\n"},
                                           Answered{"HelpAfterOptions", {"--mode=1", "-h"}, "usage: kx20-sim "},
                                           Answered{"LongVersion", {"--version"}, "kx20-sim 9.8.7\n"},
                                           Answered{"ShortVersion", {"-V"}, "kx20-sim 9.8.7\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::vector<std::string> args;
  std::string named;  // what the message must name
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class SimOptionsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(SimOptionsRefused, NameWhatIsWrongInOneLine) {
  const Parsed parsed = parse(GetParam().args);
  const auto* error = std::get_if<OptionsError>(&parsed);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->message.find(GetParam().named), std::string::npos) << error->message;
  // A newline anywhere fails, even at the end, so the message comes without a line end of its own.
  EXPECT_EQ(error->message.find('\n'), std::string::npos) << error->message;
}

// Several cases sit on a border of the syntax. In -xh the x is refused before h could ask for
// help; after -- even --verbose is a plain argument; and 256 is one more than a byte holds, so
// narrowing it unchecked would give mode 0. The cases with a bad product ID, descriptor or output
// also pass --usb, so that its absence, which LookWithoutUsb tests, cannot be the cause of the
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, SimOptionsRefused,
    ::testing::Values(Refused{"UnknownLong", {"--bogus"}, "unknown option '--bogus'"},
                      Refused{"UnknownLongWithValue", {"--bogus=1"}, "unknown option '--bogus=1'"},
                      Refused{"UnknownShortInACluster", {"-xh"}, "unknown option '-x'"},
                      Refused{"UnknownShortAfterAnother", {"--verbose", "-q"}, "unknown option '-q'"},
                      Refused{"Positional", {"--verbose", "extra"}, "unknown argument 'extra'"},
                      Refused{"AfterTheEndOfOptions", {"--", "--verbose"}, "unknown argument '--verbose'"},
                      Refused{"MissingValue", {"--power"}, "--power needs a value"},
                      Refused{"ValueOnAFlag", {"--verbose=1"}, "--verbose takes no value"},
                      Refused{"ValueOnHelp", {"--help=1"}, "--help takes no value"},
                      Refused{"EmptyDir", {"--dir="}, "--dir takes a directory"},
                      Refused{"BadValueAfterEquals", {"--mode=256"}, "--mode takes a number"},
                      Refused{"EpcAndNoTag", {"--epc=3000ABCD", "--no-tag"}, "exclude each other"},
                      // A virtual device's description would make a number of it.
                      Refused{"SerialOfDigitsOnly", {"--serial=12345"}, "--serial takes"},
                      Refused{"SerialWithASpace", {"--serial=A B"}, "--serial takes"},
                      Refused{"ProductIdOfThreeDigits", {"--usb=/s", "--usb-product-id=e01"}, "4 hexadecimal digits"},
                      Refused{"ProductIdWithPrefix", {"--usb=/s", "--usb-product-id=0xe010"}, "4 hexadecimal digits"},
                      Refused{"UnknownDescriptor", {"--usb=/s", "--usb-descriptor=mouse"}, "kx20 or keyboard"},
                      Refused{"UnknownOutput", {"--usb=/s", "--usb-output=bulk"}, "interrupt or control"},
                      // The virtual-HID front has no USB descriptors to change.
                      Refused{"LookWithoutUsb", {"--usb-descriptor=keyboard"}, "--usb, which is not given"}),
    [](const auto& info) { return std::string(info.param.name); });

// getopt_long keeps its place in global state: a parse that stopped inside a
// cluster of short options must not leak into the next one.
TEST(SimOptionsParser, ParsesAgainAfterStoppingInsideAClusterOfShortOptions) {
  // The first parse stops at x with h and V still unread. Were that place kept, the second parse
  // could go on with h and answer with the usage text, so the exact version text shows that it
  // began afresh.
  ASSERT_TRUE(std::holds_alternative<OptionsError>(parse({"-xhV"})));
  const Parsed again = parse({"-V"});
  ASSERT_TRUE(std::holds_alternative<OptionsAnswer>(again));
  EXPECT_EQ(std::get<OptionsAnswer>(again).text, "kx20-sim 9.8.7\n");
}

}  // namespace
}  // namespace kx20::sim

/*
 * Checks how a request gets from the input stream to its fields: reading one bounded line, finding
 * a member's value in it, and building the Request or refusing it. The helpers turn a result or a
 * raised failure into one Outcome, so that tables can compare both alike. The member search is
 * also held against an equivalent regular expression, and the parser is run on extreme and
 * pseudo-random lines. The debug argument is tested on its own.
 */
#include "app/intake.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "common/action.h"
#include "common/error_code.h"
#include "support/outcome.h"
#include "support/request_lines.h"

namespace kx20::app {
namespace {

using testsupport::actionMember;
using testsupport::Outcome;
using testsupport::outcomeOf;
using testsupport::padded;
using testsupport::quoted;
using testsupport::requestLine;
using testsupport::returned;

// The Request as one readable text: action|device|expected|epc|power.
std::string fields(const macos::Request& r) {
  // The bars keep empty fields visible and in position: device D with power 18 gives the action's
  // name and then "|D|||18", so a value that lands in the wrong field changes the text.
  return r.action + "|" + r.device + "|" + r.expected + "|" + r.epc + "|" + r.power;
}

// What the line parses to: the Request's fields, or the failure.
Outcome parsed(const std::string& line) {
  return outcomeOf([&] { return fields(parseRequest(line)); });
}

// A line parsed into a Request of the action with these fields.
Outcome parsedAs(Action action, std::string device = "", std::string expected = "", std::string epc = "",
                 std::string power = "") {
  // The braces fill the Request by position, so this order must stay that of its members.
  return returned(
      fields({actionName(action), std::move(device), std::move(expected), std::move(epc), std::move(power)}));
}

struct Case {
  const char* name;
  // GoogleTest finds this through the argument's type and prints the case's name in place of the
  // object.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  std::string line;
  Outcome expected;
};

class ParseRequest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseRequest, FindsTheFieldsTheActionNeeds) { EXPECT_EQ(parsed(GetParam().line), GetParam().expected); }

// Every refusal in the table has this one code, so a case shows that a line is refused but not
// which rule refused it; its name says what is meant.
const Outcome kBad = ErrorCode::InvalidRequest;

// The table fixes a search for members, not a JSON parse: braces and nesting do not matter, and
// the first well-formed value wins. Thus "scan" is well formed but no known action, and the later
// identify does not rescue the line, whereas 3 and "get-x" are no values at all and are passed
// over. A needed field must be present but may be empty, as EmptyDevice shows, and fields the
// action does not use stay empty even when given. The lambda's names must be unique and free of
// spaces and punctuation, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRequest,
    ::testing::Values(
        Case{"Empty", "", kBad}, Case{"Identify", requestLine(Action::Identify), parsedAs(Action::Identify)},
        Case{"Inventory", requestLine(Action::Inventory), parsedAs(Action::Inventory)},
        Case{"GetPower", requestLine(Action::GetPower, R"("device":"000FA00102030BC0FF")"),
             parsedAs(Action::GetPower, "000FA00102030BC0FF")},
        Case{"SetPower", requestLine(Action::SetPower, R"("device":"D","power":"18")"),
             parsedAs(Action::SetPower, "D", "", "", "18")},
        Case{"Write", requestLine(Action::Write, R"("device":"D","expected":"E","epc":"N")"),
             parsedAs(Action::Write, "D", "E", "N")},
        Case{"SpacesAroundColon", "{\"action\" \t:\r\n " + quoted(Action::Identify) + "}", parsedAs(Action::Identify)},
        Case{"SpaceInsideValue", R"({"action":"identify "})", kBad},
        Case{"SpaceInsideKey", "{\"action \":" + quoted(Action::Identify) + "}", kBad},
        Case{"CapitalFirstLetter", R"({"action":"Identify"})", kBad},
        Case{"AllCapitals", R"({"action":"INVENTORY"})", kBad},
        Case{"Hyphen", R"({"action":"get-power","device":"D"})", kBad}, Case{"ActionAsNumber", R"({"action":1})", kBad},
        Case{"LongerKeyOnly",
             "{\"xaction\":" + quoted(Action::Identify) + ",\"actions\":" + quoted(Action::Identify) + "}", kBad},
        Case{"FirstWellFormedDecides", R"({"action":"scan",)" + actionMember(Action::Identify) + "}", kBad},
        Case{"MalformedFirstIsSkipped", R"({"action":3,"action":"get-x",)" + actionMember(Action::Inventory) + "}",
             parsedAs(Action::Inventory)},
        Case{"NestedOccurrenceCounts", R"({"meta":{)" + actionMember(Action::Identify) + "}}",
             parsedAs(Action::Identify)},
        Case{"WithoutBraces", actionMember(Action::Identify), parsedAs(Action::Identify)},
        Case{"OtherMembersIgnored", requestLine(Action::Identify, R"("device":"D","n":12,"o":{"a":[1,2]},"power":"5")"),
             parsedAs(Action::Identify)},
        Case{"WriteWithoutEpc", requestLine(Action::Write, R"("device":"D","expected":"E")"), kBad},
        Case{"WriteEpcWithDot", requestLine(Action::Write, R"("device":"D","expected":"E","epc":"30.0")"), kBad},
        Case{"SetPowerAsNumber", requestLine(Action::SetPower, R"("device":"D","power":7)"), kBad},
        Case{"SetPowerWithoutDevice", requestLine(Action::SetPower, R"("power":"7")"), kBad},
        Case{"GetPowerWithoutDevice", requestLine(Action::GetPower), kBad},
        Case{"EmptyDevice", requestLine(Action::GetPower, R"("device":"")"), parsedAs(Action::GetPower)},
        Case{"FieldsOfOtherActionsStayEmpty",
             requestLine(Action::GetPower, R"("device":"D","power":"7","expected":"E","epc":"N")"),
             parsedAs(Action::GetPower, "D")},
        Case{"EscapedQuoteIsNotAValue", R"({"action":"identify\"x"})", kBad},
        Case{"ExactlyMaxLength", padded(requestLine(Action::Identify), 1024), parsedAs(Action::Identify)},
        Case{"OneByteTooLong", padded(requestLine(Action::Identify), 1025), kBad},
        Case{"CarriageReturnKept", requestLine(Action::Identify) + "\r", parsedAs(Action::Identify)}),
    [](const auto& info) { return std::string(info.param.name); });

// The line read, or the failure.
Outcome readLine(const std::string& input, std::string* rest = nullptr) {
  std::istringstream stream(input);
  // The failure is caught here, so the remaining input can be looked at after a refusal too.
  const Outcome line = outcomeOf([&] { return readRequestLine(stream); });
  if (rest != nullptr) {
    // This iterator reads the stream's buffer directly: it skips no white space and works even if
    // the read before it left the stream at its end or failed.
    rest->assign(std::istreambuf_iterator<char>(stream), {});
  }
  return line;
}

// The member's value as the search of the request's pattern finds it, in
// the ECMAScript grammar: what memberValue must find without compiling it.
std::optional<std::string> byThePattern(const std::string& line, const std::string& name) {
  // The name goes into the pattern unescaped, so it must hold no character special to regular
  // expressions; the names used below are plain letters.
  const std::regex pattern("\\\"" + name + "\\\"\\s*:\\s*\\\"([a-zA-Z0-9_]*)\\\"");
  std::smatch match;
  // An empty value is a match and gives an empty string; only a line without a match gives none.
  return std::regex_search(line, match, pattern) ? std::optional(match[1].str()) : std::nullopt;
}

// The expected values come from the pattern, not from a written list. The lines aim at where a
// hand-written search may part from it, above all at resuming after a failed start: in
// {"action""action":"identify"} the first key has no colon, and the match begins at the second.
TEST(MemberValue, FindsWhatTheRequestsPatternFinds) {
  const std::string lines[] = {
      R"({"action":"identify"})",
      R"({ "action" :  "write" , "device":"X"})",
      "{\"action\"\t\n\v\f\r:\r\n\"get_power\"}",
      R"({"action":"bad-value","action":"identify"})",
      R"({"action": "identify", "x": {"action":"inventory"}})",
      R"({"action":identify,"action":"write"})",
      R"({"action":"identify)",
      R"({"action""action":"identify"})",
      R"({"actions":"identify","action":"get_power"})",
      R"({"xaction":"write"})",
      R"({"action":""})",
      R"({"action" "identify"})",
      R"({"action":"ID_ok_9","observePowerOf":"000FA00102030BC0FF"})",
      "{\"action\":\"in\x80\"} {\"action\":\"inventory\"}",
      "{\"action\"\xA0:\"identify\"}",
      R"("action":"identify")",
      R"("action":)",
      "",
  };
  for (const std::string& line : lines) {
    // Names that a line lacks are asked for as well, so that both sides must also agree on finding
    // nothing.
    for (const std::string name : {"action", "device", "observePowerOf"}) {
      EXPECT_EQ(memberValue(line, name), byThePattern(line, name)) << name << " in " << line;
    }
  }
}

// Only the newline is dropped: a leading one gives an empty line rather than being skipped, a
// carriage return stays, and the end of input ends a line as well. The explicit lengths in the
// last check keep the zero byte, at which a plain literal would be cut.
TEST(ReadRequestLine, TakesTheFirstLineAsItComes) {
  EXPECT_EQ(readLine(""), returned(""));
  EXPECT_EQ(readLine("\n" + requestLine(Action::Identify) + "\n"), returned(""));
  EXPECT_EQ(readLine("abc"), returned("abc"));
  EXPECT_EQ(readLine("abc\r\n"), returned("abc\r"));
  EXPECT_EQ(readLine(std::string("a\0b\n", 4)), returned(std::string("a\0b", 3)));
}

TEST(ReadRequestLine, ReadsNothingPastTheFirstNewline) {
  std::string rest;
  EXPECT_EQ(readLine("first\nsecond\n", &rest), returned("first"));
  EXPECT_EQ(rest, "second\n");
}

// The limit leaves out the newline but counts a carriage return: 1023 letters and "\r" make 1024
// and pass, 1024 letters and "\r" make 1025 and are refused.
TEST(ReadRequestLine, AcceptsAtMost1024BytesAndStopsReadingAfterOneMore) {
  EXPECT_EQ(readLine(std::string(1024, 'a') + "\n"), returned(std::string(1024, 'a')));
  EXPECT_EQ(readLine(std::string(1024, 'a')), returned(std::string(1024, 'a')));
  EXPECT_EQ(readLine(std::string(1023, 'a') + "\r\n"), returned(std::string(1023, 'a') + "\r"));
  EXPECT_EQ(readLine(std::string(1024, 'a') + "\r\n"), ErrorCode::InvalidRequest);
  std::string rest;
  // The 1025th letter is consumed to learn that the line is too long, and nothing after it: what
  // remains starts at "bcd".
  EXPECT_EQ(readLine(std::string(1025, 'a') + "bcd\nnext", &rest), ErrorCode::InvalidRequest);
  EXPECT_EQ(rest, "bcd\nnext");
}

TEST(ObservedDevice, KeyCountsOnlyWithItsQuotes) {
  EXPECT_EQ(observedDevice(requestLine(Action::Identify)), std::nullopt);
  EXPECT_EQ(observedDevice(requestLine(Action::Identify, R"("note":"see observePowerOf")")), std::nullopt);
  EXPECT_EQ(observedDevice(requestLine(Action::Identify, R"("ObservePowerOf":"A")")), std::nullopt);
  EXPECT_EQ(observedDevice(requestLine(Action::Identify, R"( observePowerOf:"A")")), std::nullopt);
  EXPECT_EQ(observedDevice(R"({"observePowerOf":"000FA00102030BC0FF"})"), "000FA00102030BC0FF");
  // A present key with an empty value differs from an absent key: it gives an empty string, not
  // nullopt.
  EXPECT_EQ(observedDevice(R"({"observePowerOf" : ""})"), "");
}

// Once the quoted key occurs, a missing or malformed value is a failure rather than "not asked
// for". The last line shows that this holds even where the quoted word is itself another member's
// value: a comma follows it, not a colon.
TEST(ObservedDevice, MalformedValueIsRefused) {
  for (const char* line :
       {R"({"observePowerOf":7})", R"({"observePowerOf":"000FA-0102"})", R"({"observePowerOf":null})",
        R"({"observePowerOf"})", R"({"note":"observePowerOf","x":"y"})"}) {
    EXPECT_EQ(outcomeOf([&] { observedDevice(line); }), ErrorCode::InvalidRequest) << line;
  }
}

// The count matters as well as the text: a further argument turns the switch off even though
// --debug comes first.
TEST(DebugSwitch, OnlyForExactlyOneDebugArgument) {
  const char* none[] = {"kx20"};
  const char* debug[] = {"kx20", "--debug"};
  const char* capitals[] = {"kx20", "--DEBUG"};
  const char* withValue[] = {"kx20", "--debug=1"};
  const char* twoArguments[] = {"kx20", "--debug", "x"};
  EXPECT_FALSE(debugSwitch(1, none));
  EXPECT_TRUE(debugSwitch(2, debug));
  EXPECT_FALSE(debugSwitch(2, capitals));
  EXPECT_FALSE(debugSwitch(2, withValue));
  EXPECT_FALSE(debugSwitch(3, twoArguments));
}

}  // namespace
}  // namespace kx20::app

namespace kx20::app {
namespace {

// Whatever the bytes, the intake either yields a Request of a known action or
// refuses the line with ErrorCode::InvalidRequest; it never crashes or raises anything else.
void expectRequestOrRefusal(const std::string& line) {
  try {
    const macos::Request request = parseRequest(line);
    EXPECT_TRUE(actionNamed(request.action).has_value()) << line;
  } catch (const Failure& failure) {
    // Only Failure is caught, so any other exception leaves this helper and GoogleTest reports the
    // test as failed.
    EXPECT_EQ(failure.code(), ErrorCode::InvalidRequest) << line;
  }
}

// The lines are filled up to the 1024 bytes a request may have, so that length alone does not
// refuse them: 10 bytes of opening and 1014 letters in the first, 8 and 1016 spaces in the second.
// They stop within a value, before a colon or after a lone quote.
TEST(ParseRequestRobustness, LongestPathologicalLines) {
  expectRequestOrRefusal("\"action\":\"" + std::string(1014, 'a'));
  expectRequestOrRefusal("\"action\"" + std::string(1016, ' '));
  expectRequestOrRefusal("\"action\":" + std::string(1014, ' ') + "\"");
  std::string keys;
  // Adds whole 9-byte keys while they fit: 113 of them, 1017 bytes, each a start that finds no
  // value.
  while (keys.size() + 9 <= 1024) {
    keys += "\"action\":";
  }
  expectRequestOrRefusal(keys);
  expectRequestOrRefusal(std::string(1024, '"'));
}

TEST(ParseRequestRobustness, RandomLines) {
  // sizeof also counts the literal's own terminator, so a zero byte can be drawn from two places.
  static constexpr char kAlphabet[] =
      "\"action:identifyinventorywrite_get_power set devicexpectedepc{},\\\t\r\x80\xFF\0";
  // The fixed start makes each run try the same lines, so a failure can be repeated.
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after few steps, so the lowest eight are dropped.
    return state >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    // Even rounds damage a well-formed request, odd ones build a line from nothing; when extra is
    // 0 the line goes in unchanged.
    std::string line = round % 2 == 0 ? testsupport::requestLine(Action::SetPower, R"("device":"D","power":"1")") : "";
    const std::size_t extra = next() % 64;
    for (std::size_t i = 0; i < extra; ++i) {
      // One more than the size lets a byte also go in at the end.
      const std::size_t at = line.empty() ? 0 : next() % (line.size() + 1);
      line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), kAlphabet[next() % (sizeof kAlphabet)]);
    }
    expectRequestOrRefusal(line);
  }
}

}  // namespace
}  // namespace kx20::app

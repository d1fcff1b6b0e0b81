/*
 * Runs powerSuffix against a scripted reader and checks what it returns or raises, together with
 * the commands it sent to get there. The table covers results that already carry a level, identify
 * requests with and without an observation, and actions that ignore one. A row gives the reader
 * its answers beforehand and passes once they are used up. A separate test covers a failure that
 * must escape rather than become a suffix.
 */
#include "app/power_observation.h"

#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "app/report.h"
#include "common/action.h"
#include "support/outcome.h"
#include "support/request_lines.h"
#include "support/scripted_reader.h"

namespace kx20::app {
namespace {

// The test kit: the scripted reader, its answers and the reply frames.
using namespace kx20::testsupport;

// The observed identity must match the result's device character for character: the rows with
// lower-case hex, or with FE for the last byte FF, get an empty suffix and send nothing.
const std::string kObserveSelf = requestLine(Action::Identify, R"("observePowerOf":"000FA00102030BC0FF")");

struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  Action action;
  std::string line;
  // -1 marks a result without a level. 0 is a real level, so the PowerAction row expects a power
  // member of 0, not an empty suffix.
  int resultPower;
  std::vector<Answer> script;
  // Holds either returned text or an error code, so rows that return and rows that raise
  // InvalidRequest share one table.
  Outcome suffix;
  // Empty means the reader must not be touched at all.
  std::vector<std::string> trace;
};

class PowerSuffix : public ::testing::TestWithParam<Case> {};

TEST_P(PowerSuffix, ReportsTheLevelOnlyWhereAskedFor) {
  const Case& c = GetParam();
  ScriptedReader reader(c.script);
  const macos::Request request{actionName(c.action), "", "", "", ""};
  const macos::Result result{kIdentity, "", c.resultPower};
  EXPECT_EQ(outcomeOf([&] { return powerSuffix(reader, c.line, request, result); }), c.suffix);
  EXPECT_EQ(reader.trace, c.trace);
  EXPECT_TRUE(reader.scriptUsedUp());
}

const std::vector<std::string> kPowerRead{"2305"};
// A timeout, a level of 31 and a failed send all end in this member: a power read that fails does
// not fail the identify that already succeeded.
const Outcome kPowerError = returned(powerErrorMember());

// The type of the observed value matters for Identify, where the number 12 is an InvalidRequest;
// Write returns an empty suffix although its value is the number 1.
INSTANTIATE_TEST_SUITE_P(
    Table, PowerSuffix,
    ::testing::Values(
        Case{"PowerAction", Action::GetPower, kObserveSelf, 0, {}, returned(",\"power\":0"), {}},
        Case{"PowerActionSeventeen", Action::SetPower, "", 17, {}, returned(",\"power\":17"), {}},
        Case{"IdentifyWithoutObservation", Action::Identify, requestLine(Action::Identify), -1, {}, returned(""), {}},
        Case{"IdentifyObservingItself",
             Action::Identify,
             kObserveSelf,
             -1,
             {frame(powerReply(12))},
             returned(",\"power\":12"),
             kPowerRead},
        Case{"ObservingInLowerCase",
             Action::Identify,
             requestLine(Action::Identify, R"("observePowerOf":"000fa00102030bc0ff")"),
             -1,
             {},
             returned(""),
             {}},
        Case{"ObservingAnotherReader",
             Action::Identify,
             requestLine(Action::Identify, R"("observePowerOf":"000FA00102030BC0FE")"),
             -1,
             {},
             returned(""),
             {}},
        Case{"ObservationAsNumber",
             Action::Identify,
             requestLine(Action::Identify, R"("observePowerOf":12)"),
             -1,
             {},
             ErrorCode::InvalidRequest,
             {}},
        Case{"ObservationWithHyphen",
             Action::Identify,
             requestLine(Action::Identify, R"("observePowerOf":"000F-A0")"),
             -1,
             {},
             ErrorCode::InvalidRequest,
             {}},
        Case{"InventoryIgnoresObservation", Action::Inventory, kObserveSelf, -1, {}, returned(""), {}},
        Case{"WriteIgnoresMalformedObservation", Action::Write, R"({"observePowerOf":1})", -1, {}, returned(""), {}},
        Case{"PowerReadTimesOut", Action::Identify, kObserveSelf, -1, {timeout()}, kPowerError, kPowerRead},
        Case{"PowerOutOfRange", Action::Identify, kObserveSelf, -1, {frame(powerReply(31))}, kPowerError, kPowerRead},
        Case{"PowerSendFails",
             Action::Identify,
             kObserveSelf,
             -1,
             {raise(ErrorCode::HidSendFailed)},
             kPowerError,
             kPowerRead}),
    [](const auto& info) { return std::string(info.param.name); });

// Running out of memory is not a failed power read, so it must reach the caller instead of being
// reported as a powerError member.
TEST(PowerObservation, OtherFailuresAreNotCaught) {
  ScriptedReader reader({outOfMemory()});
  const macos::Request request{actionName(Action::Identify), "", "", "", ""};
  const macos::Result result{kIdentity, "", -1};
  EXPECT_THROW(powerSuffix(reader, kObserveSelf, request, result), std::bad_alloc);
}

}  // namespace
}  // namespace kx20::app

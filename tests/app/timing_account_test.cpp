// The timing account's exchanges cover what each action really does: driven
// through its longest paths (answers that may be late, reads that time out
// and are tried again), no action makes more exchanges or pauses than the
// account allows for, and the simple ones make exactly as many.
#include "app/timing_account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/power_observation.h"
#include "common/action.h"
#include "executor/execute.h"
#include "support/executor_requests.h"
#include "support/memory_journal.h"
#include "support/outcome.h"
#include "support/scripted_reader.h"

namespace kx20::app {
namespace {

// The test kit: the scripted reader, its answers and the reply frames.
using namespace kx20::testsupport;

const Answer kIdentified = frame(identifyReply());
const Answer kOldTag = frame(tagReply({0x30, 0x00, 0xAB, 0xCD}));
const Answer kNewTag = frame(tagReply({0x12, 0x34, 0xAB, 0xCD}));
const Answer kConfigOk = frame(writeConfigReply());
Answer power(std::uint8_t level) { return frame(powerReply(level)); }

struct PathCase {
  const char* name;
  Action action;
  macos::Request request;
  std::vector<Answer> script;
  bool exact;  // the account's count is reached
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class TimingAccount : public ::testing::TestWithParam<PathCase> {};

TEST_P(TimingAccount, CoversTheLongestPathOfEachAction) {
  const PathCase& c = GetParam();
  ScriptedReader reader(c.script);
  MemoryJournal journal;
  bool uncertain = false;
  outcomeOf([&] {
    const macos::Result result = macos::execute(reader, c.request, uncertain, journal);
    powerSuffix(reader, "{\"observePowerOf\":\"" + std::string(kIdentity) + "\"}", c.request, result);
  });
  EXPECT_TRUE(reader.scriptUsedUp());
  const auto pauses = std::count(reader.trace.begin(), reader.trace.end(), "pause");
  const auto exchanges = static_cast<int>(reader.trace.size() - pauses);
  const int allowed = timing::worstExchanges(c.action) + (timing::writesTheEpc(c.action) ? 1 : 0);
  EXPECT_LE(exchanges, allowed);
  if (c.exact) {
    EXPECT_EQ(exchanges, allowed);
  }
  EXPECT_LE(pauses, timing::writesTheEpc(c.action) ? 2 : 0);
}

// Every read of a tag check but the last times out; the answer after them may be a late one.
std::vector<Answer> lateEveryTime(const Answer& tag) {
  return {timeout(), timeout(), tag, kIdentified, timeout(), timeout(), tag, kIdentified, timeout(), timeout(), tag};
}

std::vector<PathCase> paths() {
  std::vector<Answer> inventory{kIdentified};
  const auto late = lateEveryTime(kOldTag);
  inventory.insert(inventory.end(), late.begin(), late.end());
  // A write whose tag check passes only at its last chance, with slow verify reads.
  std::vector<Answer> write{kIdentified,
                            frame(modeReply(2)),
                            kConfigOk,
                            timeout(),
                            timeout(),
                            kOldTag,
                            kIdentified,
                            timeout(),
                            timeout(),
                            kOldTag,
                            kIdentified,
                            kOldTag,
                            frame(writeEpcReply()),
                            timeout(),
                            timeout(),
                            kNewTag,
                            kConfigOk};
  return {
      {"ObservedIdentify", Action::Identify, request(Action::Identify), {kIdentified, power(20)}, true},
      {"GetPower", Action::GetPower, request(Action::GetPower, kIdentity), {kIdentified, power(20)}, true},
      {"SetPower",
       Action::SetPower,
       request(Action::SetPower, kIdentity, "7"),
       {kIdentified, power(20), kConfigOk, power(7)},
       true},
      {"InventoryNeverTrustingALateAnswer", Action::Inventory, request(Action::Inventory), inventory, true},
      {"WriteAtTheLastChanceOfEveryCheck",
       Action::Write,
       {actionName(Action::Write), kIdentity, "3000ABCD", "1234ABCD", ""},
       write,
       false},
  };
}

INSTANTIATE_TEST_SUITE_P(Actions, TimingAccount, ::testing::ValuesIn(paths()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20::app

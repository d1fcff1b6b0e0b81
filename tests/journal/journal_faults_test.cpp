// The journal over system calls that fail: each call of a write's or a
// recovery's journal work in turn, then many at random. After every failure a
// note is either durably in place, whole, or the run has said on standard
// error that it could not keep one; a note is never half written, and none is
// lost: one that a run could not take stays for the next. And whatever the
// journal meets, the write's line is the write's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/action.h"
#include "common/error_code.h"
#include "executor/execute.h"
#include "journal/failing_syscalls.h"
#include "journal/file_journal.h"
#include "support/files.h"
#include "support/outcome.h"
#include "support/reader_fixtures.h"
#include "support/scripted_reader.h"
#include "support/temp_dir.h"

namespace kx20::journal {
namespace {

using testing::FailingSyscalls;

const std::string kDevice = testsupport::kIdentity;
const ReaderWhereabouts kReader{"location-0x01100000", std::nullopt};
constexpr std::uint8_t kSavedMode = 2;

// Two folders, as a run has them: the shared one, which is there, and the
// account's own, made when the shared one refuses the note.
struct Folders {
  testsupport::TempDir scratch;
  std::string shared = scratch / "shared";
  std::string own = scratch / "own";

  Folders() { ::mkdir(shared.c_str(), 0700); }

  FileJournal journal(std::shared_ptr<JournalSyscalls> syscalls = makeSystemJournalSyscalls()) const {
    return {kReader,
            {shared, false},
            JournalFolder{own, true},
            {[] { return std::vector<ReaderWhereabouts>{kReader}; }, [] { return std::optional<std::string>("1@b:1"); },
             [](const std::string&, const std::string&) { return true; }},
            std::move(syscalls)};
  }

  // The note the next run finds, through calls that do not fail.
  std::optional<macos::ModeNote> nextRunFinds() const { return journal().owed(kDevice); }

  // Every file at a note's name holds a whole note of this reader.
  std::vector<std::string> halfWritten() const {
    std::vector<std::string> broken;
    for (const std::string& folder : {shared, own}) {
      std::vector<std::string> names;
      makeSystemJournalSyscalls()->eachName(folder, [&names](std::string_view name) { names.emplace_back(name); });
      for (const std::string& name : names) {
        const auto parsed = parseNoteFileName(name);
        if (parsed && !parseNoteText(testsupport::fileText(folder + "/" + name), *parsed).has_value()) {
          broken.push_back(folder + "/" + name);
        }
      }
    }
    return broken;
  }
};

bool said(const std::string& stderrText, const std::string& what) { return stderrText.find(what) != std::string::npos; }

// What a run's journal work was, and what must hold after it, whichever call failed.
struct Scenario {
  const char* name;
  friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
  // Run before the failing calls, through the system's own.
  std::function<void(const Folders&)> before;
  // The journal work, its calls failing as chosen; what it said on standard error.
  std::function<void(FileJournal&)> run;
  std::function<void(const Folders&, const FailingSyscalls&, const std::string& said)> holds;
};

void kept(const Folders& folders, const FailingSyscalls& syscalls, const std::string& stderrText,
          macos::NoteCause cause) {
  const auto found = folders.nextRunFinds();
  if (found) {
    EXPECT_EQ(found->mode, kSavedMode);
    EXPECT_TRUE(found->cause == cause || found->cause == macos::NoteCause::InterruptedWrite) << stderrText;
    // A mark that was not made sure of leaves either note, each a whole one.
    EXPECT_TRUE(said(stderrText, "durably") || said(stderrText, "kx20 write journal: cannot mark") ||
                (!syscalls.folderUnsynced(folders.shared) && !syscalls.folderUnsynced(folders.own)))
        << "a note kept without a word while its folder was never synced";
  } else {
    EXPECT_TRUE(said(stderrText, "kx20 write journal: cannot keep a record in")) << stderrText;
  }
  EXPECT_EQ(syscalls.undurable, std::vector<std::string>{});
}

std::vector<Scenario> scenarios() {
  const auto noNote = [](const Folders&) {};
  const auto aNoteOfAnEarlierRun = [](const Folders& folders) { folders.journal().record(kDevice, kSavedMode); };
  return {
      {"RecordBeforeTheSwitch", noNote, [](FileJournal& journal) { journal.record(kDevice, kSavedMode); },
       [](const Folders& folders, const FailingSyscalls& syscalls, const std::string& stderrText) {
         kept(folders, syscalls, stderrText, macos::NoteCause::InterruptedWrite);
       }},
      {"RecordThenMarkAFailedRestore", noNote,
       [](FileJournal& journal) {
         journal.record(kDevice, kSavedMode);
         journal.markRestoreUnconfirmed(kDevice, kSavedMode);
       },
       [](const Folders& folders, const FailingSyscalls& syscalls, const std::string& stderrText) {
         kept(folders, syscalls, stderrText, macos::NoteCause::UnconfirmedRestore);
       }},
      {"RecordThenForgetOnceTheModeIsBack", noNote,
       [](FileJournal& journal) {
         journal.record(kDevice, kSavedMode);
         journal.forget(kDevice);
       },
       [](const Folders& folders, const FailingSyscalls& syscalls, const std::string& stderrText) {
         // A note that could not be removed stays whole, and the run says so.
         if (folders.nextRunFinds()) {
           EXPECT_TRUE(said(stderrText, "kx20 write journal: cannot remove")) << stderrText;
         }
         EXPECT_EQ(syscalls.undurable, std::vector<std::string>{});
       }},
      {"RecoverAnEarlierRunsNote", aNoteOfAnEarlierRun,
       [](FileJournal& journal) {
         if (journal.anyPending() && journal.owed(kDevice)) {
           journal.settle(kDevice);
         }
       },
       [](const Folders& folders, const FailingSyscalls& /*syscalls*/, const std::string& stderrText) {
         // Put back and removed, or left whole for the next run: never moved aside.
         const auto found = folders.nextRunFinds();
         if (found) {
           EXPECT_EQ(*found, (macos::ModeNote{kSavedMode, macos::NoteCause::InterruptedWrite})) << stderrText;
         } else {
           EXPECT_FALSE(said(stderrText, "not a record of this tool")) << stderrText;
         }
       }},
  };
}

// The scenario's calls, failing as the syscalls choose; the calls it made.
std::vector<std::string> runFailing(const Scenario& scenario, const std::shared_ptr<FailingSyscalls>& syscalls) {
  const Folders folders;
  scenario.before(folders);
  {
    FileJournal journal = folders.journal(syscalls);
    ::testing::internal::CaptureStderr();
    scenario.run(journal);
  }  // the journal's hold on its note ends with the run
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  SCOPED_TRACE("failed: " + (syscalls->failed.empty() ? std::string("none") : syscalls->failed.front()) +
               (syscalls->failed.size() > 1 ? " and more" : ""));
  scenario.holds(folders, *syscalls, stderrText);
  EXPECT_EQ(folders.halfWritten(), std::vector<std::string>{});
  return syscalls->calls;
}

class JournalFaults : public ::testing::TestWithParam<Scenario> {};

TEST_P(JournalFaults, EachCallFailingInTurnKeepsTheNoteOrSaysSo) {
  const std::size_t calls = runFailing(GetParam(), FailingSyscalls::failingCall(SIZE_MAX)).size();
  ASSERT_GT(calls, 0u);
  for (std::size_t number = 0; number < calls; ++number) {
    runFailing(GetParam(), FailingSyscalls::failingCall(number));
  }
}

TEST_P(JournalFaults, CallsFailingAtRandomKeepTheNoteOrSaySo) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    runFailing(GetParam(), FailingSyscalls::failingAtRandom(seed, 0.15));
  }
}

INSTANTIATE_TEST_SUITE_P(, JournalFaults, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the journal meets, a write's line is the write's own: a write
// that succeeds is ok, one whose verify read finds another EPC verify_failed.
TEST(JournalFaultsInAWrite, TheLineStaysTheWritesOwn) {
  using namespace testsupport;
  const ByteVector oldEpc{0x30, 0x00, 0xAB, 0xCD};
  const ByteVector newEpc{0x12, 0x34, 0xAB, 0xCD};
  const macos::Request write{actionName(Action::Write), kDevice, "3000ABCD", "1234ABCD", ""};
  const auto script = [&](const ByteVector& verified) {
    return std::vector<Answer>{frame(identifyReply()),   frame(modeReply(kSavedMode)), frame(writeConfigReply()),
                               frame(tagReply(oldEpc)),  frame(writeEpcReply()),       frame(tagReply(verified)),
                               frame(writeConfigReply())};
  };
  for (const auto& [verified, outcome] :
       std::vector<std::pair<ByteVector, Outcome>>{{newEpc, returned()}, {oldEpc, ErrorCode::VerifyFailed}}) {
    // The first pass fails no call and counts them.
    std::size_t calls = 1;
    for (std::size_t number = SIZE_MAX; number == SIZE_MAX || number < calls; ++number) {
      const Folders folders;
      const auto syscalls = FailingSyscalls::failingCall(number);
      FileJournal journal = folders.journal(syscalls);
      ScriptedReader reader(script(verified));
      bool uncertain = false;
      ::testing::internal::CaptureStderr();
      const Outcome ended = outcomeOf([&] { macos::execute(reader, write, uncertain, journal); });
      const std::string stderrText = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(ended, outcome) << "call " << number << " failing; " << stderrText;
      EXPECT_TRUE(uncertain);
      calls = std::max(calls, syscalls->calls.size());
    }
  }
}

}  // namespace
}  // namespace kx20::journal

// One run: one request line in, one result line out, exit status 0 after a
// success line and 1 after an error line. Every failure ends here. A run
// cancelled by a stop signal ends, after its line, by that signal.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/intake.h"
#include "app/power_observation.h"
#include "app/report.h"
#include "app/request_input.h"
#include "app/run_lock.h"
#include "app/standard_streams.h"
#include "app/stop_signals.h"
#include "common/diagnostics.h"
#include "common/error_code.h"
#include "common/printable.h"
#include "executor/execute.h"
#include "host/console_user.h"
#include "host/places.h"
#include "host/privacy.h"
#include "host/processes.h"
#include "host/reader_choice.h"
#include "host/search_report.h"
#include "journal/file_journal.h"
#include "transport/interruption.h"
#include "transport/reader.h"
#include "transport/reader_search.h"

static_assert(kx20::macos::CommandReader<Reader>, "the tool's Reader is a reader as the executor means it");

namespace {

// A person who started the tool at a terminal learns what it waits for; a host's
// pipe hears nothing of it.
void promptAtATerminal() {
  if (::isatty(STDIN_FILENO) == 1) {
    kx20::diagnose("kx20: reading one JSON request line from standard input, such as %s (see man kx20)",
                   kx20::exampleRequestLine().c_str());
  }
}

std::string readRequest() {
  promptAtATerminal();
  kx20::app::RequestInput input;
  std::istream stream(&input);
  std::string line = kx20::app::readRequestLine(stream);
  kx20::stopIfRequested();  // the line may be cut short by the signal
  return line;
}

// The notes owed to the reader that was found. The readers attached are
// listed again only where the search did not list them all; a note's writer
// is waited for with what the run's other waits left of their patience.
kx20::journal::FileJournal openJournal(const kx20::FoundReader& found, const kx20::app::SharedPatience& patience) {
  const kx20::host::JournalPlaces places = kx20::host::journalPlaces();
  std::optional<kx20::journal::JournalFolder> own;
  if (places.own) {
    own = kx20::journal::JournalFolder{*places.own, true};
  }
  auto attached = [alone = found.aloneAttached(), reader = found.whereabouts()] {
    return alone ? std::vector<kx20::ReaderWhereabouts>{reader} : kx20::attachedReaders();
  };
  auto writerEnded = [&patience](const std::string& stamp, const std::string& path) {
    return kx20::app::awaitEndOf(stamp, path, patience.left());
  };
  kx20::journal::NoteSurroundings surroundings{std::move(attached), [] { return kx20::host::ownStamp(); },
                                               std::move(writerEnded)};
  return kx20::journal::FileJournal(found.whereabouts(),
                                    {places.shared, places.makeShared, places.howToJoin, places.howToMake}, own,
                                    std::move(surroundings));
}

// The reader the user asked for (KX20_READER), found but not opened; a value
// that names no reader ends the run as disconnected, saying why.
kx20::FoundReader findTheReader() {
  const auto selection = kx20::host::readerSelection();
  if (const auto* refused = std::get_if<std::string>(&selection)) {
    kx20::diagnose("kx20: KX20_READER=%s: %s", kx20::printable(std::getenv("KX20_READER")).c_str(), refused->c_str());
    kx20::fail(kx20::ErrorCode::Disconnected);
  }
  return kx20::findReader(std::get<kx20::ReaderSelection>(selection),
                          {kx20::host::noReaderFound, kx20::host::readersNotShown()});
}

// Everything the reader, the action and the line need, each taken in turn and
// given back in reverse: the reader is released before its lock. The reader's
// turn is the caller's to let go, after the line: on Linux closing a node
// waits for a write the kernel still holds (up to usbhid's 5 s USB timeout).
bool runRequest(int argc, const char* const* argv, bool& uncertain, std::optional<kx20::app::RunLock>& turn) {
  const std::string line = readRequest();
  const kx20::macos::Request request = kx20::app::parseRequest(line);
  kx20::FoundReader found = findTheReader();
  kx20::stopIfRequested();
  const std::string readerPlace = found.lockKey();
  const kx20::app::SharedPatience patience;
  turn.emplace(kx20::host::runLockPlace(readerPlace, found.devicePath()), patience.left());
  // During an upgrade a run of the earlier release, which took turns its own
  // way, may still be at the reader.
  const auto earlierPlace = kx20::host::earlierReleaseLockPlace(readerPlace);
  std::optional<kx20::app::RunLock> earlierTurn;
  if (earlierPlace) {
    earlierTurn.emplace(*earlierPlace, patience.left());
  }
  kx20::journal::FileJournal journal = openJournal(found, patience);
  std::optional<Reader> reader;
  {
    // Opening is not cut short: a stop signal waits until the reader is open,
    // then stops the run at the first check.
    const kx20::app::StopSignalsHeldBack whileOpening;
    reader.emplace(std::move(found), kx20::app::debugSwitch(argc, argv),
                   kx20::RefusalContext{kx20::host::mayUseOpenedReaders(), kx20::host::openNotPermitted()});
  }
  if (!turn->held()) {
    // A note may then be a live write's, not a killed one's: only a run that
    // holds the reader's turn acts on one.
    journal.leaveNotesAlone();
  } else if (earlierTurn && !earlierTurn->held()) {
    journal.leaveEarlierReleasesNotesAlone();
  }
  const kx20::macos::Result result = kx20::macos::execute(*reader, request, uncertain, journal);
  const std::string suffix = kx20::app::powerSuffix(*reader, line, request, result);
  return kx20::app::writeLine(stdout, kx20::app::successLine(result, suffix));
}

}  // namespace

int main(int argc, char** argv) {
  if (!kx20::app::claimStandardStreams()) {
    return 1;
  }
  kx20::app::catchStopSignals();
  bool uncertain = false;
  std::optional<kx20::app::RunLock> turn;
  try {
    // A success line that never reached the host is no success.
    return runRequest(argc, argv, uncertain, turn) ? 0 : 1;
  } catch (const kx20::Interrupted& stopped) {
    kx20::app::writeLine(stdout, kx20::app::errorLine(stopped.what(), uncertain));
    kx20::app::endByStopSignal();
  } catch (const std::exception& error) {
    kx20::app::writeLine(stdout, kx20::app::errorLine(error.what(), uncertain));
    return 1;
  }
}

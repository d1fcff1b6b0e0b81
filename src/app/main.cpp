// One run: one request line in, one result line out, exit status 0 after a
// success line and 1 after an error line. Every failure ends here. A run
// cancelled by a stop signal ends, after its line, by that signal.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include "app/intake.h"
#include "app/power_observation.h"
#include "app/report.h"
#include "app/request_input.h"
#include "app/run_lock.h"
#include "app/standard_streams.h"
#include "app/stop_signals.h"
#include "common/diagnostics.h"
#include "common/error_code.h"
#include "executor/execute.h"
#include "host/places.h"
#include "host/reader_choice.h"
#include "host/search_report.h"
#include "journal/file_journal.h"
#include "transport/interruption.h"
#include "transport/reader.h"
#include "transport/reader_search.h"

static_assert(kx20::macos::CommandReader<Reader>, "the tool's Reader is a reader as the executor means it");

namespace {

std::string readRequest() {
  kx20::app::RequestInput input;
  std::istream stream(&input);
  std::string line = kx20::app::readRequestLine(stream);
  kx20::stopIfRequested();  // the line may be cut short by the signal
  return line;
}

// The notes of the reader at that place.
kx20::journal::FileJournal openJournal(const std::string& readerPlace) {
  const kx20::host::JournalPlaces places = kx20::host::journalPlaces();
  std::optional<kx20::journal::JournalFolder> own;
  if (places.own) {
    own = kx20::journal::JournalFolder{*places.own, true};
  }
  return kx20::journal::FileJournal(readerPlace, {places.shared, places.makeShared, places.howToJoin}, own);
}

// The reader the user asked for (KX20_READER), found but not opened; a value
// that names no reader ends the run as disconnected, saying why.
kx20::FoundReader findTheReader() {
  const auto selection = kx20::host::readerSelection();
  if (const auto* refused = std::get_if<std::string>(&selection)) {
    kx20::diagnose("kx20: KX20_READER=%s: %s", std::getenv("KX20_READER"), refused->c_str());
    kx20::fail(kx20::ErrorCode::Disconnected);
  }
  return kx20::findReader(std::get<kx20::ReaderSelection>(selection), kx20::host::noReaderFound);
}

// Everything the reader, the action and the line need, each taken in turn and
// given back in reverse: the reader is released before its lock.
bool runRequest(int argc, const char* const* argv, bool& uncertain) {
  const std::string line = readRequest();
  const kx20::macos::Request request = kx20::app::parseRequest(line);
  kx20::FoundReader found = findTheReader();
  kx20::stopIfRequested();
  const std::string readerPlace = found.lockKey();
  const kx20::app::RunLock turn(kx20::host::runLockPlace(readerPlace, found.devicePath()));
  std::optional<Reader> reader;
  {
    // Opening is not cut short: a stop signal waits until the reader is open,
    // then stops the run at the first check.
    const kx20::app::StopSignalsHeldBack whileOpening;
    reader.emplace(std::move(found), kx20::app::debugSwitch(argc, argv));
  }
  kx20::journal::FileJournal journal = openJournal(readerPlace);
  if (!turn.held()) {
    // A note may then be a live write's, not a killed one's: only a run that
    // holds the reader's turn acts on one.
    journal.leaveNotesAlone();
  }
  const kx20::macos::Result result = kx20::macos::execute(*reader, request, uncertain, journal);
  const std::string suffix = kx20::app::powerSuffix(*reader, line, request, result);
  return kx20::app::writeLine(std::cout, kx20::app::successLine(result, suffix));
}

}  // namespace

int main(int argc, char** argv) {
  if (!kx20::app::claimStandardStreams()) {
    return 1;
  }
  kx20::app::catchStopSignals();
  bool uncertain = false;
  try {
    // A success line that never reached the host is no success.
    return runRequest(argc, argv, uncertain) ? 0 : 1;
  } catch (const kx20::Interrupted& stopped) {
    kx20::app::writeLine(std::cout, kx20::app::errorLine(stopped.what(), uncertain));
    kx20::app::endByStopSignal();
  } catch (const std::exception& error) {
    kx20::app::writeLine(std::cout, kx20::app::errorLine(error.what(), uncertain));
    return 1;
  }
}

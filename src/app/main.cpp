// One run: one request line in, one result line out, exit status 0 after a
// success line and 1 after an error line. Every failure ends here. A run
// cancelled by a stop signal ends, after its line, by that signal.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/intake.h"
#include "app/power_observation.h"
#include "app/report.h"
#include "app/request_input.h"
#include "app/run_lock.h"
#include "app/standard_streams.h"
#include "app/stop_signals.h"
#include "executor/execute.h"
#include "host/places.h"
#include "host/search_report.h"
#include "journal/file_journal.h"
#include "transport/interruption.h"
#include "transport/reader.h"

namespace {

std::string readRequest() {
  kx20::app::RequestInput input;
  std::istream stream(&input);
  std::string line = kx20::app::readRequestLine(stream);
  kx20::stopIfRequested();  // the line may be cut short by the signal
  return line;
}

kx20::journal::FileJournal openJournal() {
  const kx20::host::JournalPlaces places = kx20::host::journalPlaces();
  std::optional<kx20::journal::JournalFolder> own;
  if (places.own) {
    own = kx20::journal::JournalFolder{*places.own, true};
  }
  return kx20::journal::FileJournal({places.shared, places.makeShared}, own);
}

// Connecting is not cut short by a stop signal: it waits until the reader is
// open (or known to be missing), then stops the run at the first check.
void connect(std::optional<Reader>& reader, bool debug) {
  const kx20::app::StopSignalsHeldBack whileConnecting;
  try {
    reader.emplace(debug);
  } catch (const std::runtime_error& error) {
    if (std::strcmp(error.what(), "disconnected") == 0) {
      if (const auto said = kx20::host::noReaderFound()) {
        std::fprintf(stderr, "%s\n", said->c_str());
      }
    }
    throw;
  }
}

// Everything the reader, the action and the line need, each taken in turn and
// given back in reverse: the reader is released before the lock.
bool runRequest(int argc, const char* const* argv, bool& uncertain) {
  const std::string line = readRequest();
  const kx20::macos::Request request = kx20::app::parseRequest(line);
  const kx20::app::RunLock turn(kx20::host::runLockPlace());
  std::optional<Reader> reader;
  connect(reader, kx20::app::debugSwitch(argc, argv));
  kx20::journal::FileJournal journal = openJournal();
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

// kx20-list: one JSON line listing the devices of the reader's USB identity,
// for choosing one with KX20_READER. It opens and closes each device to learn
// whether this account may use it, and sends no report and takes no lock, so
// it never disturbs a run in progress. When it lists no reader, standard error
// says why, as a run of kx20 that finds none does.
#include <exception>
#include <iostream>
#include <vector>

#include "app/listing.h"
#include "app/report.h"
#include "app/standard_streams.h"
#include "common/diagnostics.h"
#include "host/console_user.h"
#include "host/search_report.h"
#include "transport/reader_search.h"
#include "transport/refusal.h"

namespace {

std::vector<kx20::app::ListedDevice> listedDevices(std::vector<kx20::SeenDevice> devices) {
  std::vector<kx20::app::ListedDevice> listed;
  const bool mayUse = kx20::host::mayUseOpenedReaders();
  for (kx20::SeenDevice& seen : devices) {
    if (!mayUse && !seen.noAccess) {
      seen.noAccess = kx20::notAtTheConsole();
    }
    std::string notAReader = kx20::whyNotTaken(seen.facts, {});
    listed.push_back({std::move(seen.facts), std::move(notAReader), std::move(seen.noAccess)});
  }
  return listed;
}

int list() {
  kx20::IdentitySurvey survey = kx20::surveyTheReadersIdentity(kx20::host::noReaderFound);
  for (const std::string& line : survey.whyNoReader) {
    kx20::diagnose("kx20-list: %s", line.c_str());
  }
  return kx20::app::writeLine(std::cout, kx20::app::listingLine(listedDevices(std::move(survey.devices)))) ? 0 : 1;
}

}  // namespace

int main() {
  if (!kx20::app::claimStandardStreams()) {
    return 1;
  }
  try {
    return list();
  } catch (const std::exception& error) {
    kx20::app::writeLine(std::cout, kx20::app::errorLine(error.what(), false));
    return 1;
  }
}

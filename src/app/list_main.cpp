// kx20-list: one JSON line listing the devices of the reader's USB identity,
// for choosing one with KX20_READER. It opens and closes each device to learn
// whether this account may use it, and sends no report and takes no lock, so
// it never disturbs a run in progress.
#include <exception>
#include <iostream>
#include <vector>

#include "app/listing.h"
#include "app/report.h"
#include "app/standard_streams.h"
#include "host/console_user.h"
#include "transport/reader_search.h"
#include "transport/refusal.h"

namespace {

std::vector<kx20::app::ListedDevice> listDevices() {
  std::vector<kx20::app::ListedDevice> listed;
  const bool mayUse = kx20::host::mayUseOpenedReaders();
  for (kx20::SeenDevice& seen : kx20::surveyTheReadersIdentity()) {
    if (!mayUse && !seen.noAccess) {
      seen.noAccess = kx20::notAtTheConsole();
    }
    std::string notAReader = kx20::whyNotTaken(seen.facts, {});
    listed.push_back({std::move(seen.facts), std::move(notAReader), std::move(seen.noAccess)});
  }
  return listed;
}

}  // namespace

int main() {
  if (!kx20::app::claimStandardStreams()) {
    return 1;
  }
  try {
    return kx20::app::writeLine(std::cout, kx20::app::listingLine(listDevices())) ? 0 : 1;
  } catch (const std::exception& error) {
    kx20::app::writeLine(std::cout, kx20::app::errorLine(error.what(), false));
    return 1;
  }
}

// kx20-list: one JSON line listing the devices of the reader's USB identity,
// for choosing one with KX20_READER. It opens and closes each device to learn
// whether this account may use it, and sends no report and takes no lock, so
// it never disturbs a run in progress. When it lists no reader, standard error
// says why, as a run of kx20 that finds none does.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/listing.h"
#include "app/report.h"
#include "app/standard_streams.h"
#include "common/diagnostics.h"
#include "common/formatted.h"
#include "common/reader_ids.h"
#include "host/console_user.h"
#include "host/privacy.h"
#include "host/search_report.h"
#include "transport/reader_search.h"
#include "transport/refusal.h"

namespace {

// As kx20-sim, a command line it cannot take ends with status 2.
constexpr int kRefusedArguments = 2;

constexpr const char* kUsage = "usage: kx20-list [--help | --version]";

constexpr const char* kHelp =
    "\n\n"
    "Writes one JSON line on standard output: every device of the KX20's USB identity\n"
    "(vendor 0x%04x, product 0x%04x), with the value of KX20_READER that selects it and\n"
    "whether this account may open it. It sends no report and takes no lock. With\n"
    "KX20_SIM_DIR set (Linux), the simulated readers in that folder are listed instead.\n"
    "When it lists no reader, standard error says why. More: man kx20-list.\n\n"
    "  -h, --help     print this and exit\n"
    "  -V, --version  print the version and exit\n";

std::vector<kx20::app::ListedDevice> listedDevices(std::vector<kx20::SeenDevice> devices, bool mayUse) {
  std::vector<kx20::app::ListedDevice> listed;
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
  const bool mayUse = kx20::host::mayUseOpenedReaders();
  kx20::IdentitySurvey survey = kx20::surveyTheReadersIdentity(
      {kx20::host::noReaderFound, kx20::host::readersNotShown()}, {mayUse, kx20::host::openNotPermitted()});
  for (const std::string& line : survey.whyNoReader) {
    kx20::diagnose("kx20-list: %s", line.c_str());
  }
  const std::vector<kx20::app::ListedDevice> listed = listedDevices(std::move(survey.devices), mayUse);
  return kx20::app::writeLine(stdout, kx20::app::listingLine(listed)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!kx20::app::claimStandardStreams()) {
    return 1;
  }
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    const std::string help = kUsage + kx20::formatted(kHelp, static_cast<unsigned>(kx20::kVendorId),
                                                      static_cast<unsigned>(kx20::kProductId));
    return kx20::app::writeLine(stdout, help) ? 0 : 1;
  }
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    return kx20::app::writeLine(stdout, std::string("kx20-list ") + KX20_VERSION + "\n") ? 0 : 1;
  }
  if (!args.empty()) {
    kx20::diagnose("kx20-list: it takes no argument but --help or --version, alone; %s", kUsage);
    return kRefusedArguments;
  }
  try {
    return list();
  } catch (const std::exception& error) {
    kx20::app::writeLine(stdout, kx20::app::errorLine(error.what(), false));
    return 1;
  }
}

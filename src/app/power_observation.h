// The power suffix of the success line. When identifying, the host may ask for
// the power level of the reader it expects by naming it in "observePowerOf";
// a failed read then only notes the failure and does not fail the run.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "app/intake.h"
#include "app/report.h"
#include "common/action.h"
#include "executor/command_reader.h"
#include "executor/request.h"
#include "protocol/read_power.h"

namespace kx20::app {

template <macos::CommandReader ReaderT>
std::string observedPowerMember(ReaderT& reader) {
  int level = 0;
  try {
    level = readPower(macos::BoundQuery<ReaderT>(reader));
  } catch (const std::runtime_error&) {
    return powerErrorMember();
  }
  return powerMember(level);
}

// A malformed "observePowerOf" fails the run: the host asked for something it
// did not spell out.
template <macos::CommandReader ReaderT>
std::string powerSuffix(ReaderT& reader, const std::string& line, const macos::Request& request,
                        const macos::Result& result) {
  if (result.power >= 0) {
    return powerMember(result.power);
  }
  if (actionNamed(request.action) != Action::Identify) {
    return {};
  }
  const std::optional<std::string> observed = observedDevice(line);
  if (!observed || *observed != result.device) {
    return {};
  }
  return observedPowerMember(reader);
}

}  // namespace kx20::app

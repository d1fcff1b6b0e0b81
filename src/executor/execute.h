// One request against the attached reader: identify it, then do the action.
#pragma once

#include <optional>

#include "common/action.h"
#include "common/error_code.h"
#include "executor/command_reader.h"
#include "executor/epc_write.h"
#include "executor/identify.h"
#include "executor/mode_journal.h"
#include "executor/request.h"
#include "executor/tag.h"
#include "protocol/configure_power.h"

namespace kx20::macos {

// Only the EPC write may set uncertain; nothing here clears it.
template <CommandReader ReaderT>
Result execute(ReaderT& reader, const Request& request, bool& uncertain, ModeJournal& journal) {
  const std::optional<Action> action = actionNamed(request.action);
  if (!action) {
    fail(ErrorCode::InvalidRequest);
  }
  if (*action == Action::Write) {
    validateWriteFields(request);
  }

  Result result;
  result.device = identifyAndRecover(reader, journal);

  switch (*action) {
    case Action::Identify:
      break;
    case Action::Inventory:
      result.epc = readCurrentTag(reader, result.device, ErrorCode::IdentifyFailed);
      break;
    case Action::Write:
      writeEpc(reader, request, result, uncertain, journal);
      break;
    case Action::GetPower:
    case Action::SetPower:
      result.power = configurePower(BoundQuery<ReaderT>(reader), result.device, request.device, *action, request.power);
      break;
  }
  return result;
}

}  // namespace kx20::macos

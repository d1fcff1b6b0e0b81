// One request against the attached reader: identify it, then do the action.
#pragma once

#include "executor/actions.h"
#include "executor/bound_query.h"
#include "executor/current_tag.h"
#include "executor/epc_write.h"
#include "executor/identify.h"
#include "executor/mode_journal.h"
#include "executor/recovery.h"
#include "executor/request.h"
#include "executor/result.h"
#include "executor/write_fields.h"
#include "protocol/configure_power.h"
#include "protocol/failure.h"

namespace kx20::macos {

// Only the EPC write may set uncertain; nothing here clears it.
template <typename ReaderT>
Result execute(ReaderT& reader, const Request& request, bool& uncertain, ModeJournal& journal) {
  if (!isKnownAction(request.action)) {
    fail("invalid_request");
  }
  if (request.action == "write") {
    validateWriteFields(request);
  }

  Result result;
  result.device = identifyAndRecover(reader, journal);

  if (isPowerAction(request.action)) {
    BoundQuery<ReaderT> query(reader);
    result.power = configurePower(query, result.device, request.device, request.action, request.power);
  } else if (request.action == "inventory") {
    result.epc = readCurrentTag(reader, result.device, "identify_failed");
  } else if (request.action == "write") {
    writeEpc(reader, request, result, uncertain, journal);
  }
  return result;
}

}  // namespace kx20::macos

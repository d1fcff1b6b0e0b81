// One request against the attached reader: identify it, then do the action.
#pragma once

#include <cstddef>
#include <string>

#include "executor/actions.h"
#include "executor/bound_query.h"
#include "executor/epc_write.h"
#include "executor/hex.h"
#include "executor/read_tag.h"
#include "executor/request.h"
#include "executor/result.h"
#include "executor/write_fields.h"
#include "protocol/commands.h"
#include "protocol/configure_power.h"
#include "protocol/failure.h"

namespace kx20::macos {

inline constexpr std::size_t kIdentifyReplyLength = 17;
inline constexpr std::size_t kIdentityBytes = 9;

// The reader's device string: its identity bytes in uppercase hexadecimal.
template <typename ReaderT>
std::string identify(ReaderT& reader) {
  const ByteVector reply = reader.query(code(Command::Identify), ByteVector{}, "identify_failed");
  if (!isSuccessReply(reply, kIdentifyReplyLength)) {
    fail("identify_failed");
  }
  return hex(reply.data() + kDataOffset, kIdentityBytes);
}

// Only the EPC write may set uncertain; nothing here clears it.
template <typename ReaderT>
Result execute(ReaderT& reader, const Request& request, bool& uncertain) {
  if (!isKnownAction(request.action)) {
    fail("invalid_request");
  }
  if (request.action == "write") {
    validateWriteFields(request);
  }

  Result result;
  result.device = identify(reader);

  if (isPowerAction(request.action)) {
    BoundQuery<ReaderT> query(reader);
    result.power = configurePower(query, result.device, request.device, request.action, request.power);
  } else if (request.action == "inventory") {
    result.epc = readTag(reader);
  } else if (request.action == "write") {
    writeEpc(reader, request, result, uncertain);
  }
  return result;
}

}  // namespace kx20::macos

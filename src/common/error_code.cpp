/*
 * Turns error codes into the names that get reported and carries them through exceptions: fail
 * throws a Failure, whose what() text is the code's name, and errorCodeOf gets the code back from
 * a caught exception.
 */
#include "common/error_code.h"

namespace kx20 {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a code added without a name.
const char* errorName(ErrorCode code) {
  switch (code) {
    case ErrorCode::InvalidRequest:
      return "invalid_request";
    case ErrorCode::Disconnected:
      return "disconnected";
    case ErrorCode::MultipleReaders:
      return "multiple_readers";
    case ErrorCode::HidOpenFailed:
      return "hid_open_failed";
    case ErrorCode::InvalidHidDescriptor:
      return "invalid_hid_descriptor";
    case ErrorCode::HidSendFailed:
      return "hid_send_failed";
    case ErrorCode::IdentifyFailed:
      return "identify_failed";
    case ErrorCode::InvalidEpc:
      return "invalid_epc";
    case ErrorCode::TagChanged:
      return "tag_changed";
    case ErrorCode::ReadConfigFailed:
      return "read_config_failed";
    case ErrorCode::SetConfigFailed:
      return "set_config_failed";
    case ErrorCode::WriteFailed:
      return "write_failed";
    case ErrorCode::VerifyFailed:
      return "verify_failed";
    case ErrorCode::RestoreFailed:
      return "restore_failed";
    case ErrorCode::ReaderChanged:
      return "reader_changed";
    case ErrorCode::InvalidPower:
      return "invalid_power";
    case ErrorCode::PowerReadFailed:
      return "power_read_failed";
    case ErrorCode::PowerWriteFailed:
      return "power_write_failed";
    case ErrorCode::PowerVerifyFailed:
      return "power_verify_failed";
    case ErrorCode::ReadTimeout:
      return "read_timeout";
    case ErrorCode::NoTag:
      return "no_tag";
    case ErrorCode::InvalidInventory:
      return "invalid_inventory";
    case ErrorCode::Interrupted:
      return "interrupted";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; the empty string
  // still gives Failure's constructor a valid message.
  return "";
}

Failure::Failure(ErrorCode code) : std::runtime_error(errorName(code)), code_(code) {}

std::optional<ErrorCode> errorCodeOf(const std::exception& failure) {
  // The pointer form of dynamic_cast gives null on a mismatch instead of throwing. The exception
  // must have been caught by reference, since a copy into std::exception loses the code.
  if (const auto* carried = dynamic_cast<const Failure*>(&failure)) {
    return carried->code();
  }
  return std::nullopt;
}

void fail(ErrorCode code) { throw Failure(code); }

}  // namespace kx20

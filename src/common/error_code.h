// Every failure of the tool is reported by one of these codes, written in the
// error line as its name; this is the one list of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>

namespace kx20 {

enum class ErrorCode : std::uint8_t {
  InvalidRequest,
  Disconnected,
  MultipleReaders,
  HidOpenFailed,
  InvalidHidDescriptor,
  HidSendFailed,
  IdentifyFailed,
  InvalidEpc,
  TagChanged,
  ReadConfigFailed,
  SetConfigFailed,
  WriteFailed,
  VerifyFailed,
  RestoreFailed,
  ReaderChanged,
  InvalidPower,
  PowerReadFailed,
  PowerWriteFailed,
  PowerVerifyFailed,
  ReadTimeout,
  NoTag,
  InvalidInventory,
  Interrupted,  // stays last: kErrorCodeCount counts up to it
};

inline constexpr std::size_t kErrorCodeCount = static_cast<std::size_t>(ErrorCode::Interrupted) + 1;

// The code's name, as the error line writes it (invalid_request).
const char* errorName(ErrorCode code);

// A failure of the tool: a runtime error whose message is its code's name, for
// the error line, and which keeps the code for those that decide by it.
class Failure : public std::runtime_error {
 public:
  explicit Failure(ErrorCode code);
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

// The code a failure of the tool carries; none for any other failure, whatever
// its message says.
std::optional<ErrorCode> errorCodeOf(const std::exception& failure);

// Every failure of the tool is raised here.
[[noreturn]] void fail(ErrorCode code);

}  // namespace kx20

/*
 * Turns an EPC text into the bytes of a write command and checks nothing itself, so the text must
 * already be validated.
 */
#include "executor/write_payload.h"

#include <cstddef>
#include <cstdint>

#include "common/command_codes.h"
#include "common/epc_limits.h"

namespace kx20::macos {

namespace {

constexpr std::size_t kCharsPerWord = 2 * kEpcWordBytes;
constexpr std::size_t kZeroBytes = kWriteEpcHeader - 1;  // after the word count

// Holds for 0-9 and A-F only: 'B' gives 66 - 65 + 10 = 11.
std::uint8_t hexDigitValue(char digit) {
  return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

}  // namespace

ByteVector writePayload(const std::string& epc) {
  ByteVector payload;
  payload.reserve(1 + kZeroBytes + epc.size() / 2);
  payload.push_back(static_cast<std::uint8_t>(epc.size() / kCharsPerWord));
  payload.insert(payload.end(), kZeroBytes, 0);
  for (std::size_t i = 0; i + 1 < epc.size(); i += 2) {
    // The first digit is the high half: "3A" gives 3 << 4 | 10 = 0x3A.
    payload.push_back(static_cast<std::uint8_t>((hexDigitValue(epc[i]) << 4) | hexDigitValue(epc[i + 1])));
  }
  return payload;
}

}  // namespace kx20::macos

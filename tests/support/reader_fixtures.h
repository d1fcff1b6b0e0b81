// The reader the tests play, written once: its identity, and the reply frames
// it answers commands with.
#pragma once

#include <cstdint>

#include "common/byte_vector.h"
#include "transport/frame_codec.h"

namespace kx20::testsupport {

// The identity of the simulator's default reader, as bytes and as the device string.
inline const ByteVector kIdentityBytes{0x00, 0x0F, 0xA0, 0x01, 0x02, 0x03, 0x0B, 0xC0, 0xFF};
inline constexpr const char* kIdentity = "000FA00102030BC0FF";

inline ByteVector replyFrame(std::uint8_t command, std::uint8_t status, const ByteVector& data = {}) {
  return buildReplyFrame(command, status, data);
}

inline ByteVector identifyReply(const ByteVector& identity = kIdentityBytes) { return replyFrame(0x10, 1, identity); }
inline ByteVector configReply(std::uint8_t parameter, std::uint8_t value) {
  return replyFrame(0x23, 1, {parameter, value});
}
inline ByteVector modeReply(std::uint8_t mode) { return configReply(0x02, mode); }
inline ByteVector powerReply(std::uint8_t level) { return configReply(0x05, level); }
inline ByteVector writeConfigReply(std::uint8_t status = 1) { return replyFrame(0x24, status); }
inline ByteVector writeEpcReply(std::uint8_t status = 1) { return replyFrame(0x04, status); }
inline ByteVector noTagReply() { return replyFrame(0x07, 0); }
inline ByteVector tagReply(const ByteVector& epc) {
  ByteVector data{static_cast<std::uint8_t>(epc.size())};
  data.insert(data.end(), epc.begin(), epc.end());
  return replyFrame(0x07, 1, data);
}

}  // namespace kx20::testsupport

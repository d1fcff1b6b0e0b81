// A reader's query as a plain query function, for the operations that are
// written against that shape alone.
#pragma once

#include <cstdint>

#include "common/byte_vector.h"
#include "common/error_code.h"

namespace kx20::macos {

template <typename ReaderT>
class BoundQuery {
 public:
  explicit BoundQuery(ReaderT& reader) : reader_(reader) {}

  ByteVector operator()(std::uint8_t command, const ByteVector& payload, ErrorCode errorCode) const {
    return reader_.query(command, payload, errorCode);
  }

 private:
  ReaderT& reader_;
};

}  // namespace kx20::macos

// What the executor's templates need of a reader, written once: the tool's
// Reader (transport/reader.h) is one, and so is the tests' scripted reader.
#pragma once

#include <concepts>
#include <cstdint>

#include "common/byte_vector.h"
#include "common/error_code.h"
#include "transport/exchange_timing.h"
#include "transport/stop_policy.h"

namespace kx20::macos {

template <typename R>
concept CommandReader =
    // Its stop policy, which the scopes WholeExchanges and Uninterruptible tighten.
    std::derived_from<R, StopPolicySetting> && requires(R& reader, const R& seen, std::uint8_t command,
                                                        const ByteVector& payload, ErrorCode code, Patience patience) {
  // One command out and the whole reply frame that answers it back; raises
  // code when none comes in time, and Interrupted at a stop signal as far
  // as the policy lets it. Patience::Own unless said.
  { reader.query(command, payload, code, patience) } -> std::same_as<ByteVector>;
  { reader.query(command, payload, code) } -> std::same_as<ByteVector>;
  // Lets the next query's pre-drain begin now, so that the caller's work until then is part of it.
  reader.startPreDrain();
  // Whether the reply the last query returned may be an earlier exchange's late answer.
  { seen.lastReplyMayBeLate() } -> std::same_as<bool>;
  // Whether an exchange of the command has gone unanswered on this connection.
  { seen.everUnanswered(command) } -> std::same_as<bool>;
  // Raises Interrupted when a stop signal has come and the policy lets it stop here.
  seen.stopIfInterrupted();
};

// A reader's query as a plain query function, for the operations that are
// written against that shape alone.
template <CommandReader ReaderT>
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

// Record-at-a-time I/O on a non-blocking Unix SOCK_SEQPACKET connection,
// every wait bounded by a deadline on the monotonic clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/deadline.h"
#include "common/unique_fd.h"
#include "virtual_hid/records.h"

namespace kx20::platform {

using Clock = MonotonicClock;
using Record = std::vector<std::uint8_t>;
// None: no deadline at all.
using Deadline = std::optional<Clock::time_point>;

// Whether a path fits a Unix socket address, terminating NUL included.
bool fitsSocketAddress(const std::string& path);

// A non-blocking connection to the listening socket at path; invalid when refused.
UniqueFd connectSeqpacket(const std::string& path);

struct WouldBlock {};
struct Closed {};
struct Oversized {};
using Received = std::variant<Record, WouldBlock, Closed, Oversized>;

// The next record if one is waiting (an empty record too); Closed at end of file or on an error.
Received receiveRecord(int fd);

enum class SendResult { Sent, TimedOut, Broken };
// Sends one record, waiting for room until the deadline; never raises SIGPIPE.
SendResult sendRecord(int fd, const Record& record, Deadline deadline);

enum class WaitResult { Ready, TimedOut };
// Waits until the descriptor polls readable (or hung up) or the deadline passes.
WaitResult waitReadable(int fd, Deadline deadline);

}  // namespace kx20::platform

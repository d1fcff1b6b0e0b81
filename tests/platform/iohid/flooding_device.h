// A device that floods the tool: it accepts one connection, describes itself
// as a KX20, and once the tool sends O it answers (or not) and then sends the
// same few records over and over, as fast as the socket takes them, for a
// bounded time. Everything it holds is released when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "support/virtual_device.h"

namespace kx20::platformtest {

struct FloodPlan {
  std::optional<std::uint32_t> openStatus;        // none: O is never answered
  std::vector<kx20::testsupport::Bytes> records;  // sent in turn, round and round
  std::chrono::milliseconds duration;             // how long the flood lasts after O
};

class FloodingDevice {
 public:
  FloodingDevice(const std::string& directory, const std::string& name, FloodPlan plan);
  // Ends the flood, the thread and the connection, and removes the socket.
  ~FloodingDevice();
  FloodingDevice(const FloodingDevice&) = delete;
  FloodingDevice& operator=(const FloodingDevice&) = delete;

  std::size_t recordsSent() const { return sent_.load(); }

 private:
  void serve();
  bool acceptConnection();
  bool awaitOpen();
  void flood();
  bool sendOne(const kx20::testsupport::Bytes& record, std::chrono::steady_clock::time_point until);

  const std::string path_;
  const FloodPlan plan_;
  const std::chrono::steady_clock::time_point givesUpAt_;
  kx20::UniqueFd listener_;
  kx20::UniqueFd connection_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

}  // namespace kx20::platformtest

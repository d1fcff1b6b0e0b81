// The host side of a virtual device, as bare as the contract allows: for tests
// that look at the simulator's records themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_vector.h"

namespace kx20::e2e {

using namespace std::chrono_literals;

struct Record {
  char kind = 0;
  std::uint32_t status = 0;
  ByteVector bytes;  // after the kind byte and, for S and I, the status
};

class VirtualHost {
 public:
  // Connects to the socket and reads the description.
  explicit VirtualHost(const std::string& socketPath);
  ~VirtualHost();
  VirtualHost(const VirtualHost&) = delete;
  VirtualHost& operator=(const VirtualHost&) = delete;

  const std::string& description() const { return description_; }
  // Sends O and returns the status of its S.
  std::uint32_t open();
  // Sends one W with an output report; returns the status of its S, or none when
  // the connection broke instead.
  std::optional<std::uint32_t> setReport(const ByteVector& report);
  // Sends the command frame in 64-byte output reports.
  void sendCommand(std::uint8_t code, const ByteVector& payload = {}, std::size_t reportSize = 64);
  // The next record, none on timeout or a closed connection.
  std::optional<Record> next(std::chrono::milliseconds timeout = 2s);
  // The input reports that arrive within the quiet time after the last one.
  std::vector<ByteVector> inputReports(std::chrono::milliseconds quiet = 300ms);
  // The next `count` input reports; fewer when the time ran out first.
  std::vector<ByteVector> inputReports(std::size_t count, std::chrono::milliseconds timeout);
  // The reply frame to the command, reassembled from the input reports.
  std::optional<ByteVector> replyTo(std::uint8_t code, std::chrono::milliseconds timeout = 2s);

 private:
  int fd_ = -1;
  std::string description_;
};

}  // namespace kx20::e2e

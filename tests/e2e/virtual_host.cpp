/*
 * Connects a test to a device's Unix socket and trades whole records with it, one per packet. All
 * receiving goes through next, which waits, reads one record and splits it; the other methods pick
 * the kind they need from what it returns. The constructor consumes the first record as the
 * description. Records a method does not want are dropped, not queued, so setReport and
 * sendCommand also swallow input reports that arrive ahead of a status.
 */
#include "virtual_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "transport/frame_codec.h"
#include "virtual_hid/records.h"

namespace kx20::e2e {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

VirtualHost::VirtualHost(const std::string& socketPath) {
  fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short, so the path stays terminated; a
  // longer path is cut.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("cannot connect to " + socketPath);
  }
  const auto first = next();
  if (!first || first->kind != 'D') {
    throw std::runtime_error("no description from " + socketPath);
  }
  description_.assign(first->bytes.begin(), first->bytes.end());
}

VirtualHost::~VirtualHost() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::uint32_t VirtualHost::open() {
  const ByteVector record = vhid::openRecord(0);
  ::send(fd_, record.data(), record.size(), MSG_NOSIGNAL);
  const auto answer = next();
  // 0xFFFFFFFF stands for no status: nothing came in time, the connection ended, or the next
  // record was of another kind.
  return answer && answer->kind == 'S' ? answer->status : 0xFFFFFFFF;
}

std::optional<std::uint32_t> VirtualHost::setReport(const ByteVector& report) {
  const ByteVector record = vhid::setReportRecord(vhid::kOutputReportType, 0, report);
  ::send(fd_, record.data(), record.size(), MSG_NOSIGNAL);
  // Each pass waits anew for the default two seconds, so records of other kinds lengthen the total
  // wait.
  while (const auto answer = next()) {
    if (answer->kind == 'S') {
      return answer->status;
    }
  }
  return std::nullopt;
}

void VirtualHost::sendCommand(std::uint8_t code, const ByteVector& payload, std::size_t reportSize) {
  const ByteVector frame = buildFrame(code, payload);
  // With reportSize 64 a chunk is at most 63 bytes. The size must not be 0, since the unsigned
  // subtraction would wrap.
  for (const ByteVector& report : splitIntoReports(frame, std::min(reportSize - 1, kMaxOutputChunk), reportSize)) {
    setReport(report);
  }
}

std::optional<Record> VirtualHost::next(std::chrono::milliseconds timeout) {
  pollfd fd{fd_, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
    return std::nullopt;
  }
  std::uint8_t buffer[vhid::kMaxRecord];
  // A packet socket keeps record boundaries, so one call yields one record; 0 means the other side
  // closed.
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    return std::nullopt;
  }
  Record record;
  record.kind = static_cast<char>(buffer[0]);
  if (const auto parsed = vhid::parseRecord({buffer, static_cast<std::size_t>(n)})) {
    record.status = parsed->number;
    record.bytes.assign(parsed->body.begin(), parsed->body.end());
  } else {
    // A record that does not parse still keeps its kind and raw bytes, with status 0.
    record.bytes.assign(buffer + 1, buffer + n);
  }
  return record;
}

std::vector<ByteVector> VirtualHost::inputReports(std::chrono::milliseconds quiet) {
  std::vector<ByteVector> reports;
  // Any record restarts the quiet time, even one that is not collected.
  while (const auto record = next(quiet)) {
    if (record->kind == 'I') {
      reports.push_back(record->bytes);
    }
  }
  return reports;
}

std::vector<ByteVector> VirtualHost::inputReports(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<ByteVector> reports;
  const auto deadline = Clock::now() + timeout;
  while (reports.size() < count && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto record = next(left);
    if (!record) {
      break;
    }
    if (record->kind == 'I') {
      reports.push_back(record->bytes);
    }
  }
  return reports;
}

std::optional<ByteVector> VirtualHost::replyTo(std::uint8_t code, std::chrono::milliseconds timeout) {
  ByteVector incoming;
  ByteVector reply;
  int pending = code;
  const auto deadline = Clock::now() + timeout;
  while (reply.empty() && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto record = next(left);
    if (!record) {
      break;
    }
    if (record->kind == 'I' && !record->bytes.empty()) {
      // incoming and pending carry the partly assembled frame from one report to the next.
      feedReport(record->bytes.data(), record->bytes.size(), incoming, pending, reply);
    }
  }
  return reply.empty() ? std::nullopt : std::optional<ByteVector>(reply);
}

}  // namespace kx20::e2e

#include "flooding_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "virtual_hid/records.h"

namespace kx20::platformtest {
namespace {

using Clock = std::chrono::steady_clock;
using kx20::testsupport::Bytes;

// How long the device waits for the tool to connect and open before it gives up.
constexpr auto kPatience = std::chrono::seconds(5);
// How often a wait looks whether the device is being stopped.
constexpr int kPollStepMs = 10;
// Records handed to the socket in one call.
constexpr unsigned kBatchSize = 64;
// What the device asks for as its send buffer; the system may grant less.
constexpr int kSendBufferBytes = 1 << 20;

bool pollOnce(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, kPollStepMs) > 0;
}

Bytes descriptionRecord() { return kx20::vhid::descriptionRecord(kx20::testsupport::kx20Description()); }

}  // namespace

FloodingDevice::FloodingDevice(const std::string& directory, const std::string& name, FloodPlan plan)
    : path_(directory + "/" + name + ".sock"), plan_(std::move(plan)), givesUpAt_(Clock::now() + kPatience) {
  sockaddr_un address{};
  if (path_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path_);
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  listener_ = kx20::UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_.valid() || ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 4) != 0) {
    throw std::runtime_error("cannot listen at " + path_ + ": " + std::strerror(errno));
  }
  thread_ = std::thread([this] { serve(); });
}

FloodingDevice::~FloodingDevice() {
  stopping_ = true;
  thread_.join();
  connection_.reset();
  listener_.reset();
  ::unlink(path_.c_str());
}

void FloodingDevice::serve() {
  if (acceptConnection() && awaitOpen()) {
    flood();
  }
  // The tool sees end of file; the descriptor itself goes with the device.
  if (connection_.valid()) {
    ::shutdown(connection_.get(), SHUT_RDWR);
  }
}

bool FloodingDevice::acceptConnection() {
  while (!stopping_ && Clock::now() < givesUpAt_) {
    if (pollOnce(listener_.get(), POLLIN)) {
      connection_ = kx20::UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!connection_.valid()) {
        return false;
      }
      // Room for many records, so that the flood never runs dry while the tool reads.
      const int room = kSendBufferBytes;
      ::setsockopt(connection_.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
      return sendOne(descriptionRecord(), givesUpAt_);
    }
  }
  return false;
}

bool FloodingDevice::awaitOpen() {
  while (!stopping_ && Clock::now() < givesUpAt_) {
    if (!pollOnce(connection_.get(), POLLIN)) {
      continue;
    }
    std::uint8_t kind = 0;
    const ssize_t length = ::recv(connection_.get(), &kind, 1, MSG_DONTWAIT);
    if (length == 0 || (length < 0 && errno != EAGAIN && errno != EINTR)) {
      return false;
    }
    if (length > 0 && kind == static_cast<std::uint8_t>(kx20::vhid::Kind::Open)) {
      return !plan_.openStatus || sendOne(kx20::testsupport::statusRecord(*plan_.openStatus), givesUpAt_);
    }
  }
  return false;
}

void FloodingDevice::flood() {
  if (plan_.records.empty()) {
    return;
  }
  // Many records a call, so that the tool reads more slowly than the device sends.
  std::vector<iovec> parts;
  std::vector<mmsghdr> batch(kBatchSize);
  for (std::size_t i = 0; i < kBatchSize; ++i) {
    const Bytes& record = plan_.records[i % plan_.records.size()];
    parts.push_back(iovec{const_cast<std::uint8_t*>(record.data()), record.size()});
  }
  for (std::size_t i = 0; i < kBatchSize; ++i) {
    batch[i].msg_hdr.msg_iov = &parts[i];
    batch[i].msg_hdr.msg_iovlen = 1;
  }
  const auto until = Clock::now() + plan_.duration;
  while (!stopping_ && Clock::now() < until) {
    const int sent = ::sendmmsg(connection_.get(), batch.data(), kBatchSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      sent_ += static_cast<std::size_t>(sent);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      pollOnce(connection_.get(), POLLOUT);
    } else {
      return;
    }
  }
}

// Sends one record, waiting for room in short steps; false once the time is up or the peer has gone.
bool FloodingDevice::sendOne(const Bytes& record, Clock::time_point until) {
  while (!stopping_ && Clock::now() < until) {
    if (::send(connection_.get(), record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
      return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
    pollOnce(connection_.get(), POLLOUT);
  }
  return false;
}

}  // namespace kx20::platformtest

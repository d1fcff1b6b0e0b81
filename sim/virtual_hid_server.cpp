#include "virtual_hid_server.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <string>

namespace kx20::sim {
namespace {

constexpr std::size_t kMaxRecord = 8192;
constexpr std::uint8_t kOutputReportType = 1;
constexpr std::uint32_t kSuccess = 0;

ByteVector withStatus(char kind, std::uint32_t status) {
  return {static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(status >> 24),
          static_cast<std::uint8_t>(status >> 16), static_cast<std::uint8_t>(status >> 8),
          static_cast<std::uint8_t>(status)};
}

std::string description(std::size_t reportSize) {
  const std::string size = std::to_string(reportSize);
  return "DVendorID=6790\nProductID=57360\nPrimaryUsagePage=65280\nMaxInputReportSize=" + size +
         "\nMaxOutputReportSize=" + size + "\nProduct=KX20 simulator\n";
}

// One whole record, or false when the peer cannot take it now or is gone.
bool sendRecord(int fd, const void* bytes, std::size_t length) {
  return ::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(length);
}

// A process out of descriptors cannot accept; retrying at once would spin.
bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

VirtualHidServer::VirtualHidServer(int listener, ReaderModel& model)
    : listener_(listener), model_(model), replies_(&std::cerr) {}

void VirtualHidServer::addPollFds(std::vector<pollfd>& fds) {
  if (acceptAgainAt_ && Clock::now() >= *acceptAgainAt_) {
    acceptAgainAt_.reset();
  }
  fds.push_back({acceptAgainAt_ ? -1 : listener_, POLLIN, 0});
  polled_.clear();
  for (const auto& [id, connection] : connections_) {
    fds.push_back({connection.fd.get(), POLLIN, 0});
    polled_.push_back(id);
  }
}

void VirtualHidServer::handlePoll(std::span<const pollfd> fds) {
  for (std::size_t i = 1; i < fds.size() && i - 1 < polled_.size(); ++i) {
    if (fds[i].revents != 0) {
      readAll(polled_[i - 1]);
    }
  }
  if (!fds.empty() && (fds[0].revents & POLLIN) != 0) {
    acceptAll();
  }
}

std::optional<VirtualHidServer::Clock::time_point> VirtualHidServer::nextDue() const {
  const auto reply = replies_.nextDue();
  if (reply && acceptAgainAt_) {
    return std::min(*reply, *acceptAgainAt_);
  }
  return reply ? reply : acceptAgainAt_;
}

void VirtualHidServer::sendDue(Clock::time_point now) {
  for (const ByteVector& report : replies_.takeDue(now)) {
    sendToEveryOpenConnection(report);
  }
}

void VirtualHidServer::acceptAll() {
  while (true) {
    platform::UniqueFd fd(::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (outOfDescriptors(errno)) {
        acceptAgainAt_ = Clock::now() + kAcceptBackoff;  // the connections already here are still served
      }
      return;
    }
    const std::string text = description(model_.settings().reportSize);
    if (!sendRecord(fd.get(), text.data(), text.size())) {
      continue;
    }
    connections_.emplace(nextId_++, Connection{std::move(fd), ReaderSession(model_), false});
  }
}

void VirtualHidServer::readAll(std::uint64_t id) {
  std::array<std::uint8_t, kMaxRecord> buffer{};
  while (true) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
      return;
    }
    const ssize_t length = ::recv(found->second.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    }
    if (length <= 0) {
      closeConnection(id);  // end of file or a broken connection ends this host only
      return;
    }
    if (!handleRecord(id, {buffer.data(), static_cast<std::size_t>(length)}, Clock::now())) {
      return;
    }
  }
}

bool VirtualHidServer::handleRecord(std::uint64_t id, std::span<const std::uint8_t> record, Clock::time_point arrived) {
  switch (record[0]) {
    case 'O':
      connections_.at(id).opened = true;
      return sendStatus(id, kSuccess);
    case 'W':
      return handleSetReport(id, record, arrived);
    case 'C':
      connections_.at(id).opened = false;
      return true;
    default:
      return true;  // records this device has no use for are ignored
  }
}

bool VirtualHidServer::handleSetReport(std::uint64_t id, std::span<const std::uint8_t> record,
                                       Clock::time_point arrived) {
  std::vector<Reaction> reactions;
  if (record.size() >= 3 && record[1] == kOutputReportType) {
    reactions = connections_.at(id).session.takeOutputReport(record.subspan(3));
  }
  for (const Reaction& reaction : reactions) {
    if (reaction.kind == Reaction::Kind::Drop) {
      closeConnection(id);
      return false;
    }
  }
  if (!sendStatus(id, kSuccess)) {
    return false;
  }
  for (Reaction& reaction : reactions) {
    if (reaction.kind == Reaction::Kind::Send) {
      replies_.push(arrived + reaction.delay, std::move(reaction.inputReports));
    }
  }
  return true;
}

bool VirtualHidServer::sendStatus(std::uint64_t id, std::uint32_t status) {
  const ByteVector record = withStatus('S', status);
  if (!sendRecord(connections_.at(id).fd.get(), record.data(), record.size())) {
    closeConnection(id);
    return false;
  }
  return true;
}

// A reply whose host has gone or closed the device reaches the others only, as on a wire.
void VirtualHidServer::sendToEveryOpenConnection(const ByteVector& report) {
  ByteVector record = withStatus('I', kSuccess);
  record.insert(record.end(), report.begin(), report.end());
  for (const auto& [id, connection] : connections_) {
    if (connection.opened) {
      // A host that does not read loses input reports, as a full kernel queue would.
      sendRecord(connection.fd.get(), record.data(), record.size());
    }
  }
}

void VirtualHidServer::closeConnection(std::uint64_t id) { connections_.erase(id); }

}  // namespace kx20::sim

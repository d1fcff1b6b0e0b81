#include "virtual_hid_server.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string>

#include "sim_log.h"
#include "virtual_hid/records.h"

namespace kx20::sim {
namespace {

constexpr std::uint32_t kSuccess = 0;

std::string description(const ReaderSettings& settings) {
  const int size = static_cast<int>(settings.reportSize);
  std::string text = vhid::kx20Description(size, size) + "Product=KX20 simulator\n";
  if (!settings.serialNumber.empty()) {
    text += "SerialNumber=" + settings.serialNumber + "\n";
  }
  return text;
}

// One whole record, or false when the peer cannot take it now or is gone.
bool sendRecord(int fd, const void* bytes, std::size_t length) {
  return ::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(length);
}

}  // namespace

VirtualHidServer::VirtualHidServer(ListeningSocket& listener, ReaderModel& model)
    : listener_(listener), model_(model), replies_(SimLog::standardError()) {}

void VirtualHidServer::addPollFds(std::vector<pollfd>& fds) {
  fds.push_back({listener_.pollFd(Clock::now()), POLLIN, 0});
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
  return earliest(replies_.nextDue(), listener_.resumesAt());
}

void VirtualHidServer::sendDue(Clock::time_point now) {
  for (const ByteVector& report : replies_.takeDue(now)) {
    sendToEveryOpenConnection(report);
  }
}

void VirtualHidServer::acceptAll() {
  while (true) {
    UniqueFd fd = listener_.accept(true);
    if (!fd.valid()) {
      return;
    }
    const ByteVector record = vhid::descriptionRecord(description(model_.settings()));
    if (!sendRecord(fd.get(), record.data(), record.size())) {
      continue;
    }
    connections_.emplace(nextId_++, Connection{std::move(fd), ReaderSession(model_), false});
  }
}

void VirtualHidServer::readAll(std::uint64_t id) {
  std::array<std::uint8_t, vhid::kMaxRecord> buffer{};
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

bool VirtualHidServer::handleRecord(std::uint64_t id, std::span<const std::uint8_t> bytes, Clock::time_point arrived) {
  const auto record = vhid::parseRecord(bytes);
  if (!record) {
    return true;  // records this device has no use for are ignored
  }
  switch (record->kind) {
    case vhid::Kind::Open:
      connections_.at(id).opened = true;
      return sendStatus(id, kSuccess);
    case vhid::Kind::SetReport:
      return handleSetReport(id, *record, arrived);
    case vhid::Kind::Close:
      connections_.at(id).opened = false;
      return true;
    case vhid::Kind::Description:  // the device's own kinds, which a tool has no business sending
    case vhid::Kind::Status:
    case vhid::Kind::Input:
      return true;
  }
  return true;
}

bool VirtualHidServer::handleSetReport(std::uint64_t id, const vhid::Record& record, Clock::time_point arrived) {
  std::vector<Reaction> reactions;
  ReaderSession& session = connections_.at(id).session;
  if (record.reportType == vhid::kOutputReportType) {
    reactions = session.takeOutputReport(record.body);
  }
  for (const Reaction& reaction : reactions) {
    if (reaction.kind == Reaction::Kind::Drop) {
      closeConnection(id);
      return false;
    }
  }
  // A reader that takes no report answers none: the host's send waits.
  if (session.hung()) {
    return true;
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
  const ByteVector record = vhid::statusRecord(status);
  if (!sendRecord(connections_.at(id).fd.get(), record.data(), record.size())) {
    closeConnection(id);
    return false;
  }
  return true;
}

// A reply whose host has gone or closed the device reaches the others only, as on a wire.
void VirtualHidServer::sendToEveryOpenConnection(const ByteVector& report) {
  const ByteVector record = vhid::inputRecord(kSuccess, report);
  for (const auto& [id, connection] : connections_) {
    if (connection.opened) {
      // A host that does not read loses input reports, as a full kernel queue would.
      sendRecord(connection.fd.get(), record.data(), record.size());
    }
  }
}

void VirtualHidServer::closeConnection(std::uint64_t id) { connections_.erase(id); }

}  // namespace kx20::sim

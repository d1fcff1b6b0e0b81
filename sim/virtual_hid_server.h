// The virtual-HID front: serves the reader model to every host that connects to
// the listening socket, in the records of the virtual device contract
// (D description, O open, W set report, S status, I input report, C close).
// Like a real HID device it sends every input report to every connection that
// has it open, whichever one asked. It does no waiting of its own: the caller
// polls the descriptors it adds and hands back the results, and sends due
// replies when their time comes.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/unique_fd.h"
#include "listening_socket.h"
#include "reader_model.h"
#include "reader_session.h"
#include "reply_queue.h"
#include "virtual_hid/records.h"

namespace kx20::sim {

class VirtualHidServer {
 public:
  using Clock = std::chrono::steady_clock;

  // listener: where hosts connect, not owned; model: shared by all connections.
  VirtualHidServer(ListeningSocket& listener, ReaderModel& model);

  // Appends the descriptors to watch: the listener and every connection.
  void addPollFds(std::vector<pollfd>& fds);
  // Takes the poll results for exactly the entries the last addPollFds appended.
  void handlePoll(std::span<const pollfd> fds);
  // When there is something to do without input: a reply due, or accepting again.
  std::optional<Clock::time_point> nextDue() const;
  // Sends every reply due at or before now.
  void sendDue(Clock::time_point now);

 private:
  struct Connection {
    UniqueFd fd;
    ReaderSession session;
    bool opened = false;
  };
  void acceptAll();
  void readAll(std::uint64_t id);
  // False when the connection has been closed.
  bool handleRecord(std::uint64_t id, std::span<const std::uint8_t> bytes, Clock::time_point arrived);
  bool handleSetReport(std::uint64_t id, const vhid::Record& record, Clock::time_point arrived);
  bool sendStatus(std::uint64_t id, std::uint32_t status);
  void sendToEveryOpenConnection(const ByteVector& report);
  void closeConnection(std::uint64_t id);

  ListeningSocket& listener_;
  ReaderModel& model_;
  std::map<std::uint64_t, Connection> connections_;
  std::uint64_t nextId_ = 1;
  std::vector<std::uint64_t> polled_;  // the connection of each polled entry after the listener
  ReplyQueue replies_;
};

}  // namespace kx20::sim

/*
 * Plays a device on a SOCK_SEQPACKET Unix socket, which keeps the boundaries of the records sent.
 * A serving thread polls the wake descriptor, the listener and the open connections; it accepts,
 * stores what arrives as Messages and answers the O and W records. Callers on other threads meet
 * it through mutex_, which guards the answers, the hook, the connections and the messages, and
 * through changed_, notified when messages or connections change. While that thread runs, it alone
 * closes connections; other code only shuts them down.
 */
#include "support/virtual_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "virtual_hid/records.h"

namespace kx20::testsupport {
namespace {

constexpr auto kSendPatience = std::chrono::milliseconds(2000);

// Sends one record, waiting a while for room; a record that finds none is dropped.
void sendWithPatience(int fd, const Bytes& record) {
  // Fixed once, so that all retries together share the two seconds.
  const auto deadline = std::chrono::steady_clock::now() + kSendPatience;
  for (;;) {
    if (::send(fd, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
      return;
    }
    // A full buffer or a signal leads to another try; any other error, such as a peer that has
    // gone, drops the record. MSG_NOSIGNAL makes that an error instead of a SIGPIPE.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    pollfd entry{fd, POLLOUT, 0};
    ::poll(&entry, 1, static_cast<int>(left.count()));
  }
}

}  // namespace

// What the record codec reads in the message, handed to `take` while the whole record lives.
template <typename Take>
auto readMessage(const Message& message, Take take) {
  // readFrom split the kind byte off; it goes back in front because the codec parses whole
  // records.
  Bytes whole{static_cast<std::uint8_t>(message.kind)};
  whole.insert(whole.end(), message.body.begin(), message.body.end());
  return take(vhid::parseRecord(whole));
}

std::uint32_t Message::options() const {
  // A message the codec cannot parse reads as 0, the same as a true 0; the three readers below
  // likewise fall back to zero or empty.
  return readMessage(*this, [](const auto& record) { return record ? record->number : 0u; });
}

std::uint8_t Message::reportType() const {
  return readMessage(*this, [](const auto& record) { return record ? record->reportType : std::uint8_t{0}; });
}

std::uint8_t Message::reportId() const {
  return readMessage(*this, [](const auto& record) { return record ? record->reportId : std::uint8_t{0}; });
}

Bytes Message::reportBytes() const {
  return readMessage(
      *this, [](const auto& record) { return record ? Bytes(record->body.begin(), record->body.end()) : Bytes{}; });
}

Bytes statusRecord(std::uint32_t status) { return vhid::statusRecord(status); }

Bytes inputRecord(std::uint32_t status, const Bytes& report) { return vhid::inputRecord(status, report); }

std::string kx20Description(int inputReportSize, int outputReportSize) {
  return vhid::kx20Description(inputReportSize, outputReportSize);
}

VirtualDevice::VirtualDevice(const std::string& directory, const std::string& name, DeviceSetup setup)
    : path_(directory + "/" + name + ".sock"),
      setupAtStart_(std::move(setup)),
      openAnswer_(setupAtStart_.openAnswer),
      writeAnswer_(setupAtStart_.writeAnswer) {
  sockaddr_un address{};
  // The path needs room for its terminating null: with Linux's 108-byte sun_path, 107 characters
  // fit and 108 throw.
  if (path_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path_);
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const bool bound = listener_ >= 0 && wakeFd_ >= 0 &&
                     ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const bool ready = bound && (setupAtStart_.greeting == Greeting::Refuse || ::listen(listener_, 64) == 0);
  if (!ready) {
    // Read before stop(), whose own system calls may change errno. stop() is called here because
    // no destructor runs for an object whose constructor throws.
    const std::string reason = std::strerror(errno);
    stop();
    throw std::runtime_error("cannot listen at " + path_ + ": " + reason);
  }
  // Started last, when both descriptors are ready: serve() reads them without the lock.
  thread_ = std::thread([this] { serve(); });
}

VirtualDevice::~VirtualDevice() { stop(); }

void VirtualDevice::setOpenAnswer(DeviceAnswer answer) {
  const std::lock_guard lock(mutex_);
  openAnswer_ = answer;
}

void VirtualDevice::setWriteAnswer(DeviceAnswer answer) {
  const std::lock_guard lock(mutex_);
  writeAnswer_ = answer;
}

void VirtualDevice::setWriteHook(WriteHook hook) {
  const std::lock_guard lock(mutex_);
  writeHook_ = std::move(hook);
}

void VirtualDevice::sendInput(std::uint32_t status, const Bytes& report) { sendRecord(inputRecord(status, report)); }

void VirtualDevice::sendRecord(const Bytes& record) {
  // Held while sending, so that the serving thread cannot close a descriptor in the middle. A
  // connection with no room can keep the lock for up to two seconds.
  const std::lock_guard lock(mutex_);
  for (const Connection& connection : connections_) {
    sendWithPatience(connection.fd, record);
  }
}

void VirtualDevice::hangUp() {
  const std::lock_guard lock(mutex_);
  // Shut down, not closed: the serving thread still polls these descriptors and closes them itself.
  for (const Connection& connection : connections_) {
    ::shutdown(connection.fd, SHUT_RDWR);
  }
}

// The order matters: set the flag, wake the poll, join the thread, and only then close the
// descriptors it was polling. joinable() and the -1 marks let the destructor repeat the call after
// an explicit stop().
void VirtualDevice::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) {
    thread_.join();
  }
  for (const Connection& connection : connections_) {
    ::close(connection.fd);
  }
  connections_.clear();
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
    listener_ = -1;
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
  // The connections are gone now, which is what a waitForOpenConnections(0) may be waiting for.
  changed_.notify_all();
}

std::vector<Message> VirtualDevice::messages() const {
  const std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<Message> VirtualDevice::messages(char kind) const {
  const std::lock_guard lock(mutex_);
  std::vector<Message> chosen;
  std::copy_if(messages_.begin(), messages_.end(), std::back_inserter(chosen),
               [kind](const Message& message) { return message.kind == kind; });
  return chosen;
}

// Messages are never removed, so those that came before the call count too: with one W already
// stored, a count of 2 waits for one more.
bool VirtualDevice::waitForMessages(char kind, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                  [kind](const Message& m) { return m.kind == kind; })) >= count;
  });
}

// Connections accepted since the start, including those closed since.
std::size_t VirtualDevice::acceptedConnections() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(accepted_);
}

std::size_t VirtualDevice::openConnections() const {
  const std::lock_guard lock(mutex_);
  return connections_.size();
}

// The count must match when the waiter looks; a value passed through between two looks goes
// unnoticed.
bool VirtualDevice::waitForOpenConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() == count; });
}

void VirtualDevice::serve() {
  const bool listening = setupAtStart_.greeting != Greeting::Refuse;
  for (;;) {
    // Never read back: only stop() writes to it, after setting stopping_, so the next round
    // returns.
    std::vector<pollfd> descriptors{pollfd{wakeFd_, POLLIN, 0}};
    std::vector<Connection> polled;
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) {
        return;
      }
      // A copy, so that the lock is free while poll waits without a time limit.
      polled = connections_;
    }
    if (listening) {
      descriptors.push_back(pollfd{listener_, POLLIN, 0});
    }
    for (const Connection& connection : polled) {
      descriptors.push_back(pollfd{connection.fd, POLLIN, 0});
    }
    // A failed poll, interrupted by a signal for instance, starts the round again and so checks
    // stopping_ again.
    if (::poll(descriptors.data(), descriptors.size(), -1) < 0) {
      continue;
    }
    // With a listener, polled[0] is at descriptors[2]; under Refuse the listener is not polled,
    // and it is at descriptors[1].
    const std::size_t firstConnection = listening ? 2 : 1;
    if (listening && descriptors[1].revents != 0) {
      acceptOne();
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      // Any event counts, not just POLLIN: poll also reports POLLHUP and POLLERR unasked, and
      // readFrom then finds the end. A connection accepted in this round is first polled in the
      // next.
      if (descriptors[firstConnection + i].revents != 0 && !readFrom(polled[i])) {
        closeConnection(polled[i].fd);
      }
    }
  }
}

void VirtualDevice::acceptOne() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    return;
  }
  // Counted before the description goes out: a tool that has read it may ask at once.
  const std::lock_guard lock(mutex_);
  // Sent before the connection joins the list and under the lock, so that no sendRecord() can get
  // ahead of the description.
  if (setupAtStart_.greeting == Greeting::Describe) {
    sendWithPatience(fd, vhid::descriptionRecord(setupAtStart_.description));
  }
  // Ids count up from 0 and are not reused, whereas the system may give a closed descriptor's
  // number to a later connection.
  connections_.push_back(Connection{accepted_++, fd});
  changed_.notify_all();
}

// Takes records until none is waiting, handling each before reading the next, so answers go out in
// the order of the requests.
bool VirtualDevice::readFrom(const Connection& connection) {
  for (;;) {
    Bytes record(vhid::kMaxRecord);
    const ssize_t length = ::recv(connection.fd, record.data(), record.size(), MSG_DONTWAIT);
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    }
    if (length < 0 && errno == EINTR) {
      continue;
    }
    // Zero means that the peer has closed or the socket was shut down. Past this check the record
    // has at least its kind byte.
    if (length <= 0) {
      return false;
    }
    record.resize(static_cast<std::size_t>(length));
    Message message{connection.id, static_cast<char>(record[0]), Bytes(record.begin() + 1, record.end())};
    {
      const std::lock_guard lock(mutex_);
      // Stored before the answer is sent, so a test that sees the tool act on an answer also finds
      // the message here.
      messages_.push_back(message);
      changed_.notify_all();
    }
    handle(connection, message);
  }
}

// Copies the answer and the hook under the lock, then releases it before sending. The hook can
// therefore call members that take mutex_, which is not recursive, and a setter called meanwhile
// affects only later messages.
void VirtualDevice::handle(const Connection& connection, const Message& message) {
  DeviceAnswer reply;
  WriteHook hook;
  {
    const std::lock_guard lock(mutex_);
    if (message.kind == 'O') {
      reply = openAnswer_;
    } else if (message.kind == 'W') {
      reply = writeAnswer_;
      hook = writeHook_;
    } else {
      // Other kinds, C among them, are recorded but get no answer.
      return;
    }
  }
  answer(connection, reply);
  // The hook also runs after a Silent answer, so its records can come without any status before
  // them.
  if (hook && reply.kind != DeviceAnswer::Kind::HangUp) {
    for (const Bytes& record : hook(message)) {
      sendWithPatience(connection.fd, record);
    }
  }
}

void VirtualDevice::answer(const Connection& connection, const DeviceAnswer& answer) {
  switch (answer.kind) {
    case DeviceAnswer::Kind::Status:
      sendWithPatience(connection.fd, statusRecord(answer.status));
      break;
    case DeviceAnswer::Kind::Silent:
      break;
    case DeviceAnswer::Kind::HangUp:
      ::shutdown(connection.fd, SHUT_RDWR);
      // Only shut down here: readFrom's next recv meets the end, and serve() then closes the
      // connection.
      break;
  }
}

void VirtualDevice::closeConnection(int fd) {
  const std::lock_guard lock(mutex_);
  // Erased and closed under one lock: once closed, the number may belong to another file, and
  // sendRecord() must not find it in the list.
  std::erase_if(connections_, [fd](const Connection& connection) { return connection.fd == fd; });
  ::close(fd);
  changed_.notify_all();
}

void VirtualDevice::wake() {
  // Still -1 when the constructor failed before creating it and called stop().
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    // It can only fail when the counter is already full, and then it wakes anyway.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
}

}  // namespace kx20::testsupport

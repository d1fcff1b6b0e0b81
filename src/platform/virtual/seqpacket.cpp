#include "platform/virtual/seqpacket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kx20::platform {
namespace {

bool waitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const timespec left = deadline ? timeLeft(*deadline) : timespec{};
    const int ready = ::ppoll(&entry, 1, deadline ? &left : nullptr, nullptr);
    if (ready > 0) {
      return true;
    }
    if (ready == 0) {
      return false;
    }
    if (errno != EINTR) {
      return true;  // the next read or send reports the error
    }
  }
}

// A read of 0 bytes is an empty record or the end of file. Only a peer that hung up can mean the
// end, and then only when nothing more is queued. A peek cannot tell a second empty record from
// the end, so a peer that hung up loses what it sent after two empty records in a row.
bool atEndOfFile(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    return true;
  }
  if ((entry.revents & (POLLRDHUP | POLLHUP)) == 0) {
    return false;
  }
  std::uint8_t first = 0;
  ssize_t peeked = 0;
  do {
    peeked = ::recv(fd, &first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
  } while (peeked < 0 && errno == EINTR);
  return peeked <= 0;
}

}  // namespace

bool fitsSocketAddress(const std::string& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

UniqueFd connectSeqpacket(const std::string& path) {
  if (!fitsSocketAddress(path)) {
    return {};
  }
  UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    return {};
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int result = 0;
  do {
    result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    return {};
  }
  return socket;
}

Received receiveRecord(int fd) {
  // One buffer for every read on the thread; only what a record holds is copied out.
  thread_local std::array<std::uint8_t, vhid::kMaxRecord> buffer;
  iovec part{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  for (;;) {
    const ssize_t length = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (length > 0) {
      if ((message.msg_flags & MSG_TRUNC) != 0) {
        return Oversized{};
      }
      return Record(buffer.begin(), buffer.begin() + length);
    }
    if (length == 0) {
      return atEndOfFile(fd) ? Received{Closed{}} : Received{Record{}};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return WouldBlock{};
    }
    if (errno != EINTR) {
      return Closed{};
    }
  }
}

SendResult sendRecord(int fd, const Record& record, Deadline deadline) {
  for (;;) {
    const ssize_t sent = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      return SendResult::Sent;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return SendResult::Broken;
    }
    if (!waitFor(fd, POLLOUT, deadline)) {
      return SendResult::TimedOut;
    }
  }
}

WaitResult waitReadable(int fd, Deadline deadline) {
  return waitFor(fd, POLLIN, deadline) ? WaitResult::Ready : WaitResult::TimedOut;
}

}  // namespace kx20::platform

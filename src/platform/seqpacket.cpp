#include "platform/seqpacket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace kx20::platform {
namespace {

bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const timespec left = timeLeft(deadline);
    const int ready = ::ppoll(&entry, 1, &left, nullptr);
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
  Record buffer(kMaxRecordSize);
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
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    if (length == 0) {
      return Closed{};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return WouldBlock{};
    }
    if (errno != EINTR) {
      return Closed{};
    }
  }
}

SendResult sendRecord(int fd, const Record& record, Clock::time_point deadline) {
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

WaitResult waitReadable(int fd, Clock::time_point deadline) {
  return waitFor(fd, POLLIN, deadline) ? WaitResult::Ready : WaitResult::TimedOut;
}

timespec timeLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    return timespec{0, 0};
  }
  return timespec{static_cast<time_t>(left.count() / 1'000'000'000),
                  static_cast<long>(left.count() % 1'000'000'000)};
}

}  // namespace kx20::platform

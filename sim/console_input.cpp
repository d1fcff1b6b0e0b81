/*
 * Turns bytes read from one descriptor into command lines for the runner and queues the answers
 * for another. The caller polls and calls readAndRun(), which collects bytes in partial_;
 * takeLines() cuts them at newlines and runLine() passes each line on. Answers and refusals alike
 * go through answer() into unsent_, which flush() drains while the output has room; the rest waits
 * for a later flush() or for finish(). A true result means quit and travels up to the caller.
 */
#include "console_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kx20::sim {
namespace {

constexpr std::size_t kReadChunk = 4096;
// A pipe that polls writable takes this much without blocking.
constexpr std::size_t kWriteChunk = 4096;

bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Asks with a zero timeout, so the check itself never waits; flush() repeats it before each write
// because the descriptor may be a blocking one.
bool writable(int fd) {
  pollfd output{fd, POLLOUT, 0};
  return ::poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0;
}

}  // namespace

bool ConsoleInput::readAndRun() {
  std::array<char, kReadChunk> buffer{};
  const ssize_t length = ::read(in_, buffer.data(), buffer.size());
  if (length < 0 && errno == EINTR) {
    return false;
  }
  if (length <= 0) {
    // End of input, or a terminal that is not ours (a background job): no more commands.
    open_ = false;
    if (overlong_) {
      refuseOverlong();
      return false;
    }
    // A last line without a newline still runs.
    const std::string last = std::move(partial_);
    partial_.clear();
    return runLine(last);
  }
  partial_.append(buffer.data(), static_cast<std::size_t>(length));
  return takeLines();
}

void ConsoleInput::flush() {
  while (!unsent_.empty() && writable(out_)) {
    const ssize_t written = ::write(out_, unsent_.data(), std::min(unsent_.size(), kWriteChunk));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // Nobody will read them (the output is closed): the answers go.
      if (written < 0 && errno != EAGAIN) {
        // Dropping the answers also makes outputPollFd() return -1, so the caller stops polling an
        // output that can take nothing. On EAGAIN they stay queued.
        std::string().swap(unsent_);
      }
      return;
    }
    unsent_.erase(0, static_cast<std::size_t>(written));
  }
}

void ConsoleInput::finish(int patience) {
  for (pollfd output{out_, POLLOUT, 0}; !unsent_.empty() && ::poll(&output, 1, patience) == 1;) {
    const std::size_t before = unsent_.size();
    flush();
    // The poll can also wake for an error, with nothing written; without this check the loop would
    // spin.
    if (unsent_.size() == before) {
      return;
    }
  }
}

bool ConsoleInput::takeLines() {
  std::size_t newline = 0;
  while ((newline = partial_.find('\n')) != std::string::npos) {
    const std::string line = partial_.substr(0, newline);
    partial_.erase(0, newline + 1);
    // What precedes this newline is only the tail of a line whose start was dropped, so it is
    // refused once and not run.
    if (overlong_) {
      overlong_ = false;
      refuseOverlong();
    } else if (line.size() > kMaxLine) {
      refuseOverlong();
    } else if (runLine(line)) {
      return true;
    }
  }
  // After 5000 bytes without a newline, for example, the text is dropped but the flag remembers
  // the line; its refusal waits for the newline or the end of input.
  if (overlong_ || partial_.size() > kMaxLine) {
    overlong_ = true;
    std::string().swap(partial_);  // its memory goes back at once
  }
  return false;
}

bool ConsoleInput::runLine(const std::string& line) {
  if (isBlank(line)) {
    return false;
  }
  const ConsoleReply reply = runner_(line);
  answer(reply.line);
  return reply.quit;
}

void ConsoleInput::answer(const std::string& line) {
  unsent_ += line;
  unsent_ += '\n';
  flush();
}

void ConsoleInput::refuseOverlong() { answer("error: line longer than " + std::to_string(kMaxLine) + " bytes"); }

}  // namespace kx20::sim

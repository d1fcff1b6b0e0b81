#include "console_input.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>

namespace kx20::sim {
namespace {

constexpr std::size_t kReadChunk = 4096;

bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

void answer(const std::string& line) { std::cout << line << std::endl; }

void refuseOverlong() { answer("error: line longer than " + std::to_string(ConsoleInput::kMaxLine) + " bytes"); }

}  // namespace

bool ConsoleInput::readAndRun() {
  std::array<char, kReadChunk> buffer{};
  const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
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
    const std::string last = std::move(partial_);
    partial_.clear();
    return runLine(last);
  }
  partial_.append(buffer.data(), static_cast<std::size_t>(length));
  return takeLines();
}

bool ConsoleInput::takeLines() {
  std::size_t newline = 0;
  while ((newline = partial_.find('\n')) != std::string::npos) {
    const std::string line = partial_.substr(0, newline);
    partial_.erase(0, newline + 1);
    if (overlong_) {
      overlong_ = false;
      refuseOverlong();
    } else if (line.size() > kMaxLine) {
      refuseOverlong();
    } else if (runLine(line)) {
      return true;
    }
  }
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

}  // namespace kx20::sim

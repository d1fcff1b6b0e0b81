#include "console_input.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>

namespace kx20::sim {
namespace {

constexpr std::size_t kReadChunk = 4096;

bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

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
    const std::string last = std::move(partial_);
    partial_.clear();
    return runLine(last);
  }
  partial_.append(buffer.data(), static_cast<std::size_t>(length));
  std::size_t newline = 0;
  while ((newline = partial_.find('\n')) != std::string::npos) {
    const std::string line = partial_.substr(0, newline);
    partial_.erase(0, newline + 1);
    if (runLine(line)) {
      return true;
    }
  }
  return false;
}

bool ConsoleInput::runLine(const std::string& line) {
  if (isBlank(line)) {
    return false;
  }
  const ConsoleReply reply = model_.runConsoleCommand(line);
  std::cout << reply.line << std::endl;
  return reply.quit;
}

}  // namespace kx20::sim

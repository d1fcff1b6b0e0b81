#include "usb_front.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "reader_session.h"
#include "usb_descriptors.h"
#include "usb_redir_device.h"
#include "usb_socket.h"

namespace kx20::sim {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Lines typed on standard input, taken in as they come.
class ConsoleLines {
 public:
  // Reads what is there; false at the end of the input.
  bool readSome() {
    char chunk[512];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      return false;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
  // The next whole line without its end, if one has arrived.
  std::optional<std::string> next() {
    const auto end = pending_.find('\n');
    if (end == std::string::npos) {
      return std::nullopt;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }

 private:
  std::string pending_;
};

class UsbFront {
 public:
  UsbFront(ReaderModel& model, const std::string& socketPath, int stopSignals, bool verbose)
      : model_(model), listener_(socketPath), verbose_(verbose), stopSignals_(stopSignals) {}

  int run() {
    std::cout << "KX20_USB_SOCKET=" << listener_.path() << std::endl;
    while (!quit_) {
      waitForWork();
      sendDueReports();
    }
    return 0;
  }

 private:
  void waitForWork() {
    pollfd fds[4] = {
        {listener_.fd(), POLLIN, 0},
        {device_ ? device_->fd() : -1, POLLIN, 0},
        {consoleOpen_ ? STDIN_FILENO : -1, POLLIN, 0},
        {stopSignals_, POLLIN, 0},
    };
    if (::poll(fds, 4, pollTimeoutMs()) <= 0) {
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      acceptPeer();
    }
    if (device_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !device_->service()) {
      if (verbose_) {
        std::cerr << "usb: peer left\n";
      }
      device_.reset();
      pending_.clear();
    }
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      readConsole();
    }
    if ((fds[3].revents & POLLIN) != 0) {
      quit_ = true;
    }
  }

  void acceptPeer() {
    platform::UniqueFd peer = listener_.accept();
    if (!peer.valid() || device_) {
      return;  // one peer at a time: a second one is closed at once
    }
    session_ = std::make_unique<ReaderSession>(model_);
    device_ = std::make_unique<UsbRedirDevice>(std::move(peer), plugged_, verbose_,
                                               [this](const ByteVector& report) { takeOutputReport(report); });
  }

  void takeOutputReport(const ByteVector& report) {
    const Clock::time_point arrived = Clock::now();
    for (const Reaction& reaction : session_->takeOutputReport(report)) {
      switch (reaction.kind) {
        case Reaction::Kind::Send:
          for (const ByteVector& input : reaction.inputReports) {
            pending_.emplace(arrived + reaction.delay, input);
          }
          break;
        case Reaction::Kind::Silent:
          break;
        case Reaction::Kind::Drop:
          unplug();
          return;  // a detached reader hears nothing more
      }
    }
  }

  void readConsole() {
    if (!console_.readSome()) {
      consoleOpen_ = false;  // the end of the input ends the commands, not the service
    }
    while (!quit_) {
      const std::optional<std::string> line = console_.next();
      if (!line) {
        break;
      }
      if (!line->empty()) {
        std::cout << runConsoleCommand(*line) << std::endl;
      }
    }
  }

  std::string runConsoleCommand(std::string_view line) {
    const std::string_view word = trimmed(line);
    if (word == "unplug") {
      unplug();
      return "ok";
    }
    if (word == "plug") {
      plug();
      return "ok";
    }
    const ConsoleReply reply = model_.runConsoleCommand(line);
    quit_ = reply.quit;
    return reply.line;
  }

  void unplug() {
    plugged_ = false;
    pending_.clear();
    if (device_) {
      device_->unplug();
    }
  }

  void plug() {
    if (plugged_) {
      return;
    }
    plugged_ = true;
    if (device_) {
      session_ = std::make_unique<ReaderSession>(model_);  // a new attachment starts a new stream
      device_->plug();
    }
  }

  void sendDueReports() {
    const Clock::time_point now = Clock::now();
    while (!pending_.empty() && pending_.begin()->first <= now) {
      if (device_) {
        device_->sendInputReport(pending_.begin()->second);
      }
      pending_.erase(pending_.begin());
    }
  }

  int pollTimeoutMs() const {
    if (pending_.empty()) {
      return -1;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pending_.begin()->first - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
  }

  ReaderModel& model_;
  UsbListener listener_;
  bool verbose_;
  int stopSignals_;
  ConsoleLines console_;
  bool consoleOpen_ = true;
  bool plugged_ = true;
  bool quit_ = false;
  std::unique_ptr<UsbRedirDevice> device_;
  std::unique_ptr<ReaderSession> session_;
  // Input reports waiting for their time, in the order they are due (ties in arrival order).
  std::multimap<Clock::time_point, ByteVector> pending_;
};

}  // namespace

int runUsbFront(ReaderModel& model, const std::string& socketPath, int stopSignals, bool verbose) {
  if (model.settings().reportSize != kUsbReportSize) {
    std::cerr << "kx20-sim: --usb needs --report-size " << kUsbReportSize << "\n";
    return 2;
  }
  try {
    UsbFront front(model, socketPath, stopSignals, verbose);
    return front.run();
  } catch (const std::runtime_error& error) {
    std::cerr << "kx20-sim: " << error.what() << "\n";
    return 2;
  }
}

}  // namespace kx20::sim

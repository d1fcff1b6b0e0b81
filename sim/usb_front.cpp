#include "usb_front.h"

#include <poll.h>
#include <sys/socket.h>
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

#include "common/unique_fd.h"
#include "console_input.h"
#include "listening_socket.h"
#include "reader_session.h"
#include "reply_queue.h"
#include "sim_log.h"
#include "usb_descriptors.h"
#include "usb_redir_device.h"

namespace kx20::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsbListenBacklog = 4;
constexpr int kLastAnswersPatienceMs = 1000;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

class UsbFront {
 public:
  UsbFront(ReaderModel& model, UsbLook look, const std::string& socketPath, int stopSignals, bool verbose)
      : model_(model),
        look_(std::move(look)),
        listener_(socketPath, SOCK_STREAM, kUsbListenBacklog, "give --usb a shorter path"),
        verboseLog_(SimLog::standardErrorIf(verbose)),
        stopSignals_(stopSignals),
        console_(STDIN_FILENO, STDOUT_FILENO, [this](std::string_view line) { return runConsoleCommand(line); }),
        replies_(SimLog::standardError()) {}

  int run() {
    std::cout << "KX20_USB_SOCKET=" << listener_.path() << std::endl;
    while (!quit_) {
      waitForWork();
      sendDueReports();
    }
    console_.finish(kLastAnswersPatienceMs);
    return 0;
  }

 private:
  void waitForWork() {
    pollfd fds[5] = {
        {listener_.pollFd(Clock::now()), POLLIN, 0},
        {device_ ? device_->fd() : -1, POLLIN, 0},
        {console_.pollFd(), POLLIN, 0},
        {stopSignals_, POLLIN, 0},
        {console_.outputPollFd(), POLLOUT, 0},
    };
    if (::poll(fds, 5, pollTimeoutFor(earliest(replies_.nextDue(), listener_.resumesAt()))) <= 0) {
      return;
    }
    if (fds[4].revents != 0) {
      console_.flush();
    }
    if ((fds[0].revents & POLLIN) != 0) {
      acceptPeer();
    }
    if (device_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !device_->service()) {
      verboseLog_.say("usb: peer left");
      device_.reset();
      replies_.clear();
    }
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && console_.readAndRun()) {
      quit_ = true;
    }
    if ((fds[3].revents & POLLIN) != 0) {
      quit_ = true;
    }
  }

  void acceptPeer() {
    UniqueFd peer = listener_.accept(false);  // usbredir writes whole packets: a blocking peer
    if (!peer.valid() || device_) {
      return;  // one peer at a time: a second one is closed at once
    }
    session_ = std::make_unique<ReaderSession>(model_);
    device_ = std::make_unique<UsbRedirDevice>(std::move(peer), look_, plugged_, verboseLog_,
                                               [this](const ByteVector& report) { return takeOutputReport(report); });
  }

  // Whether the report was taken: a hung reader leaves the packet pending.
  bool takeOutputReport(const ByteVector& report) {
    const Clock::time_point arrived = Clock::now();
    for (const Reaction& reaction : session_->takeOutputReport(report)) {
      switch (reaction.kind) {
        case Reaction::Kind::Send:
          replies_.push(arrived + reaction.delay, reaction.inputReports);
          break;
        case Reaction::Kind::Silent:
        case Reaction::Kind::Hang:
          break;
        case Reaction::Kind::Drop:
          unplug();
          return true;  // a detached reader hears nothing more
      }
    }
    return !session_->hung();
  }

  // The model's commands, and unplug and plug, which only a USB device has.
  ConsoleReply runConsoleCommand(std::string_view line) {
    const std::string_view word = trimmed(line);
    if (word == "unplug") {
      unplug();
      return {"ok", false};
    }
    if (word == "plug") {
      plug();
      return {"ok", false};
    }
    return model_.runConsoleCommand(line);
  }

  void unplug() {
    plugged_ = false;
    replies_.clear();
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
    for (const ByteVector& report : replies_.takeDue(Clock::now())) {
      if (device_) {
        device_->sendInputReport(report);
      }
    }
  }

  ReaderModel& model_;
  UsbLook look_;
  ListeningSocket listener_;
  SimLog verboseLog_;  // what the device does, with --verbose
  int stopSignals_;
  ConsoleInput console_;
  bool plugged_ = true;
  bool quit_ = false;
  std::unique_ptr<UsbRedirDevice> device_;
  std::unique_ptr<ReaderSession> session_;
  ReplyQueue replies_;
};

}  // namespace

int runUsbFront(ReaderModel& model, const UsbLook& look, const std::string& socketPath, int stopSignals, bool verbose) {
  if (model.settings().reportSize != kUsbReportSize) {
    SimLog::standardError().say("--usb needs --report-size " + std::to_string(kUsbReportSize));
    return 2;
  }
  try {
    UsbFront front(model, look, socketPath, stopSignals, verbose);
    return front.run();
  } catch (const std::runtime_error& error) {
    SimLog::standardError().say(error.what());
    return 2;
  }
}

}  // namespace kx20::sim

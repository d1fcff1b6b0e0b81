// kx20-sim: a simulated KX20 reader, served as a virtual HID device.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "console_input.h"
#include "device_place.h"
#include "reader_model.h"
#include "reply_queue.h"
#include "sim_log.h"
#include "sim_options.h"
#include "usb_front.h"
#include "virtual_hid_server.h"

namespace kx20::sim {
namespace {

constexpr int kBadStart = 2;

// SIGINT and SIGTERM arrive as readable data on a descriptor instead of interrupting us.
// Blocked signals reach the descriptor even when a shell started us with SIGINT ignored.
UniqueFd stopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  return UniqueFd(::signalfd(-1, &stop, SFD_CLOEXEC));
}

// A closed output pipe or a terminal owned by the foreground must not stop the device.
void ignoreTerminalSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTTOU, SIG_IGN);
}

constexpr int kLastAnswersPatienceMs = 1000;

// Serves until a stop signal or the quit command.
void serve(int signals, ConsoleInput& console, VirtualHidServer& server) {
  while (true) {
    std::vector<pollfd> fds{{signals, POLLIN, 0}, {console.pollFd(), POLLIN, 0}, {console.outputPollFd(), POLLOUT, 0}};
    server.addPollFds(fds);
    if (::poll(fds.data(), fds.size(), pollTimeoutFor(server.nextDue())) < 0 && errno != EINTR) {
      return;
    }
    if (fds[0].revents != 0) {
      return;
    }
    if (fds[2].revents != 0) {
      console.flush();
    }
    if (fds[1].revents != 0 && console.readAndRun()) {
      return;
    }
    server.handlePoll(std::span<const pollfd>(fds).subspan(3));
    server.sendDue(VirtualHidServer::Clock::now());
  }
}

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  auto parsed = parseOptions(args, KX20_VERSION);
  if (const auto* error = std::get_if<OptionsError>(&parsed)) {
    SimLog::standardError().say(error->message);
    return kBadStart;
  }
  if (const auto* answer = std::get_if<OptionsAnswer>(&parsed)) {
    std::cout << answer->text << std::flush;
    return 0;
  }
  const SimOptions options = std::get<SimOptions>(std::move(parsed));

  ignoreTerminalSignals();
  const UniqueFd signals = stopSignals();
  if (options.usbSocket) {
    ReaderModel model(options.reader, options.settings, SimLog::standardErrorIf(options.verbose));
    UsbLook look = options.usb;
    look.serialNumber = options.settings.serialNumber;
    return runUsbFront(model, look, *options.usbSocket, signals.get(), options.verbose);
  }
  try {
    DevicePlace place(options.dir, options.name);
    ReaderModel model(options.reader, options.settings, SimLog::standardErrorIf(options.verbose));
    VirtualHidServer server(place.listener(), model);
    ConsoleInput console(STDIN_FILENO, STDOUT_FILENO,
                         [&model](std::string_view line) { return model.runConsoleCommand(line); });
    std::cout << "KX20_SIM_DIR=" << place.directory() << std::endl;
    serve(signals.get(), console, server);
    console.finish(kLastAnswersPatienceMs);
  } catch (const StartupError& e) {
    SimLog::standardError().say(e.what());
    return kBadStart;
  }
  return 0;
}

}  // namespace
}  // namespace kx20::sim

int main(int argc, char** argv) { return kx20::sim::run(argc, argv); }

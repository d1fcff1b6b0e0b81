#include "platform/iohid/run_loop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "common/deadline.h"
#include "platform/cf/cf_registry.h"
#include "platform/cf/cf_string.h"
#include "platform/iohid/hid_device.h"
#include "platform/iohid/schedule_table.h"

namespace kx20::platform {
namespace {

using Clock = MonotonicClock;

// Reports taken from one device before the others get their turn and the clock is looked at.
constexpr int kReportsPerTurn = 256;
// One call of CFRunLoopRunInMode.
class Run {
 public:
  Run(CFRunLoopRef runLoop, const std::string& mode, bool returnAfterSourceHandled)
      : runLoop_(runLoop), mode_(mode), returnAfterSourceHandled_(returnAfterSourceHandled) {}

  CFRunLoopRunResult until(Clock::time_point deadline) {
    for (;;) {
      const auto devices = scheduleTable().devicesOn(runLoop_, mode_);
      if (devices.empty()) {
        return kCFRunLoopRunFinished;
      }
      const Turn turn = deliverWaiting(devices);
      if (turn.handled) {
        return kCFRunLoopRunHandledSource;
      }
      if (Clock::now() >= deadline) {
        return kCFRunLoopRunTimedOut;
      }
      waitForInput(devices, turn.moreWaiting ? Clock::now() : deadline);
    }
  }

 private:
  struct Turn {
    bool handled = false;
    bool moreWaiting = false;
  };

  bool scheduled(IOHIDDeviceRef device) const { return scheduleTable().contains(device, runLoop_, mode_); }

  // Delivers what each device has waiting, queued reports first; a callback may unschedule its device.
  Turn deliverWaiting(const std::vector<CFRef<IOHIDDeviceRef>>& devices) {
    Turn turn;
    for (const auto& held : devices) {
      IOHIDDeviceRef const device = held.get();
      bool drained = false;
      for (int taken = 0; scheduled(device); ++taken) {
        if (taken == kReportsPerTurn) {
          turn.moreWaiting = true;
          break;
        }
        const auto report = device->readInput();
        if (!report) {
          drained = !device->inputWaiting();
          turn.moreWaiting = turn.moreWaiting || !drained;
          break;
        }
        if (device->deliver(*report) && returnAfterSourceHandled_) {
          turn.handled = true;
          return turn;
        }
      }
      // Whatever came before a hang-up has been read; now the device is gone.
      if (drained && hungUp_.erase(device) > 0) {
        device->hangUp();
      }
      // The answer to a report sent with a callback is a source too, and so is its timeout.
      while (scheduled(device) && device->deliverSendAnswer()) {
        if (returnAfterSourceHandled_) {
          turn.handled = true;
          return turn;
        }
      }
      // A removal is a source of the run loop as a report is; it may unschedule the device.
      if (scheduled(device) && device->deliverRemoval() && returnAfterSourceHandled_) {
        turn.handled = true;
        return turn;
      }
    }
    return turn;
  }

  // Sleeps until input or an answer may be waiting, a report's timeout comes or the deadline
  // nears, noting devices that hung up; the caller looks again until the deadline has passed.
  void waitForInput(const std::vector<CFRef<IOHIDDeviceRef>>& devices, Clock::time_point deadline) {
    std::vector<pollfd> descriptors;
    std::vector<IOHIDDeviceRef> owners;
    for (const auto& held : devices) {
      if (const int fd = held.get()->pollDescriptor(); fd >= 0) {
        descriptors.push_back(pollfd{fd, POLLIN, 0});
        owners.push_back(held.get());
      }
      if (const auto timeout = held.get()->nextSendTimeout()) {
        deadline = std::min(deadline, *timeout);
      }
    }
    const std::size_t inputDescriptors = descriptors.size();
    for (const auto& held : devices) {
      if (const int fd = held.get()->answerDescriptor(); fd >= 0) {
        descriptors.push_back(pollfd{fd, POLLIN, 0});
      }
    }
    const timespec left = sleepBefore(deadline);
    if (::ppoll(descriptors.data(), descriptors.size(), &left, nullptr) <= 0) {
      return;
    }
    for (std::size_t i = 0; i < inputDescriptors; ++i) {
      if ((descriptors[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        hungUp_.insert(owners[i]);
      }
    }
  }

  CFRunLoopRef const runLoop_;
  const std::string& mode_;
  const bool returnAfterSourceHandled_;
  std::set<IOHIDDeviceRef> hungUp_;
};

}  // namespace

KxCFRunLoop& liveRunLoop(CFRunLoopRef runLoop, const char* function) {
  return liveObjectAs<KxCFRunLoop>(runLoop, typeids::kRunLoop, function);
}

}  // namespace kx20::platform

KxCFRunLoop::KxCFRunLoop() : CFObject(kx20::platform::typeids::kRunLoop) { kx20::platform::addImmortal(this); }

KxCFRunLoop::~KxCFRunLoop() {
  kx20::platform::scheduleTable().forgetRunLoop(this);
  kx20::platform::removeImmortal(this);
}

CFRunLoopRunResult KxCFRunLoop::run(const std::string& mode, CFTimeInterval seconds, bool returnAfterSourceHandled) {
  const auto deadline = kx20::deadlineAfter(seconds);
  return kx20::platform::Run(this, mode, returnAfterSourceHandled).until(deadline);
}

CFRunLoopRef CFRunLoopGetCurrent() {
  thread_local KxCFRunLoop current;
  return &current;
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  const std::string& modeName = kx20::platform::stringText(mode, "CFRunLoopRunInMode");
  return CFRunLoopGetCurrent()->run(modeName, seconds, returnAfterSourceHandled != 0);
}

// Plays KX20s over the virtual-device sockets for Reader tests: a simulation
// directory of the test's own, devices in it, and replies scripted per command.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "common/hex_text.h"
#include "support/elapsed.h"
#include "support/reader_fixtures.h"
#include "support/sim_dir.h"
#include "support/temp_dir.h"
#include "support/virtual_device.h"
#include "transport/frame_codec.h"
#include "transport/interruption.h"

namespace kx20::readertest {

using testsupport::Bytes;
using testsupport::DeviceSetup;
using testsupport::secondsSince;
using testsupport::VirtualDevice;

using kx20::testsupport::replyFrame;
inline const Bytes& kIdentity = kx20::testsupport::kIdentityBytes;

// The frame in 64-byte input reports.
inline std::vector<Bytes> inputReports(const Bytes& frame, std::size_t reportSize = 64) {
  return splitIntoReports(frame, reportSize - 1, reportSize);
}

inline std::vector<Bytes> inputRecords(const Bytes& frame) {
  std::vector<Bytes> records;
  for (const Bytes& report : inputReports(frame)) {
    records.push_back(testsupport::inputRecord(0, report));
  }
  return records;
}

// The frame bytes carried by the W messages, in order.
inline Bytes carriedFrameBytes(const std::vector<testsupport::Message>& writes) {
  Bytes all;
  for (const auto& write : writes) {
    const Bytes report = write.reportBytes();
    const auto carried = carriedBytes(report);
    if (carried) {
      all.insert(all.end(), carried->begin(), carried->end());
    }
  }
  return all;
}

inline DeviceSetup described(std::string description) {
  DeviceSetup setup;
  setup.description = std::move(description);
  return setup;
}

inline DeviceSetup refusingOpen(std::uint32_t status) {
  DeviceSetup setup;
  setup.openAnswer = testsupport::DeviceAnswer::withStatus(status);
  return setup;
}

class ReaderTest : public ::testing::Test {
 protected:
  VirtualDevice& addDevice(const std::string& name, DeviceSetup setup = {}) {
    devices_.push_back(std::make_unique<VirtualDevice>(dir_.path(), name, std::move(setup)));
    return *devices_.back();
  }

  // A KX20 that answers each complete command frame with frameFor(command).
  VirtualDevice& addAnsweringDevice(std::function<std::vector<Bytes>(std::uint8_t command)> answer,
                                    DeviceSetup setup = {}) {
    VirtualDevice& device = addDevice("kx20", std::move(setup));
    auto pending = std::make_shared<Bytes>();
    device.setWriteHook([pending, answer = std::move(answer)](const testsupport::Message& write) {
      const Bytes report = write.reportBytes();
      if (const auto carried = carriedBytes(report)) {
        pending->insert(pending->end(), carried->begin(), carried->end());
      }
      if (pending->size() < 4 || pending->size() < std::size_t{(*pending)[2]} * 256u + (*pending)[3] + 4u) {
        return std::vector<Bytes>{};
      }
      const std::uint8_t command = (*pending)[5];
      pending->clear();
      return answer(command);
    });
    return device;
  }

  // A KX20 that does not answer, with the host's stop signal right after each command went out.
  VirtualDevice& addDeviceStoppedAtEachCommand() {
    VirtualDevice& device = addDevice("kx20");
    device.setWriteHook([](const testsupport::Message&) {
      stopSignal = SIGTERM;
      return std::vector<Bytes>{};
    });
    return device;
  }

  VirtualDevice& addIdentifyingDevice(DeviceSetup setup = {}) {
    return addAnsweringDevice([](std::uint8_t command) { return inputRecords(replyFrame(command, 1, kIdentity)); },
                              std::move(setup));
  }

  testsupport::TempDir dir_;
  testsupport::ScopedSimDir simDir_{dir_.path()};
  std::vector<std::unique_ptr<VirtualDevice>> devices_;
};

}  // namespace kx20::readertest

// The device side of one usbredir connection: plays the reader's USB HID
// device to the peer (QEMU) and hands every output report to its owner.
#pragma once

#include <functional>
#include <memory>

#include "common/byte_vector.h"
#include "common/unique_fd.h"
#include "sim_log.h"
#include "usb_descriptors.h"

struct usbredirparser;
struct usb_redir_control_packet_header;

namespace kx20::sim {

class UsbRedirDevice {
 public:
  // Whether the report was taken; one that was not is never answered.
  using OutputReportHandler = std::function<bool(const ByteVector& report)>;

  // Starts the handshake on a connected socket. The device, described by `look`, is
  // attached as soon as the peer has said hello, unless `plugged` is false; what it
  // does is said to `verboseLog`.
  UsbRedirDevice(UniqueFd connection, UsbLook look, bool plugged, SimLog verboseLog,
                 OutputReportHandler onOutputReport);
  UsbRedirDevice(const UsbRedirDevice&) = delete;
  UsbRedirDevice& operator=(const UsbRedirDevice&) = delete;
  ~UsbRedirDevice();

  int fd() const { return connection_.get(); }
  // Takes in what the peer sent and answers it; false once the connection is over.
  bool service();

  // Attaches or detaches the device as a cable would; idempotent.
  void plug();
  void unplug();
  bool plugged() const { return plugged_; }

  // One input report on the interrupt IN endpoint; dropped while the device is
  // detached or the host is not polling the endpoint.
  void sendInputReport(const ByteVector& report);

 private:
  struct ParserDeleter {
    void operator()(usbredirparser* parser) const;
  };

  void attach();
  bool flush();
  void answerControl(std::uint64_t id, const usb_redir_control_packet_header& request, const ByteVector& data);
  void answerInterruptOut(std::uint64_t id, std::uint8_t endpoint, const ByteVector& data);

  static UsbRedirDevice& self(void* priv) { return *static_cast<UsbRedirDevice*>(priv); }
  static void installCallbacks(usbredirparser& parser);
  static void installTransport(usbredirparser& parser);
  static void installDeviceRequests(usbredirparser& parser);
  static void installEndpointControl(usbredirparser& parser);
  static void installPackets(usbredirparser& parser);

  UniqueFd connection_;
  UsbLook look_;
  SimLog verboseLog_;  // what the device does, with --verbose
  OutputReportHandler onOutputReport_;
  std::unique_ptr<usbredirparser, ParserDeleter> parser_;
  bool peerHello_ = false;
  bool plugged_;
  bool attached_ = false;
  bool inputPolled_ = false;
  bool broken_ = false;
  std::uint8_t configuration_ = 0;
  std::uint64_t nextInputId_ = 0;
};

}  // namespace kx20::sim

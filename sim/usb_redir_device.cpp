#include "usb_redir_device.h"

#include <sys/socket.h>
#include <usbredirparser.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "usb_descriptors.h"

namespace kx20::sim {
namespace {

constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kRequestTypeMask = 0x60;
constexpr std::uint8_t kRequestStandard = 0x00;
constexpr std::uint8_t kRequestClass = 0x20;

constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kGetInterface = 0x0A;

constexpr std::uint8_t kHidGetIdle = 0x02;
constexpr std::uint8_t kHidSetReport = 0x09;
constexpr std::uint8_t kHidSetIdle = 0x0A;
constexpr std::uint8_t kHidSetProtocol = 0x0B;

constexpr std::uint8_t kEndpointControl = 0;

// Index of an endpoint address in the usbredir endpoint tables: OUT 0-15, IN 16-31.
constexpr int endpointIndex(std::uint8_t address) { return (address & 0x0F) | ((address & 0x80) >> 3); }

std::optional<ByteVector> descriptorFor(const UsbLook& look, std::uint16_t value) {
  const auto type = static_cast<std::uint8_t>(value >> 8);
  const auto index = static_cast<std::uint8_t>(value & 0xFF);
  switch (type) {
    case 0x01:
      return deviceDescriptor(look);
    case 0x02:
      return configurationDescriptor(look);
    case 0x03:
      return stringDescriptor(look, index);
    case 0x21:
      return hidDescriptor(look);
    case 0x22:
      return hidReportDescriptor(look.reportDescriptor);
    default:  // device qualifier and the rest: a full-speed-only device has none
      return std::nullopt;
  }
}

// The IN data of a standard request, empty for a bare acknowledgement, none for a stall.
std::optional<ByteVector> standardRequest(const UsbLook& look, const usb_redir_control_packet_header& request,
                                          std::uint8_t configuration) {
  switch (request.request) {
    case kGetDescriptor:
      return descriptorFor(look, request.value);
    case kGetStatus:
      return ByteVector{0, 0};
    case kGetConfiguration:
      return ByteVector{configuration};
    case kGetInterface:
      return ByteVector{0};
    case kClearFeature:
    case kSetFeature:
      return ByteVector{};
    default:
      return std::nullopt;
  }
}

std::optional<ByteVector> hidClassRequest(const usb_redir_control_packet_header& request) {
  switch (request.request) {
    case kHidSetIdle:
    case kHidSetProtocol:
    case kHidSetReport:
      return ByteVector{};
    case kHidGetIdle:
      return ByteVector{0};
    default:
      return std::nullopt;
  }
}

}  // namespace

void UsbRedirDevice::ParserDeleter::operator()(usbredirparser* parser) const { usbredirparser_destroy(parser); }

UsbRedirDevice::UsbRedirDevice(UniqueFd connection, UsbLook look, bool plugged, SimLog verboseLog,
                               OutputReportHandler onOutputReport)
    : connection_(std::move(connection)),
      look_(std::move(look)),
      verboseLog_(verboseLog),
      onOutputReport_(std::move(onOutputReport)),
      parser_(usbredirparser_create()),
      plugged_(plugged) {
  if (!parser_) {
    throw std::runtime_error("usbredir: out of memory");
  }
  parser_->priv = this;
  installCallbacks(*parser_);
  // QEMU refuses a device on xHCI unless these are announced.
  std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  char version[] = "kx20-sim";
  usbredirparser_init(parser_.get(), version, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
  flush();
}

UsbRedirDevice::~UsbRedirDevice() = default;

bool UsbRedirDevice::service() {
  if (usbredirparser_do_read(parser_.get()) == usbredirparser_read_parse_error) {
    verboseLog_.say("usb: malformed usbredir packet skipped");
  }
  flush();
  return !broken_;
}

bool UsbRedirDevice::flush() {
  while (!broken_ && usbredirparser_has_data_to_write(parser_.get()) > 0) {
    if (usbredirparser_do_write(parser_.get()) != 0) {
      broken_ = true;
    }
  }
  return !broken_;
}

void UsbRedirDevice::plug() {
  plugged_ = true;
  if (peerHello_ && !attached_) {
    attach();
  }
}

void UsbRedirDevice::unplug() {
  plugged_ = false;
  if (!attached_) {
    return;
  }
  usbredirparser_send_device_disconnect(parser_.get());
  attached_ = false;
  inputPolled_ = false;
  configuration_ = 0;
  flush();
  verboseLog_.say("usb: device detached");
}

void UsbRedirDevice::attach() {
  usb_redir_interface_info_header interfaces{};
  interfaces.interface_count = 1;
  interfaces.interface_class[0] = kHidInterfaceClass;
  usbredirparser_send_interface_info(parser_.get(), &interfaces);

  usb_redir_ep_info_header endpoints{};
  for (int i = 0; i < 32; ++i) {
    endpoints.type[i] = usb_redir_type_invalid;
    endpoints.interface[i] = 0;
  }
  for (const std::uint8_t control : {kEndpointControl, kDirectionIn}) {
    endpoints.type[endpointIndex(control)] = usb_redir_type_control;
    endpoints.max_packet_size[endpointIndex(control)] = kControlPacketSize;
  }
  for (const std::uint8_t interrupt : {kInterruptInEndpoint, kInterruptOutEndpoint}) {
    if (interrupt == kInterruptOutEndpoint && look_.output != OutputPath::Interrupt) {
      continue;
    }
    endpoints.type[endpointIndex(interrupt)] = usb_redir_type_interrupt;
    endpoints.interval[endpointIndex(interrupt)] = kInterruptIntervalMs;
    endpoints.max_packet_size[endpointIndex(interrupt)] = kInterruptPacketSize;
  }
  usbredirparser_send_ep_info(parser_.get(), &endpoints);

  usb_redir_device_connect_header device{};
  device.speed = usb_redir_speed_full;
  device.vendor_id = kUsbVendorId;
  device.product_id = look_.productId;
  device.device_version_bcd = kUsbDeviceRelease;
  usbredirparser_send_device_connect(parser_.get(), &device);
  attached_ = true;
  flush();
  verboseLog_.say("usb: device attached");
}

void UsbRedirDevice::sendInputReport(const ByteVector& report) {
  if (!attached_ || !inputPolled_) {
    return;
  }
  usb_redir_interrupt_packet_header header{};
  header.endpoint = kInterruptInEndpoint;
  header.status = usb_redir_success;
  header.length = static_cast<std::uint16_t>(report.size());
  ByteVector data = report;
  usbredirparser_send_interrupt_packet(parser_.get(), nextInputId_++, &header, data.data(),
                                       static_cast<int>(data.size()));
  flush();
}

void UsbRedirDevice::answerControl(std::uint64_t id, const usb_redir_control_packet_header& request,
                                   const ByteVector& data) {
  std::optional<ByteVector> answer;
  switch (request.requesttype & kRequestTypeMask) {
    case kRequestStandard:
      answer = standardRequest(look_, request, configuration_);
      break;
    case kRequestClass:
      answer = hidClassRequest(request);
      if (answer && request.request == kHidSetReport && !onOutputReport_(data)) {
        verboseLog_.say("usb: output report not taken");
        return;
      }
      break;
    default:
      break;
  }
  usb_redir_control_packet_header reply = request;
  ByteVector body;
  if (!answer) {
    reply.status = usb_redir_stall;
    reply.length = 0;
  } else if ((request.requesttype & kDirectionIn) != 0) {
    body = std::move(*answer);
    if (body.size() > request.length) {
      body.resize(request.length);
    }
    reply.status = usb_redir_success;
    reply.length = static_cast<std::uint16_t>(body.size());
  } else {
    reply.status = usb_redir_success;
    reply.length = static_cast<std::uint16_t>(data.size());
  }
  char line[64];
  std::snprintf(line, sizeof line, "usb: control %02X %02X value %04X length %u: %s", request.requesttype,
                request.request, request.value, request.length, answer ? "ok" : "stall");
  verboseLog_.say(line);
  usbredirparser_send_control_packet(parser_.get(), id, &reply, body.empty() ? nullptr : body.data(),
                                     static_cast<int>(body.size()));
}

// A report the reader does not take leaves its packet pending, as a device
// that never completes an OUT transfer: the host's driver gives up on it.
void UsbRedirDevice::answerInterruptOut(std::uint64_t id, std::uint8_t endpoint, const ByteVector& data) {
  const bool output = endpoint == kInterruptOutEndpoint && look_.output == OutputPath::Interrupt;
  if (output && !onOutputReport_(data)) {
    verboseLog_.say("usb: output report not taken");
    return;
  }
  usb_redir_interrupt_packet_header status{};
  status.endpoint = endpoint;
  status.status = output ? usb_redir_success : usb_redir_inval;
  status.length = static_cast<std::uint16_t>(output ? data.size() : 0);
  usbredirparser_send_interrupt_packet(parser_.get(), id, &status, nullptr, 0);
}

void UsbRedirDevice::installCallbacks(usbredirparser& parser) {
  installTransport(parser);
  installDeviceRequests(parser);
  installEndpointControl(parser);
  installPackets(parser);
}

// The log and the socket underneath the parser.
void UsbRedirDevice::installTransport(usbredirparser& parser) {
  parser.log_func = [](void* priv, int level, const char* message) {
    (level <= usbredirparser_error ? SimLog::standardError() : self(priv).verboseLog_)
        .say(std::string("usb: ") + message);
  };
  parser.read_func = [](void* priv, std::uint8_t* data, int count) -> int {
    UsbRedirDevice& device = self(priv);
    const ssize_t got = ::recv(device.connection_.get(), data, static_cast<size_t>(count), MSG_DONTWAIT);
    if (got > 0) {
      return static_cast<int>(got);
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return 0;
    }
    device.broken_ = true;  // the peer closed the connection, or it failed
    return -1;
  };
  parser.write_func = [](void* priv, std::uint8_t* data, int count) -> int {
    UsbRedirDevice& device = self(priv);
    const ssize_t sent = ::send(device.connection_.get(), data, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (sent >= 0) {
      return static_cast<int>(sent);
    }
    if (errno == EAGAIN || errno == EINTR) {
      return 0;
    }
    device.broken_ = true;
    return -1;
  };
}

// The handshake, resets, configurations and alternate settings.
void UsbRedirDevice::installDeviceRequests(usbredirparser& parser) {
  parser.hello_func = [](void* priv, usb_redir_hello_header* hello) {
    UsbRedirDevice& device = self(priv);
    device.verboseLog_.say("usb: peer hello, version " + std::string(hello->version, ::strnlen(hello->version, 64)));
    device.peerHello_ = true;
    if (device.plugged_) {
      device.attach();
    }
  };
  parser.reset_func = [](void* priv) { self(priv).configuration_ = 0; };
  parser.set_configuration_func = [](void* priv, std::uint64_t id, usb_redir_set_configuration_header* request) {
    UsbRedirDevice& device = self(priv);
    usb_redir_configuration_status_header status{};
    const bool known = request->configuration == 0 || request->configuration == kConfigurationValue;
    if (known) {
      device.configuration_ = request->configuration;
    }
    status.status = known ? usb_redir_success : usb_redir_stall;
    status.configuration = device.configuration_;
    usbredirparser_send_configuration_status(device.parser_.get(), id, &status);
  };
  parser.get_configuration_func = [](void* priv, std::uint64_t id) {
    UsbRedirDevice& device = self(priv);
    usb_redir_configuration_status_header status{};
    status.status = usb_redir_success;
    status.configuration = device.configuration_;
    usbredirparser_send_configuration_status(device.parser_.get(), id, &status);
  };
  parser.set_alt_setting_func = [](void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* request) {
    usb_redir_alt_setting_status_header status{};
    status.status = request->interface == 0 && request->alt == 0 ? usb_redir_success : usb_redir_inval;
    status.interface = request->interface;
    status.alt = 0;
    usbredirparser_send_alt_setting_status(self(priv).parser_.get(), id, &status);
  };
  parser.get_alt_setting_func = [](void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* request) {
    usb_redir_alt_setting_status_header status{};
    status.status = request->interface == 0 ? usb_redir_success : usb_redir_inval;
    status.interface = request->interface;
    status.alt = 0;
    usbredirparser_send_alt_setting_status(self(priv).parser_.get(), id, &status);
  };
}

// The host starting and stopping its polling of the interrupt IN endpoint.
void UsbRedirDevice::installEndpointControl(usbredirparser& parser) {
  parser.start_interrupt_receiving_func = [](void* priv, std::uint64_t id,
                                             usb_redir_start_interrupt_receiving_header* request) {
    UsbRedirDevice& device = self(priv);
    const bool ours = request->endpoint == kInterruptInEndpoint;
    device.inputPolled_ = device.inputPolled_ || ours;
    usb_redir_interrupt_receiving_status_header status{};
    status.status = ours ? usb_redir_success : usb_redir_inval;
    status.endpoint = request->endpoint;
    usbredirparser_send_interrupt_receiving_status(device.parser_.get(), id, &status);
  };
  parser.stop_interrupt_receiving_func = [](void* priv, std::uint64_t id,
                                            usb_redir_stop_interrupt_receiving_header* request) {
    UsbRedirDevice& device = self(priv);
    if (request->endpoint == kInterruptInEndpoint) {
      device.inputPolled_ = false;
    }
    usb_redir_interrupt_receiving_status_header status{};
    status.status = usb_redir_success;
    status.endpoint = request->endpoint;
    usbredirparser_send_interrupt_receiving_status(device.parser_.get(), id, &status);
  };
}

// Data packets: control and interrupt transfers are answered, the rest refused or dropped.
void UsbRedirDevice::installPackets(usbredirparser& parser) {
  parser.control_packet_func = [](void* priv, std::uint64_t id, usb_redir_control_packet_header* request,
                                  std::uint8_t* data, int length) {
    UsbRedirDevice& device = self(priv);
    const ByteVector body(data, data + (data != nullptr ? length : 0));
    usbredirparser_free_packet_data(device.parser_.get(), data);
    device.answerControl(id, *request, body);
  };
  parser.interrupt_packet_func = [](void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* packet,
                                    std::uint8_t* data, int length) {
    UsbRedirDevice& device = self(priv);
    const ByteVector body(data, data + (data != nullptr ? length : 0));
    usbredirparser_free_packet_data(device.parser_.get(), data);
    device.answerInterruptOut(id, packet->endpoint, body);
  };
  parser.bulk_packet_func = [](void* priv, std::uint64_t id, usb_redir_bulk_packet_header* packet, std::uint8_t* data,
                               int) {
    UsbRedirDevice& device = self(priv);
    usbredirparser_free_packet_data(device.parser_.get(), data);
    usb_redir_bulk_packet_header status = *packet;
    status.status = usb_redir_inval;
    status.length = 0;
    status.length_high = 0;
    usbredirparser_send_bulk_packet(device.parser_.get(), id, &status, nullptr, 0);
  };
  parser.iso_packet_func = [](void* priv, std::uint64_t, usb_redir_iso_packet_header*, std::uint8_t* data, int) {
    usbredirparser_free_packet_data(self(priv).parser_.get(), data);
  };
  parser.buffered_bulk_packet_func = [](void* priv, std::uint64_t, usb_redir_buffered_bulk_packet_header*,
                                        std::uint8_t* data,
                                        int) { usbredirparser_free_packet_data(self(priv).parser_.get(), data); };
  parser.cancel_data_packet_func = [](void*, std::uint64_t) {};  // every packet is answered at once
  parser.device_disconnect_ack_func = [](void*) {};
}

}  // namespace kx20::sim

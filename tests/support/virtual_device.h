// A virtual HID device for tests: listens at DIR/NAME.sock, plays its part of
// the virtual-device protocol on a thread of its own, and records every
// message the tool sends it. All members may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx20::testsupport {

using Bytes = std::vector<std::uint8_t>;

// One record the tool sent: O, W or C (or anything else it might send).
struct Message {
  int connection = 0;  // which accepted connection, counting from 0
  char kind = 0;
  Bytes body;  // the bytes after the kind byte

  std::uint32_t options() const;    // O: the options
  std::uint8_t reportType() const;  // W: the report type
  std::uint8_t reportId() const;    // W: the report ID
  Bytes reportBytes() const;        // W: the report bytes
};

// Records a device may send.
Bytes statusRecord(std::uint32_t status);
Bytes inputRecord(std::uint32_t status, const Bytes& report);

// The description of a KX20 with the given report sizes, one Key=Value per line.
std::string kx20Description(int inputReportSize = 64, int outputReportSize = 64);

// How the device answers an O or a W.
struct DeviceAnswer {
  enum class Kind { Status, Silent, HangUp };
  Kind kind = Kind::Status;
  std::uint32_t status = 0;

  static DeviceAnswer withStatus(std::uint32_t status) { return DeviceAnswer{Kind::Status, status}; }
  static DeviceAnswer silent() { return DeviceAnswer{Kind::Silent, 0}; }
  // Closes the connection instead of answering.
  static DeviceAnswer hangUp() { return DeviceAnswer{Kind::HangUp, 0}; }
};

// What a new connection gets.
enum class Greeting {
  Describe,  // the description record
  Silent,    // nothing at all
  Refuse,    // no connection: the socket is bound but does not listen
};

struct DeviceSetup {
  Greeting greeting = Greeting::Describe;
  std::string description = kx20Description();  // sent after the 'D' kind byte
  DeviceAnswer openAnswer;
  DeviceAnswer writeAnswer;
};

class VirtualDevice {
 public:
  // Records to send on a W's connection after its answer (a scripted reply, say).
  using WriteHook = std::function<std::vector<Bytes>(const Message& write)>;

  VirtualDevice(const std::string& directory, const std::string& name, DeviceSetup setup = {});
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  const std::string& path() const { return path_; }

  void setOpenAnswer(DeviceAnswer answer);
  void setWriteAnswer(DeviceAnswer answer);
  void setWriteHook(WriteHook hook);

  // Sends to every connection still open.
  void sendInput(std::uint32_t status, const Bytes& report);
  void sendRecord(const Bytes& record);
  // Ends every open connection, as if the device was unplugged; it goes on listening.
  void hangUp();
  // Ends the thread and every connection and removes the socket; the destructor does it too.
  void stop();

  std::vector<Message> messages() const;
  std::vector<Message> messages(char kind) const;
  // Waits until `count` messages of the kind have come; false when the time ran out.
  bool waitForMessages(char kind, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;
  std::size_t acceptedConnections() const;
  std::size_t openConnections() const;
  // Waits until exactly `count` connections are open; false when the time ran out.
  bool waitForOpenConnections(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;

 private:
  struct Connection {
    int id;
    int fd;
  };

  void serve();
  void acceptOne();
  // Reads what a connection sent; false when it has ended.
  bool readFrom(const Connection& connection);
  void handle(const Connection& connection, const Message& message);
  void answer(const Connection& connection, const DeviceAnswer& answer);
  void closeConnection(int fd);
  void wake();

  const std::string path_;
  const DeviceSetup setupAtStart_;
  int listener_ = -1;
  int wakeFd_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  DeviceAnswer openAnswer_;
  DeviceAnswer writeAnswer_;
  WriteHook writeHook_;
  std::vector<Connection> connections_;
  std::vector<Message> messages_;
  int accepted_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kx20::testsupport

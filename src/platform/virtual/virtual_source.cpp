#include "platform/virtual/virtual_source.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/virtual_device_waits.h"
#include "hid_api/stand_in_keys.h"
#include "platform/virtual/seqpacket.h"
#include "platform/virtual/virtual_connection.h"
#include "platform/virtual/virtual_description.h"
#include "virtual_hid/records.h"

namespace kx20::platform {
namespace {

constexpr std::string_view kSocketSuffix = ".sock";

// Socket paths in byte order of their names; none when the directory cannot be read.
std::vector<std::string> socketPaths(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (name.ends_with(kSocketSuffix)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    std::string path = directory + "/" + name;
    if (fitsSocketAddress(path)) {
      paths.push_back(std::move(path));
    }
  }
  return paths;
}

struct Candidate {
  std::string path;
  UniqueFd socket;
  std::optional<Properties> properties;
  bool finished = false;  // described, or failed to
};

// Reads the first record of a candidate that polled readable.
void readDescription(Candidate& candidate) {
  Received received = receiveRecord(candidate.socket.get());
  if (std::holds_alternative<WouldBlock>(received)) {
    return;
  }
  candidate.finished = true;
  if (const Record* record = std::get_if<Record>(&received)) {
    if (const auto parsed = vhid::parseRecord(*record); parsed && parsed->kind == vhid::Kind::Description) {
      candidate.properties = parseDescription(parsed->text());
    }
  }
}

// Waits for all descriptions together, until each has come or failed or the deadline passes.
void awaitDescriptions(std::vector<Candidate>& candidates, Clock::time_point deadline) {
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Candidate*> owners;
    for (Candidate& candidate : candidates) {
      if (!candidate.finished) {
        waiting.push_back(pollfd{candidate.socket.get(), POLLIN, 0});
        owners.push_back(&candidate);
      }
    }
    if (waiting.empty()) {
      return;
    }
    const timespec left = timeLeft(deadline);
    const int ready = ::ppoll(waiting.data(), waiting.size(), &left, nullptr);
    if (ready == 0 || (ready < 0 && errno != EINTR)) {
      return;
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents != 0) {
        readDescription(*owners[i]);
      }
    }
  }
}

// Where a device is reached, as a selection by path names it: its socket's
// real path. The folder is resolved once for all of them; a socket that is a
// link is followed on its own.
std::string reachedAt(const std::string& path, std::optional<std::filesystem::path>& folder) {
  std::error_code error;
  const std::filesystem::path socket(path);
  if (std::filesystem::is_symlink(socket, error) || error) {
    const auto real = std::filesystem::weakly_canonical(socket, error);
    return error ? path : real.string();
  }
  if (!folder) {
    folder = std::filesystem::weakly_canonical(socket.parent_path(), error);
    if (error) {
      folder = socket.parent_path();
    }
  }
  return (*folder / socket.filename()).string();
}

}  // namespace

VirtualDeviceSource::VirtualDeviceSource(std::string directory) : directory_(std::move(directory)) {}

std::vector<std::unique_ptr<DeviceConnection>> VirtualDeviceSource::enumerate() {
  std::vector<Candidate> candidates;
  for (const std::string& path : socketPaths(directory_)) {
    if (UniqueFd socket = connectSeqpacket(path); socket.valid()) {
      candidates.push_back(Candidate{path, std::move(socket), std::nullopt, false});
    }
  }
  awaitDescriptions(candidates, Clock::now() + kDescriptionTimeout);

  std::vector<std::unique_ptr<DeviceConnection>> devices;
  std::optional<std::filesystem::path> folder;
  for (Candidate& candidate : candidates) {
    if (candidate.properties) {
      (*candidate.properties)[kx20DevicePathKey] = reachedAt(candidate.path, folder);
      devices.push_back(
          std::make_unique<VirtualConnection>(std::move(candidate.socket), std::move(*candidate.properties)));
    }
  }
  return devices;
}

}  // namespace kx20::platform

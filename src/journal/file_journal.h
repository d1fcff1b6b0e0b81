// The write journal on disk: one small text file per reader identity in the
// state directory, written durably (a temporary file, fsync, rename, fsync of
// the directory) and never followed through a symbolic link. A record this
// tool cannot read is moved aside, not trusted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "executor/mode_journal.h"

namespace kx20::journal {

class FileJournal final : public macos::ModeJournal {
 public:
  // directory: where the records live (created, mode 0700, when the first one
  // is written); none when no place could be named.
  explicit FileJournal(std::optional<std::string> directory) : directory_(std::move(directory)) {}

  std::optional<std::uint8_t> pending(const std::string& device) override;
  void record(const std::string& device, std::uint8_t mode) override;
  void forget(const std::string& device) override;

  // A record is never longer; a longer file is not one.
  static constexpr std::size_t kMaxRecord = 128;

  // The name of the reader's record in the directory.
  static std::string recordName(const std::string& device);
  // The text of a record.
  static std::string recordText(const std::string& device, std::uint8_t mode);

 private:
  std::optional<std::string> directory_;
};

}  // namespace kx20::journal

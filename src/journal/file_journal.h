// The write journal on disk: one small text file per reader identity, written
// durably (a temporary file synced to disk, renamed, and the folder synced) and never
// followed through a symbolic link. A record this tool cannot trust is moved
// aside; one this account may not read is left where it is.
//
// Records live in a folder that every run able to reach the reader shares, so
// that a write killed under one account is put back by a run under another;
// notes are readable and writable by the folder's group. Where that folder
// cannot be written, the account's own folder takes the record instead, and the
// run says so: only this account's runs will look there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "executor/mode_journal.h"

namespace kx20::journal {

struct JournalFolder {
  std::string path;
  bool makeIfMissing = false;  // with its parents, each mode 0700
};

class FileJournal final : public macos::ModeJournal {
 public:
  // shared: where records go; own: the account's folder, for when the shared
  // one cannot be written (none where there is no such fallback).
  explicit FileJournal(JournalFolder shared, std::optional<JournalFolder> own = std::nullopt)
      : shared_(std::move(shared)), own_(std::move(own)) {}

  bool anyPending() override;
  std::optional<std::uint8_t> pending(const std::string& device) override;
  void record(const std::string& device, std::uint8_t mode) override;
  void forget(const std::string& device) override;

  // A record is never longer; a longer file is not one.
  static constexpr std::size_t kMaxRecord = 128;

  // The name of the reader's record in the folder.
  static std::string recordName(const std::string& device);
  // The text of a record.
  static std::string recordText(const std::string& device, std::uint8_t mode);

 private:
  JournalFolder shared_;
  std::optional<JournalFolder> own_;
};

}  // namespace kx20::journal

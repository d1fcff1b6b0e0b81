// Where the tool keeps what outlives one run, named by the platform: the run
// driver reads no environment of its own. Both places are shared by every
// account that can reach the reader, so that the runs of a service and of a
// desktop application take turns and find each other's notes.
#pragma once

#include <optional>
#include <string>

namespace kx20::host {

// Where runs of the tool take turns at a reader: one lock file per reader,
// created when missing.
struct LockPlace {
  std::string path;
  // A line for standard error when the place is not the protected folder the
  // installation makes (any local user could tamper with this one), saying
  // how to make that folder.
  std::optional<std::string> unprotected;
};

// readerKey: what the reader's runs take turns by (its place, which every
// selection naming that reader leads to).
LockPlace runLockPlace(const std::string& readerKey);

// Where the write journal lives: the folder every run that can reach the
// reader shares (KX20_STATE_DIR when set), and the account's own folder, for
// when the shared one cannot be written.
struct JournalPlaces {
  std::string shared;
  bool makeShared = false;  // only a folder the user named is made by the tool
  std::optional<std::string> own;
};

JournalPlaces journalPlaces();

}  // namespace kx20::host

// Where the tool keeps what outlives one run, named by the platform: the run
// driver reads no environment of its own. Both places are shared by every
// account that can reach the reader, so that the runs of a service and of a
// desktop application take turns and find each other's notes.
#pragma once

#include <optional>
#include <string>

namespace kx20::host {

// Where runs of the tool take turns at a reader.
struct LockPlace {
  // A lock file of the tool's, made when missing; or the reader's own device
  // node, which exactly the accounts that may open the reader can lock.
  enum class Kind { LockFile, DeviceNode };
  std::string path;
  Kind kind = Kind::LockFile;
  // A line for standard error when the place is not as the installation makes
  // it (any local user could tamper with it, or not every user of the reader
  // may lock it), saying how to mend that.
  std::optional<std::string> unprotected;
  // Whose runs the lock keeps apart, as the line says when it cannot be had,
  // and what follows from that.
  std::string serializes = "kx20 runs";
  std::string whenNotSerialized = {};
};

// readerKey: what the reader's runs take turns by (its place, which every
// selection naming that reader leads to); devicePath: where the platform
// reaches it, when it says.
LockPlace runLockPlace(const std::string& readerKey, const std::optional<std::string>& devicePath);

// Where runs of kx20's earlier release took turns at the reader, while the
// folder of that release's locks is still there (an upgrade, until the next
// boot); none where that release took turns as this one does.
std::optional<LockPlace> earlierReleaseLockPlace(const std::string& readerKey);

// Where the write journal lives: the folder every run that can reach the
// reader shares (KX20_STATE_DIR when set), and the account's own folder, for
// when the shared one cannot be written.
struct JournalPlaces {
  std::string shared;
  bool makeShared = false;  // only a folder the user named is made by the tool
  std::optional<std::string> own;
  // How an account that may not write the shared folder joins those that may.
  std::string howToJoin;
  // The command that makes the shared folder where it is missing.
  std::string howToMake;
};

JournalPlaces journalPlaces();

}  // namespace kx20::host

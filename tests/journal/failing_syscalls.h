// The journal's system calls as the system makes them, but for those a test
// picks to fail: the call of one number, or each call by a seeded chance. It
// also watches what makes a note durable: a file is put at a note's name only
// once synced, and a folder is synced after a note was put in it.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "journal/journal_syscalls.h"

namespace kx20::journal::testing {

class FailingSyscalls final : public JournalSyscalls {
 public:
  // The call of that number (0 the first) fails with the errno given, or
  // else the one its kind fails with on a full or failing disk.
  static std::shared_ptr<FailingSyscalls> failingCall(std::size_t number, int error = 0) {
    auto syscalls = std::make_shared<FailingSyscalls>();
    syscalls->failingCall_ = number;
    syscalls->error_ = error;
    return syscalls;
  }
  // Each call fails with the chance, its errno drawn from a disk's failures.
  static std::shared_ptr<FailingSyscalls> failingAtRandom(unsigned seed, double chance) {
    auto syscalls = std::make_shared<FailingSyscalls>();
    syscalls->random_.emplace(seed);
    syscalls->chance_ = chance;
    return syscalls;
  }

  int mkdir(const std::string& path, mode_t mode) override {
    return fails("mkdir", EACCES) ? -1 : system_->mkdir(path, mode);
  }
  int open(const std::string& path, int flags) override {
    if (fails("open", EMFILE)) {
      return -1;
    }
    const int fd = system_->open(path, flags);
    forget(fd);
    if (fd >= 0 && (flags & O_DIRECTORY) != 0) {
      folderOf_[fd] = path;
    }
    return fd;
  }
  int openat(int dir, const std::string& name, int flags, mode_t mode) override {
    if (fails("openat", EIO)) {
      return -1;
    }
    const int fd = system_->openat(dir, name, flags, mode);
    forget(fd);
    if (fd >= 0) {
      nameOf_[fd] = name;
      synced_.erase(name);
    }
    return fd;
  }
  int fstat(int fd, struct stat* info) override { return fails("fstat", EIO) ? -1 : system_->fstat(fd, info); }
  int fstatat(int dir, const std::string& name, struct stat* info, int flags) override {
    return fails("fstatat", EIO) ? -1 : system_->fstatat(dir, name, info, flags);
  }
  int fchmod(int fd, mode_t mode) override { return fails("fchmod", EROFS) ? -1 : system_->fchmod(fd, mode); }
  ssize_t write(int fd, const char* bytes, std::size_t size) override {
    return fails("write", ENOSPC) ? -1 : system_->write(fd, bytes, size);
  }
  ssize_t pread(int fd, char* buffer, std::size_t size, off_t offset) override {
    return fails("pread", EIO) ? -1 : system_->pread(fd, buffer, size, offset);
  }
  bool syncToDisk(int fd) override {
    if (fails("syncToDisk", EIO) || !system_->syncToDisk(fd)) {
      return false;
    }
    if (const auto folder = folderOf_.find(fd); folder != folderOf_.end()) {
      unsyncedFolders_.erase(folder->second);
    } else if (const auto name = nameOf_.find(fd); name != nameOf_.end()) {
      synced_[name->second] = true;
    }
    return true;
  }
  int linkat(int fromDir, const std::string& from, int toDir, const std::string& to) override {
    if (fails("linkat", ENOSPC)) {
      return -1;
    }
    const int done = system_->linkat(fromDir, from, toDir, to);
    placed(done, toDir, from, to);
    return done;
  }
  int renameat(int fromDir, const std::string& from, int toDir, const std::string& to) override {
    if (fails("renameat", EIO)) {
      return -1;
    }
    const int done = system_->renameat(fromDir, from, toDir, to);
    placed(done, toDir, from, to);
    return done;
  }
  int unlinkat(int dir, const std::string& name) override {
    return fails("unlinkat", EIO) ? -1 : system_->unlinkat(dir, name);
  }
  bool eachName(const std::string& folder, const std::function<void(std::string_view)>& each) override {
    return !fails("eachName", EIO) && system_->eachName(folder, each);
  }

  // Every call made, by kind, in order.
  std::vector<std::string> calls;
  // The calls that failed, by kind and number.
  std::vector<std::string> failed;
  // Notes put in place before their text was synced.
  std::vector<std::string> undurable;

  // Whether a note was put in the folder since it was last synced.
  bool folderUnsynced(const std::string& folder) const { return unsyncedFolders_.count(folder) != 0; }

 private:
  // A descriptor the system hands out again is a new file's.
  void forget(int fd) {
    nameOf_.erase(fd);
    folderOf_.erase(fd);
  }

  bool fails(const char* kind, int error) {
    const std::size_t number = calls.size();
    calls.emplace_back(kind);
    const bool chosen = random_ ? std::bernoulli_distribution(chance_)(*random_) : number == failingCall_;
    if (!chosen) {
      return false;
    }
    failed.push_back(std::string(kind) + " #" + std::to_string(number));
    errno = error_ != 0 ? error_ : error;
    return true;
  }

  // Renames and links keep the source's text; one onto a note's name must be of a synced file.
  void placed(int done, int toDir, const std::string& from, const std::string& to) {
    if (done != 0 || !to.ends_with(".journal")) {
      return;
    }
    if (!synced_[from]) {
      undurable.push_back(to);
    }
    if (const auto folder = folderOf_.find(toDir); folder != folderOf_.end()) {
      unsyncedFolders_.insert(folder->second);
    }
  }

  std::shared_ptr<JournalSyscalls> system_ = makeSystemJournalSyscalls();
  std::optional<std::size_t> failingCall_;
  std::optional<std::mt19937> random_;
  double chance_ = 0;
  int error_ = 0;
  std::map<int, std::string> nameOf_;    // what each open file was opened as
  std::map<int, std::string> folderOf_;  // what each open folder is
  std::map<std::string, bool> synced_;   // whether the file of that name was synced since opened
  std::set<std::string> unsyncedFolders_;
};

}  // namespace kx20::journal::testing

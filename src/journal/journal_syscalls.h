// The system calls the journal makes on its folders and notes, behind an
// interface, so that every one of them can be made to fail where a test
// wants it to: a full disk, a failed sync, a folder that refuses a rename.
// Each call answers as the system's does: -1 (or false, or none) with errno set.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kx20::journal {

class JournalSyscalls {
 public:
  virtual ~JournalSyscalls() = default;
  JournalSyscalls() = default;
  JournalSyscalls(const JournalSyscalls&) = delete;
  JournalSyscalls& operator=(const JournalSyscalls&) = delete;

  virtual int mkdir(const std::string& path, mode_t mode) = 0;
  virtual int open(const std::string& path, int flags) = 0;
  virtual int openat(int dir, const std::string& name, int flags, mode_t mode) = 0;
  virtual int fstat(int fd, struct stat* info) = 0;
  virtual int fstatat(int dir, const std::string& name, struct stat* info, int flags) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual ssize_t write(int fd, const char* bytes, std::size_t size) = 0;
  virtual ssize_t pread(int fd, char* buffer, std::size_t size, off_t offset) = 0;
  // The file's (or folder's) content on the disk itself (durable_sync.h).
  virtual bool syncToDisk(int fd) = 0;
  virtual int linkat(int fromDir, const std::string& from, int toDir, const std::string& to) = 0;
  virtual int renameat(int fromDir, const std::string& from, int toDir, const std::string& to) = 0;
  virtual int unlinkat(int dir, const std::string& name) = 0;
  // Hands each name in the folder to `each` as it is read; false when the
  // folder cannot be read.
  virtual bool eachName(const std::string& folder, const std::function<void(std::string_view)>& each) = 0;
};

// The system's own calls.
std::shared_ptr<JournalSyscalls> makeSystemJournalSyscalls();

}  // namespace kx20::journal

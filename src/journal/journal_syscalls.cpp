#include "journal/journal_syscalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "journal/durable_sync.h"

namespace kx20::journal {
namespace {

class SystemJournalSyscalls final : public JournalSyscalls {
 public:
  int mkdir(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
  int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
  int openat(int dir, const std::string& name, int flags, mode_t mode) override {
    return ::openat(dir, name.c_str(), flags, mode);
  }
  int fstat(int fd, struct stat* info) override { return ::fstat(fd, info); }
  int fstatat(int dir, const std::string& name, struct stat* info, int flags) override {
    return ::fstatat(dir, name.c_str(), info, flags);
  }
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  ssize_t write(int fd, const char* bytes, std::size_t size) override { return ::write(fd, bytes, size); }
  ssize_t pread(int fd, char* buffer, std::size_t size, off_t offset) override {
    return ::pread(fd, buffer, size, offset);
  }
  bool syncToDisk(int fd) override { return journal::syncToDisk(fd); }
  int linkat(int fromDir, const std::string& from, int toDir, const std::string& to) override {
    return ::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0);
  }
  int renameat(int fromDir, const std::string& from, int toDir, const std::string& to) override {
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str());
  }
  int unlinkat(int dir, const std::string& name) override { return ::unlinkat(dir, name.c_str(), 0); }

  bool eachName(const std::string& folder, const std::function<void(std::string_view)>& each) override {
    DIR* const dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
      each(entry->d_name);
    }
    ::closedir(dir);
    return true;
  }
};

}  // namespace

std::shared_ptr<JournalSyscalls> makeSystemJournalSyscalls() { return std::make_shared<SystemJournalSyscalls>(); }

}  // namespace kx20::journal

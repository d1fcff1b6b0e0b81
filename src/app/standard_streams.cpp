#include "app/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace kx20::app {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// open() takes the lowest free number, which is fd itself when it is closed.
void fillWithNull(int fd) {
  if (!isOpen(fd)) {
    open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace

bool claimStandardStreams() {
  const bool outputOpen = isOpen(STDOUT_FILENO);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    fillWithNull(fd);
  }
  std::signal(SIGPIPE, SIG_IGN);
  return outputOpen;
}

}  // namespace kx20::app

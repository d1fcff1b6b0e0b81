// Stands in for a run of kx20 where a test needs one that holds a lock: it
// carries the tool's mark, as every build of the tool does, locks the file
// given (made when missing), says "locked", and holds the lock until its
// input ends. Any name it is started under is its command name.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::puts("locked");
  std::fflush(stdout);
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

// What a process is doing, as Linux's /proc shows it: for tests that must act
// once a child has reached a point of its run (its handlers installed, a wait
// begun, a file opened), whatever the machine's load.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kx20::testsupport {

// Whether the process has a handler installed for each of the signals.
bool catchesSignals(pid_t pid, const std::vector<int>& signals);

// Whether the process is blocked in poll (or ppoll).
bool blockedInPoll(pid_t pid);

// Whether the process stands still by a stop signal (SIGSTOP, say).
bool isStopped(pid_t pid);

// How many of the process's descriptors are open on the file at the path.
std::size_t descriptorsOpenOn(pid_t pid, const std::string& path);

// The descriptor the process's next open would get: once that is its limit, its table is full.
int lowestFreeDescriptor(pid_t pid);

}  // namespace kx20::testsupport

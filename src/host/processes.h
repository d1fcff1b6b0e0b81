// Other processes, as far as the platform lets this one see them: whether one
// is a run of this tool, and a stamp that tells a process apart from every
// other that had, or will have, its pid.
#pragma once

#include <optional>
#include <string>

namespace kx20::host {

enum class Kinship {
  ThisTool,        // its executable is a build of kx20, whatever it is named
  AnotherProgram,  // it is not
  CannotTell,      // this account may not look (another account's process), or the platform does not say
};

Kinship kinshipOf(long pid);

// This process's stamp, "PID@START" (START: when it started, and on which
// boot, in the platform's terms); none where the platform cannot tell.
std::optional<std::string> ownStamp();

enum class StampState {
  Running,     // the process of the stamp runs still, and is a run of this tool, or cannot be told from one
  Ended,       // it has ended, or the process of that pid now is another, or no run of this tool
  CannotTell,  // a process of that pid runs, but this account may not see which
};

// Of a stamp ownStamp() made in some run; a stamp of another form has ended.
StampState stateOf(const std::string& stamp);

}  // namespace kx20::host

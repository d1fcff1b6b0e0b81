// Which answers may still be on their way. A reader answers its commands in
// order, so after an exchange of command X went unanswered, its late answer
// can still arrive and would be taken for the answer of the next exchange of
// X. An answer to any other command came after every earlier answer, so it
// settles all of them.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

namespace kx20 {

class LateReplies {
 public:
  // An exchange of the command ended without its answer: it timed out, was
  // abandoned, or its sending failed part way.
  void unanswered(std::uint8_t command);
  // An exchange of the command was answered. True when that answer may be the
  // late one of an earlier exchange of the same command.
  bool answered(std::uint8_t command);
  // Whether any exchange of the command has gone unanswered so far.
  bool everUnanswered(std::uint8_t command) const { return everUnanswered_[command]; }

 private:
  // Per command, how many late answers may still come. An answer that may be
  // one of them leaves the count as it is: if it was, the one just awaited is
  // now the late one.
  std::array<unsigned, 256> outstanding_{};
  std::bitset<256> everUnanswered_;
};

}  // namespace kx20

// Standard input as the request is read from it: a host may keep it open as
// long as it likes before it writes the line, so the wait for input must end
// at a stop signal, which a plain read would restart and wait on.
#pragma once

#include <array>
#include <streambuf>

namespace kx20::app {

class RequestInput : public std::streambuf {
 protected:
  // End of input at a stop signal (the run then stops), as at end of file.
  int_type underflow() override;

 private:
  std::array<char, 1024> buffer_{};
};

}  // namespace kx20::app

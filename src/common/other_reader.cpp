#include "common/other_reader.h"

#include <algorithm>
#include <cctype>

#include "common/hex_text.h"

namespace kx20 {

std::string otherReaderReason(const char* member, const std::string& named, const std::string& identified) {
  std::string reason = std::string("kx20: another reader answered: \"") + member + "\" is \"" + named +
                       "\", but the reader that answered reports the identity " + identified;
  if (named.size() == identified.size() && isUpperHexText(named)) {
    return reason;
  }
  reason += "; identities are " + std::to_string(identified.size()) +
            " upper-case hexadecimal characters, as identify reports them";
  std::string upper = named;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  if (upper == identified) {
    reason += " (in upper case this one names the reader that answered)";
  }
  return reason;
}

}  // namespace kx20

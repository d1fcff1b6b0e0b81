/*
 * Builds the line for a reader mismatch, choosing one of three wordings by how the named text
 * compares with the reported identity: it has an identity's form, it matches once upper-cased, or
 * neither.
 */
#include "common/other_reader.h"

#include <algorithm>
#include <cctype>

#include "common/action.h"
#include "common/formatted.h"
#include "common/hex_text.h"

namespace kx20 {

std::string otherReaderReason(const char* member, const std::string& named, const std::string& identified) {
  // The reported identity sets the expected length; a name of that length in upper-case
  // hexadecimal could be a real identity, so no hint about the form is given.
  if (named.size() == identified.size() && isUpperHexText(named)) {
    return formatted(
        "kx20: another reader answered: \"%s\" is \"%s\", but the reader that answered reports the "
        "identity %s",
        member, named.c_str(), identified.c_str());
  }
  std::string upper = named;
  // toupper is defined only for unsigned char values and EOF, so a char that may be negative is
  // converted first.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  // Names in the right form have returned already, so a match here means letter case was the only
  // difference.
  if (upper == identified) {
    return formatted(
        "kx20: another reader answered: \"%s\" is \"%s\", but the reader that answered reports the "
        "identity %s; identities are %zu upper-case hexadecimal characters, as %s reports them (in upper "
        "case this one names the reader that answered)",
        member, named.c_str(), identified.c_str(), identified.size(), actionName(Action::Identify));
  }
  return formatted(
      "kx20: another reader answered: \"%s\" is \"%s\", but the reader that answered reports the "
      "identity %s; identities are %zu upper-case hexadecimal characters, as %s reports them",
      member, named.c_str(), identified.c_str(), identified.size(), actionName(Action::Identify));
}

}  // namespace kx20

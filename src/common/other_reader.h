// What a run says when the reader that answered is not the one a request
// names: both identities, and, where the request's text could never be one,
// the form an identity has, since that is then what to change.
#pragma once

#include <string>

namespace kx20 {

// One line for standard error; member: the request's member that names the
// reader ("device"); identified: the identity the reader reported.
std::string otherReaderReason(const char* member, const std::string& named, const std::string& identified);

}  // namespace kx20

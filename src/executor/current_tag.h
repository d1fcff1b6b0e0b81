// The EPC of the tag in the field now, never taken from a late answer. After a
// fast read went unanswered, the next read's answer may be that earlier read's
// late one, from before a tag was swapped. An Identify answered in between
// came after every earlier answer, so a read after it is the reader's answer
// to that read.
#pragma once

#include <string>

#include "common/error_code.h"
#include "executor/identify.h"
#include "executor/read_tag.h"

namespace kx20::macos {

inline constexpr int kReadsAfterIdentify = 2;

// device: the identity the reader gave at the start of the run; an Identify
// that answers with another raises otherReaderCode.
template <typename ReaderT>
std::string readCurrentTag(ReaderT& reader, const std::string& device, ErrorCode otherReaderCode) {
  std::string epc = readTag(reader);
  for (int reread = 0; reader.lastReplyMayBeLate(); ++reread) {
    if (reread == kReadsAfterIdentify) {
      fail(ErrorCode::ReadTimeout);
    }
    if (identify(reader) != device) {
      fail(otherReaderCode);
    }
    epc = readTag(reader);
  }
  return epc;
}

}  // namespace kx20::macos

// The ELF note by which other runs know this program for a run of kx20
// (common/tool_mark.h). Linked into the tool alone.
#include <cstddef>
#include <cstdint>

#include "common/tool_mark.h"

namespace {

struct ToolMark {
  std::uint32_t nameSize;
  std::uint32_t descriptionSize;
  std::uint32_t type;
  char name[8];  // the name and its NUL, padded to four bytes
};

static_assert(kx20::kToolMarkName.size() + 1 <= sizeof(ToolMark::name));

constexpr ToolMark mark() {
  ToolMark made{static_cast<std::uint32_t>(kx20::kToolMarkName.size() + 1), 0, kx20::kToolMarkType, {}};
  for (std::size_t i = 0; i < kx20::kToolMarkName.size(); ++i) {
    made.name[i] = kx20::kToolMarkName[i];
  }
  return made;
}

// A section named .note.* is an ELF note, which the linker loads in a PT_NOTE segment.
[[gnu::used, gnu::section(".note.kx20.tool")]] alignas(4) const ToolMark kMark = mark();

}  // namespace

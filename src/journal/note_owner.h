// Whose a note is: a killed write's note belongs to the reader it was about,
// which may since have been moved to another port (or been given another
// device node), while another reader of the same identity may sit where it
// was. A run acts on a note only when it can be sure that its reader is that
// one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/reader_whereabouts.h"
#include "journal/note_format.h"

namespace kx20::journal {

struct Ownership {
  enum class Owner {
    ThisReader,
    AnotherReader,  // why says whose, where it is worth saying
    Unsure,         // why says what keeps the run from telling
  };
  Owner owner = Owner::Unsure;
  std::string why;
};

// Every reader attached now, this run's own among them.
using AttachedReaders = std::function<std::vector<ReaderWhereabouts>()>;

// Whose is the note of that name, of this reader's identity? A note that
// names a serial number is its reader's wherever it is attached; one without
// is the reader's at its place, and elsewhere this reader's only when no
// reader is attached at that place and no other reader is attached at all.
// The attached readers are asked only for a note of another place.
Ownership ownerOf(const NoteName& name, const ReaderWhereabouts& thisReader, const AttachedReaders& attached);

}  // namespace kx20::journal

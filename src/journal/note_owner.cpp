#include "journal/note_owner.h"

#include <algorithm>

namespace kx20::journal {
namespace {

using Owner = Ownership::Owner;

bool hasSerialOfName(const ReaderWhereabouts& reader, const std::string& serialOfName) {
  return reader.serialNumber && serialInName(*reader.serialNumber) == serialOfName;
}

// A note that names a serial number: the reader with that serial, wherever it is.
Ownership bySerial(const NoteName& name, const ReaderWhereabouts& thisReader, bool atThisPlace,
                   const AttachedReaders& attached) {
  if (!hasSerialOfName(thisReader, *name.serial)) {
    return {Owner::AnotherReader, atThisPlace ? "it is the note of the reader with serial " + *name.serial +
                                                    ", which takes it back wherever it is attached"
                                              : ""};
  }
  if (atThisPlace) {
    return {Owner::ThisReader, ""};
  }
  const auto readers = attached();
  const auto alike = std::count_if(readers.begin(), readers.end(), [&name](const ReaderWhereabouts& reader) {
    return hasSerialOfName(reader, *name.serial);
  });
  if (alike > 1) {
    return {Owner::Unsure, std::to_string(alike) + " attached readers have serial " + *name.serial};
  }
  return {Owner::ThisReader, ""};
}

// A note without a serial number of another place: this reader's only when
// no reader could be the one it was about but this one.
Ownership byPlace(const NoteName& name, const ReaderWhereabouts& thisReader, const AttachedReaders& attached) {
  const auto readers = attached();
  if (std::any_of(readers.begin(), readers.end(),
                  [&name](const ReaderWhereabouts& reader) { return placeInName(reader.place) == name.place; })) {
    return {Owner::Unsure, "a reader is attached at that place, and it may be the one the note is about"};
  }
  const auto others = std::count_if(readers.begin(), readers.end(), [&thisReader](const ReaderWhereabouts& reader) {
    return reader.place != thisReader.place;
  });
  if (others > 0) {
    return {Owner::Unsure, std::to_string(others + 1) +
                               " readers are attached, and without a serial number a note cannot tell which of them "
                               "was there"};
  }
  return {Owner::ThisReader, ""};
}

}  // namespace

Ownership ownerOf(const NoteName& name, const ReaderWhereabouts& thisReader, const AttachedReaders& attached) {
  if (name.earlierRelease) {
    return {Owner::ThisReader, ""};  // the earlier release noted the identity alone
  }
  const bool atThisPlace = name.place == placeInName(thisReader.place);
  if (name.serial) {
    return bySerial(name, thisReader, atThisPlace, attached);
  }
  return atThisPlace ? Ownership{Owner::ThisReader, ""} : byPlace(name, thisReader, attached);
}

}  // namespace kx20::journal

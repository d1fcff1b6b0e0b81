// What the platforms' places are made of: the environment, read in one place,
// and the places each platform names when the user has named none.
#pragma once

#include <optional>
#include <string>

#include "host/places.h"

namespace kx20::host {

// The variable's value; none when it is unset or empty.
std::optional<std::string> environmentValue(const char* name);

// The name of a reader's lock file in the folder of locks.
std::string lockFileName(const std::string& readerKey);

// The journal's places on this platform when KX20_STATE_DIR names none.
JournalPlaces platformJournalPlaces();

// Whether a device path can name a reader: Linux reaches each one through a
// node (or a simulator's socket); a Mac's HID devices have no path.
bool devicePathsNameReaders();

}  // namespace kx20::host

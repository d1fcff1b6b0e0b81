// The one line a run writes on standard output: the success line or the error line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "executor/request.h"

namespace kx20::app {

// The text as a JSON string, quotes included; the error codes, reader
// identities and EPCs come out unchanged.
std::string jsonString(std::string_view text);

// The power suffix of the success line: a level, or the note that it could not be read.
std::string powerMember(int level);
std::string powerErrorMember();

// Both lines end with one newline.
std::string successLine(const macos::Result& result, const std::string& powerSuffix);
std::string errorLine(std::string_view message, bool uncertain);

// Writes and flushes the line; false when the stream did not take it. Plain
// stdio, so that no C++ stream needs setting up before a run's first report.
bool writeLine(std::FILE* out, const std::string& line);

}  // namespace kx20::app

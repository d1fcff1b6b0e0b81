#include "app/report.h"

#include <cstdio>

#include "common/error_code.h"
#include "host/platform_name.h"

namespace kx20::app {

namespace {

const char* shortEscape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return nullptr;
  }
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    if (const char* escape = shortEscape(c)) {
      json += escape;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[7];
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      json += code;
    } else {
      json += c;
    }
  }
  json += '"';
  return json;
}

std::string powerMember(int level) { return ",\"power\":" + std::to_string(level); }

std::string powerErrorMember() { return ",\"powerError\":" + jsonString(errorName(ErrorCode::PowerReadFailed)); }

std::string successLine(const macos::Result& result, const std::string& powerSuffix) {
  return std::string("{\"ok\":true,\"platform\":\"") + host::platformName() + "\",\"device\":\"" + result.device +
         "\",\"epc\":\"" + result.epc + "\",\"readOnly\":false,\"powerControl\":true" + powerSuffix + "}\n";
}

std::string errorLine(std::string_view message, bool uncertain) {
  return "{\"ok\":false,\"error\":" + jsonString(message) + ",\"uncertain\":" + (uncertain ? "true" : "false") + "}\n";
}

bool writeLine(std::FILE* out, const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
}

}  // namespace kx20::app

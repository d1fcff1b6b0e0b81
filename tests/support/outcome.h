// What a call under test ended in, as one value to compare and print: it
// returned (and what, when it returned a number or a text), it raised one of
// the tool's failures (Interrupted is ErrorCode::Interrupted), or it raised
// something else, kept by its message.
//   EXPECT_EQ(outcomeOf([&] { return readPower(query); }), returned(20));
//   EXPECT_EQ(outcomeOf([&] { validateWriteFields(request); }), ErrorCode::InvalidEpc);
#pragma once

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error_code.h"
#include "support/error_code_printing.h"
#include "transport/interruption.h"

namespace kx20::testsupport {

class Outcome {
 public:
  // A failure of the tool with the code. Implicit, so that a table's row or an
  // expectation names the code alone.
  Outcome(ErrorCode code) : ended_(code) {}

  bool operator==(const Outcome&) const = default;

  friend void PrintTo(const Outcome& outcome, std::ostream* os) {
    if (const auto* returned = std::get_if<Returned>(&outcome.ended_)) {
      *os << "returned" << (returned->value ? " \"" + *returned->value + "\"" : "");
    } else if (const auto* code = std::get_if<ErrorCode>(&outcome.ended_)) {
      *os << "raised ";
      PrintTo(*code, os);
    } else {
      *os << "raised something else: " << std::get<RaisedOther>(outcome.ended_).message;
    }
  }

 private:
  struct Returned {
    std::optional<std::string> value;  // none: nothing of it is compared
    bool operator==(const Returned&) const = default;
  };
  struct RaisedOther {
    std::string message;
    bool operator==(const RaisedOther&) const = default;
  };

  explicit Outcome(std::variant<Returned, ErrorCode, RaisedOther> ended) : ended_(std::move(ended)) {}

  friend Outcome returned();
  friend Outcome returned(std::string value);
  friend Outcome raisedOther(std::string message);

  std::variant<Returned, ErrorCode, RaisedOther> ended_;
};

template <typename T>
concept Arithmetic = std::is_arithmetic_v<T>;

// The call returned; what it returned, if anything, is not compared.
inline Outcome returned() { return Outcome(Outcome::Returned{std::nullopt}); }
// The call returned this text.
inline Outcome returned(std::string value) { return Outcome(Outcome::Returned{std::move(value)}); }
// The call returned this number.
template <Arithmetic Number>
Outcome returned(Number value) {
  return returned(std::to_string(value));
}
// The call raised an exception that is none of the tool's failures, with this message.
inline Outcome raisedOther(std::string message) { return Outcome(Outcome::RaisedOther{std::move(message)}); }

// Runs the call. What it returned is kept when it is a number or a text.
template <typename Call>
Outcome outcomeOf(Call&& call) {
  using Value = decltype(call());
  try {
    if constexpr (Arithmetic<Value> || std::is_convertible_v<Value, std::string>) {
      return returned(call());
    } else {
      call();
      return returned();
    }
  } catch (const Interrupted&) {
    return ErrorCode::Interrupted;
  } catch (const std::exception& error) {
    const std::optional<ErrorCode> code = errorCodeOf(error);
    return code ? Outcome(*code) : raisedOther(error.what());
  }
}

}  // namespace kx20::testsupport

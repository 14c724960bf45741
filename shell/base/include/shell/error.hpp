// One error channel for the shell: every fallible operation answers a Result.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace shell {

// A failure with the one human-readable text a page or a log will see.
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

// The text of a thrown failure (`error`, not null): a std::exception's own, else `otherwise`.
std::string failure_text(std::exception_ptr error, std::string_view otherwise);

// Prints `message` on standard error and ends the process with `status`.
// Used for the few errors the shell cannot recover from.
[[noreturn]] void fatal(std::string_view message, int status = 101);

}  // namespace shell

// What can fail: a value, or a plain text saying why there is none. The one shape of every
// fallible call of the program's commands, and of the answer the pages get.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qs {

// A failure on its way to a result of any type.
struct Failure {
  std::string error;
};
inline Failure fail(std::string error) { return {std::move(error)}; }

// Result<> for a call that gives nothing back but may fail.
template <class T = std::monostate>
struct Result {
  bool ok = true;
  T value{};
  std::string error;

  Result() = default;
  Result(T v) : value(std::move(v)) {}
  Result(Failure failure) : ok(false), error(std::move(failure.error)) {}
  static Result success(T v = T{}) { return Result(std::move(v)); }
  static Result failure(std::string e) { return Result(Failure{std::move(e)}); }
};

}  // namespace qs

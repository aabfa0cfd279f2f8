// A result's failure as a value to compare: its text, or nothing when it succeeded.
#pragma once

#include <optional>
#include <string>

#include "result.hpp"

namespace qs {

template <class T>
std::optional<std::string> problem(const Result<T>& result) {
  if (result.ok) return std::nullopt;
  return result.error;
}

}  // namespace qs

/*
 * Hands out the contract's provider table whole, or a pointer into it for an exact id match.
 */
#include "providers.hpp"

#include <algorithm>

namespace qs {

std::span<const ProviderRow> provider_rows() { return kProviderRows; }

const ProviderRow* find_provider(std::string_view id) {
  const auto row = std::ranges::find(kProviderRows, id, &ProviderRow::id);
  return row == std::end(kProviderRows) ? nullptr : row;
}

}  // namespace qs

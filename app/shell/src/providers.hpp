// The providers the shell knows by name: the tray menu's pop-out items and the
// desktop application that `open_provider_app` opens. Their rows are contract.json's.
#pragma once

#include <span>
#include <string_view>

#include "contract.hpp"

namespace qs {

std::span<const ProviderRow> provider_rows();

// The row of `id`, or null for an id outside the table.
const ProviderRow* find_provider(std::string_view id);

}  // namespace qs

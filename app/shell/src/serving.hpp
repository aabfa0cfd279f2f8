// Answers requests of the application's URL scheme from the embedded asset set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "assets.hpp"
#include "platform/shell.hpp"

namespace qs {

// The policy of documents: the configured one plus script-src with 'self' and the script hashes.
std::string document_policy(std::string_view configured, const AssetTable& assets);

// Nothing when even the dashboard document is missing.
std::optional<SchemeResponse> serve_path(const AssetTable& assets, std::string_view path, std::string_view policy);

}  // namespace qs

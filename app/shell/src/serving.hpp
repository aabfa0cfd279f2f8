// Answers requests of the application's URL scheme from the embedded asset set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets.hpp"

namespace qs {

struct SchemeResponse {
  std::string media_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The policy of documents: the configured one plus script-src with 'self' and the script hashes.
std::string document_policy(std::string_view configured, const AssetTable& assets);

// Nothing when even the dashboard document is missing.
std::optional<SchemeResponse> serve_path(const AssetTable& assets, std::string_view path, std::string_view policy);

}  // namespace qs

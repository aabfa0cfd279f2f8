#include "serving.hpp"


namespace qs {

namespace {

constexpr std::string_view kDashboardDocument = "/index.html";

// Longer requests are treated as missing; no asset path comes close.
constexpr std::size_t kMaxPathLength = 2048;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nothing for a path that can never name an asset: a bad escape, a NUL, a ".."
// segment. Such requests get the dashboard document through the fallback.
std::optional<std::string> decode_path(std::string_view raw) {
  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      const int high = hex_value(raw[i + 1]);
      const int low = hex_value(raw[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    decoded.push_back(c);
  }
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (decoded.empty()) return std::string(kDashboardDocument);
  if (decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  return decoded;
}

const Asset* resolve(const AssetTable& assets, std::string_view request) {
  // The scheme handler passes the URI path alone; a query or fragment never names a file.
  request = request.substr(0, request.find_first_of("?#"));
  if (request.size() <= kMaxPathLength) {
    if (request.ends_with('/')) request.remove_suffix(1);
    if (const auto path = decode_path(request)) {
      for (const std::string& candidate : {*path, *path + ".html", *path + "/index.html"}) {
        if (const Asset* asset = assets.find(candidate)) return asset;
      }
    }
  }
  return assets.find(kDashboardDocument);
}

}  // namespace

std::string document_policy(std::string_view configured, const AssetTable& assets) {
  std::string policy(configured);
  policy += "; script-src 'self'";
  for (std::string_view source : assets.script_sources()) {
    policy += ' ';
    policy += source;
  }
  return policy;
}

std::optional<SchemeResponse> serve_path(const AssetTable& assets, std::string_view path, std::string_view policy) {
  const Asset* asset = resolve(assets, path);
  if (asset == nullptr) return std::nullopt;
  auto body = decompress(*asset);
  if (!body) return std::nullopt;
  SchemeResponse response{.media_type = media_type(asset->path, *body), .body = std::move(*body), .headers = {}};
  if (response.media_type == "text/html") response.headers.emplace_back("Content-Security-Policy", std::string(policy));
  return response;
}

}  // namespace qs

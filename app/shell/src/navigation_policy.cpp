/*
 * Sorts a requested address by prefix tests, the first match deciding: own origin, automation
 * pages, web links, then refusal.
 */
#include "navigation_policy.hpp"

namespace qs {

namespace {

bool within(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos);
}

bool loopback_page(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!uri.starts_with(scheme)) continue;
    const std::string_view rest = uri.substr(scheme.size());
    const std::string_view host = rest.substr(0, rest.find_first_of(":/?#"));
    return host == "127.0.0.1" || host == "localhost";
  }
  return false;
}

}  // namespace

Navigation navigation_for(std::string_view uri, std::string_view origin, bool automation) {
  if (within(uri, origin)) return Navigation::Allow;
  // Tested before the web links, or loopback pages would open in the browser.
  if (automation && (loopback_page(uri) || uri == "about:blank")) return Navigation::Allow;
  if (uri.starts_with("https://") || uri.starts_with("http://")) return Navigation::OpenInBrowser;
  return Navigation::Refuse;
}

}  // namespace qs

// Where a document in an application window may go.
#pragma once

#include <string_view>

#include "platform/shell.hpp"

namespace qs {

// Within the application's own origin: allowed. Web links (http, https) open in the
// desktop's browser instead. Under automation the driver also loads pages of the
// loopback interface and about:blank. Everything else is refused.
Navigation navigation_for(std::string_view uri, std::string_view origin, bool automation);

}  // namespace qs

// The private URL scheme of the GTK backend: WebKit's requests answered by the
// program's scheme hook.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/shell.hpp"

namespace qs::gtk {

using SchemeHook = decltype(Hooks::serve_scheme);

// Registers `scheme` on `context` as secure and CORS-enabled, answered by `serve`,
// which must outlive the context.
void register_scheme(WebKitWebContext* context, const std::string& scheme, const SchemeHook& serve);

}  // namespace qs::gtk

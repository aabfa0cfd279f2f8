/*
 * Serves WebKit's requests for the private scheme from the program's hook. Registration hands
 * WebKit the hook's address as user data; a request then arrives in the callback, which either
 * wraps the hook's document in a stream with its headers or finishes with a not-found error. The
 * request is finished either way before the callback returns.
 */
#include "platform/gtk/scheme_handler.hpp"

#include <libsoup/soup.h>

namespace qs::gtk {

namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such document");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer serve_hook) {
  const auto& serve = *static_cast<const SchemeHook*>(serve_hook);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Calling an empty std::function would throw, so an unset hook counts as no document.
  auto response = serve ? serve(path ? path : "") : std::nullopt;
  if (!response) return finish_not_found(request);

  // The body moves to the heap so the bytes can point into it without a copy. The string is
  // deleted when the last reference to the bytes goes, which may be after this function has
  // returned.
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(answer, response->media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_scheme(WebKitWebContext* context, const std::string& scheme, const SchemeHook& serve) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                         const_cast<SchemeHook*>(&serve), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qs::gtk

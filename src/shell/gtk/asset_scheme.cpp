/*
 * Serves the application's own scheme from the asset table: WebKit calls serve_request for each
 * kivora URI, which checks the host, asks assets::serve for the body, type and policy, and answers
 * with a 200 response or an error. The AssetSource is given as a pointer and is never copied, so
 * it must outlive the context.
 */
#include "shell/gtk/asset_scheme.h"

#include <memory>
#include <string>

#include "assets/serve.h"
#include "shell/leaving.h"

namespace kivora::shell::gtk {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& source = *static_cast<const AssetSource*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Still percent-encoded and without query or fragment.
  const std::optional<std::string> path = origin_path(uri != nullptr ? uri : "", app_origin);
  if (!path) {
    finish_with_error(request, "unknown host");
    return;
  }
  Result<assets::Response> served = assets::serve(*source.table, *path, source.policy);
  if (!served) {
    finish_with_error(request, served.error());
    return;
  }

  // The body moves to the heap and GBytes owns it, so the bytes stay valid until WebKit has read
  // the stream. The data pointer and size are taken before release so they do not depend on the
  // order in which arguments are evaluated.
  auto body = std::make_unique<std::string>(std::move(served->body));
  const gsize size = body->size();
  const char* bytes_data = body->data();
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_data, size, [](gpointer owned) { delete static_cast<std::string*>(owned); },
      body.release());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string content_type(served->content_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Written as headers too, so that the page's own requests can read them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (served->content_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit holds its own references to the response and stream by now, so this function drops its
  // references.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetSource& source) {
  // const_cast only to fit gpointer, since serve_request only reads the source; a null destroy
  // function leaves ownership with the caller.
  webkit_web_context_register_uri_scheme(context, app_scheme, serve_request,
                                         const_cast<AssetSource*>(&source), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context, like the https origin a page normally has, so web APIs behave as usual.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
}

}  // namespace kivora::shell::gtk

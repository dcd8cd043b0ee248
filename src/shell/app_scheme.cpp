// The page's own scheme: every request for tavrelo://localhost/... is
// answered from the compiled-in asset table, with the page's security policy.

#include <libsoup/soup.h>

#include <vector>

#include "helper/glib/handles.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_server.hpp"
#include "shell/shell_parts.hpp"

namespace tavrelo::shell {

namespace {

// `data` is the context, which lives as long as the process.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = *static_cast<const AppContext*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    // The flag keeps percent escapes in the path, because asset_key_of decodes them itself.
    // Decoding here as well would decode twice: "%2541" would end as "A" instead of "%41".
    const helper::glib::Uri parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed || g_strcmp0(g_uri_get_host(parsed.get()), std::string(kAppHost).c_str()) != 0) {
        const helper::glib::Error e(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", uri));
        webkit_uri_scheme_request_finish_error(request, e.get());
        return;
    }
    // Only the path takes part in the lookup, so a query or fragment in the address changes
    // nothing. Either `response` is set or `error` says why not.
    ServeResult served = serve_asset(*context.assets, g_uri_get_path(parsed.get()), &context.csp);
    if (!served.response) {
        const helper::glib::Error e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error.c_str()));
        webkit_uri_scheme_request_finish_error(request, e.get());
        return;
    }
    AssetResponse& r = *served.response;
    // The body moves to the heap so that GBytes can expose its buffer without a copy. The free
    // function receives the vector, not the buffer, and runs when the last reference goes; the
    // stream holds one, so the bytes outlive this function.
    auto* body = new std::vector<unsigned char>(std::move(r.body));
    const helper::glib::Bytes bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, body));
    const helper::glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const helper::glib::Object<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    // Set only for pages that respond() completed with a policy; its nonces match the numbers
    // written into this very body, so header and body must go out together.
    if (r.csp) soup_message_headers_append(headers, "Content-Security-Policy", r.csp->c_str());
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context) {
    const std::string scheme(kAppScheme);
    // WebKit keeps the bare pointer and gets no destroy function, so `context` must outlive the
    // web context. The cast only fits gpointer; the handler reads it as const again.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &on_app_scheme,
                                           const_cast<AppContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tavrelo::shell

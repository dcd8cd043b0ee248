/*
 * Answers the page's requests for files on disk. Each request is checked in order for URI form,
 * host and file scope, and is finished exactly once: by refuse, by the error from opening the
 * file, or by a response that streams it. No state is kept between requests. The scheme is
 * registered on the web context before the view is made, so it is known when the page loads.
 */
#include "shell/shell_parts.hpp"

#include <libsoup/soup.h>

#include "helper/files/app_dirs.hpp"
#include "helper/glib/handles.hpp"
#include "helper/log/log.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_scope.hpp"
#include "shell/asset_server.hpp"

namespace tavrelo::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";

void refuse(WebKitURISchemeRequest* request, const char* uri) {
    LOG_WARN(kTarget, "fichier refusé : {}", uri ? uri : "(null)");
    const helper::glib::Error e(
        g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "asset not allowed: %s", uri ? uri : ""));
    webkit_uri_scheme_request_finish_error(request, e.get());
}

void on_file_scheme(WebKitURISchemeRequest* request, gpointer) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path;
    {
        // The parsed URI lives only in this block, so the path is copied out. The ENCODED flag
        // keeps the escapes: resolve_scoped_file receives "%20" as three characters, not a space.
        const helper::glib::Uri parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
        if (!parsed) return refuse(request, uri);
        // g_strcmp0 accepts null, so a URI without a host is refused like one with another host.
        if (g_strcmp0(g_uri_get_host(parsed.get()), std::string(kAppHost).c_str()) != 0) return refuse(request, uri);
        path = g_uri_get_path(parsed.get());
    }

    // The covers and portraits live in the data folder: only a file outside
    // it costs the look-up of the libraries' folders.
    std::optional<std::filesystem::path> file = resolve_scoped_file(path, {helper::files::app_data_dir()});
    if (!file) file = resolve_scoped_file(path, default_file_scope());
    if (!file) return refuse(request, uri);
    helper::glib::Error error;
    const helper::glib::Object<GFileInputStream> stream(
        g_file_read(helper::glib::Object<GFile>(g_file_new_for_path(file->c_str())).get(), nullptr, error.out()));
    // A file that resolved but cannot be opened, for instance because its permissions forbid it,
    // is reported with GIO's own error instead of a refusal.
    if (!stream) {
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // WebKit reads -1 as an unknown length, so a failed size query still lets the file be served.
    goffset size = -1;
    if (const helper::glib::Object<GFileInfo> info{
            g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)})
        size = g_file_info_get_size(info.get());
    const helper::glib::Object<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), size));
    std::string type(content_type_of(file->string()));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The page draws covers into canvases to read their colours; that needs
    // the file to be shared with the page's own origin, and with it alone.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    const std::string origin = std::string(kAppScheme) + "://" + std::string(kAppHost);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_file_scheme(WebKitWebContext* context) {
    const std::string scheme(kFileScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_file_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // The page's origin has another scheme, so its canvas reads are cross-origin: WebKit must
    // allow CORS requests to this scheme as well as find the allow-origin header on the response.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tavrelo::shell

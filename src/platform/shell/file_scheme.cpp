/*
 * Serves local files to the page under `kFileScheme`. Registration on a web context routes the
 * scheme's requests to `on_file_scheme`, which checks the host, resolves the path within the
 * allowed folders, opens the file as a stream and hands it to WebKit with its type and headers.
 * Each request ends in exactly one finish call: a refusal, the error from opening, or the
 * response.
 */
#include "platform/shell/shell_parts.hpp"

#include <libsoup/soup.h>

#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/asset_scope.hpp"
#include "platform/shell/asset_server.hpp"

namespace tavrelo::platform::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::platform::shell";

// The page gets a permission error naming the URI it asked for. The error stays ours after the
// finish call, so it is freed here.
void refuse(WebKitURISchemeRequest* request, const char* uri) {
    LOG_WARN(kTarget, "fichier refusé : {}", uri ? uri : "(null)");
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "asset not allowed: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
}

void on_file_scheme(WebKitURISchemeRequest* request, gpointer) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    // `G_URI_FLAGS_ENCODED` leaves percent escapes in place, because `resolve_scoped_file` does
    // the decoding. Decoding here as well would turn `%2525` into `%` instead of `%25`.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) return refuse(request, uri);
    bool our_host = g_strcmp0(g_uri_get_host(parsed), std::string(kAppHost).c_str()) == 0;
    // Copied, because the path belongs to `parsed`, which is released next.
    std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    if (!our_host) return refuse(request, uri);

    // The covers and portraits live in the data folder: only a file outside
    // it costs the look-up of the libraries' folders.
    std::optional<std::filesystem::path> file = resolve_scoped_file(path, {helper::files::app_data_dir()});
    if (!file) file = resolve_scoped_file(path, default_file_scope());
    if (!file) return refuse(request, uri);
    GFile* gfile = g_file_new_for_path(file->c_str());
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(gfile, nullptr, &error);
    // -1 tells WebKit that the length is unknown; it stays so when the size query fails.
    goffset size = -1;
    if (stream) {
        if (GFileInfo* info = g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)) {
            size = g_file_info_get_size(info);
            g_object_unref(info);
        }
    }
    g_object_unref(gfile);
    if (!stream) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), size);
    std::string type(content_type_of(file->string()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The page draws covers into canvases to read their colours; that needs
    // the file to be shared with the page's own origin, and with it alone.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    const std::string origin = std::string(kAppScheme) + "://" + std::string(kAppHost);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    // The response takes ownership of `headers`, which is why they are not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request and the response hold their own references by now; these two calls drop only
    // ours.
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_file_scheme(WebKitWebContext* context) {
    const std::string scheme(kFileScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_file_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marked secure, the scheme is not blocked as mixed content; marked CORS-enabled, it can be
    // requested from the page's origin, which the header set on the response then admits.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tavrelo::platform::shell

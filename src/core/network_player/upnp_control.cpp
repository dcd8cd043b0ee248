/*
 * Posts SOAP actions to UPnP control URLs and reads what comes back. A call checks its URL and
 * names first, builds the envelope, posts it through a size-limited copy of the caller's client,
 * decodes the reply to UTF-8, and ends with either a body or an error text. The remaining
 * functions are stateless readers for URLs, UPnP times and Sink entries, and they report unusable
 * input by an empty optional or false rather than by throwing.
 */
#include "core/network_player/upnp_control.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "helper/http/reason_phrase.hpp"
#include "helper/string/unicode.hpp"
#include "helper/xml/xml.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::network_player {
namespace {

namespace xml = helper::xml;

using helper::string::ascii_lower;

// The charset parameter of a Content-Type value, unquoted; none when absent.
std::optional<std::string> content_type_charset(std::string_view content_type) {
    // Lower-casing the whole value makes the search ignore case and lets the caller compare the
    // result with lower-case names: a quoted "ISO-8859-1" comes back as iso-8859-1.
    const std::string lower = ascii_lower(content_type);
    std::size_t at = lower.find("charset");
    // A "charset" that no "=" follows is not the parameter, so the search goes on behind it.
    while (at != std::string::npos) {
        std::size_t i = at + 7;
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
        if (i < lower.size() && lower[i] == '=') {
            ++i;
            while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
            std::size_t end = i;
            if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) {
                const char quote = lower[i++];
                end = lower.find(quote, i);
                // A missing closing quote is tolerated: the value then runs to the end of the
                // text.
                if (end == std::string::npos) end = lower.size();
            } else {
                end = lower.find_first_of("; \t", i);
                if (end == std::string::npos) end = lower.size();
            }
            return lower.substr(i, end - i);
        }
        at = lower.find("charset", at + 7);
    }
    return std::nullopt;
}

// One argument or header part from the caller: no line breaks, no quotes.
bool plain_token(std::string_view text) { return text.find_first_of("\r\n\"") == std::string_view::npos; }

// A number part of a UPnP time: digits with an optional fraction.
std::optional<double> upnp_time_part(std::string_view part) {
    if (part.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The number must fill the whole part, so "12s" is refused instead of being read as 12.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

std::string normalized_mime(std::string_view mime) {
    std::string out = ascii_lower(helper::string::trim_white_space(mime));
    // Drops the "x-" that starts a subtype, keeping the slash: "audio/x-flac" becomes
    // "audio/flac".
    for (std::size_t at = out.find("/x-"); at != std::string::npos; at = out.find("/x-", at + 1)) out.erase(at + 1, 2);
    return out;
}

}  // namespace

std::string build_soap_envelope(std::string_view service_type, std::string_view action, const SoapArgs& args) {
    std::string body = fmt::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:{} xmlns:u=\"{}\">",
        action, xml::xml_escape(service_type));
    // Values are escaped, so an argument that is itself XML, such as a DIDL-Lite description,
    // travels as plain text. Names and the action are written as they are and must be valid
    // element names.
    for (const auto& [name, value] : args) body += fmt::format("<{0}>{1}</{0}>", name, xml::xml_escape(value));
    body += fmt::format("</u:{}></s:Body></s:Envelope>", action);
    return body;
}

std::string soap_fault_text(std::string_view body) {
    // Joined with a space that the trim below removes when either part is missing, so a lone code
    // or description stands without padding and a body with neither gives an empty string.
    const std::string joined = xml::xml_first_text(body, "errorCode").value_or("") + " " +
                               xml::xml_first_text(body, "errorDescription").value_or("");
    return std::string(helper::string::trim_white_space(joined));
}

std::string_view http_reason_phrase(long status) { return helper::http::reason_phrase(status); }

std::optional<std::string> reply_body_text(std::string_view body, std::optional<std::string_view> content_type) {
    const std::optional<std::string> charset = content_type ? content_type_charset(*content_type) : std::nullopt;
    // No conversion is needed here; the bytes are taken over as they are, less the byte-order
    // mark.
    if (!charset || *charset == "utf-8" || *charset == "utf8") {
        if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
        return std::string(body);
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* from = ucnv_open(charset->c_str(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // ICU would by default put a substitute character for bytes it cannot convert; stopping makes
    // such a reply fail, so the caller gets none rather than altered text.
    ucnv_setToUCallBack(from, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    UConverter* to = ucnv_open("UTF-8", &status);
    // Three output bytes for each input byte plus a small reserve. Were that too little, ICU would
    // report an overflow and the result would be none, not a cut text.
    std::string out(body.size() * 3 + 16, '\0');
    char* target = out.data();
    const char* source = body.data();
    if (U_SUCCESS(status)) {
        ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, body.data() + body.size(), nullptr,
                       nullptr, nullptr, nullptr, true, true, &status);
    }
    // Both converters are closed before the status is examined, so a failed conversion frees them
    // too; the second may be null if opening it failed.
    ucnv_close(from);
    if (to) ucnv_close(to);
    if (U_FAILURE(status)) return std::nullopt;
    // The conversion moved target to the end of what it wrote, so this cuts the unused rest of the
    // buffer.
    out.resize(static_cast<std::size_t>(target - out.data()));
    if (std::string_view(out).starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
    return out;
}

bool is_plain_http_url(std::string_view url) {
    if (url.size() < 8 || ascii_lower(url.substr(0, 7)) != "http://") return false;
    const std::string_view rest = url.substr(7);
    // A leading "/" would mean an empty host. Spaces and line breaks are refused anywhere in the
    // URL.
    return !rest.empty() && rest.front() != '/' && url.find_first_of("\r\n \t") == std::string_view::npos;
}

// Exactly one of body and error is filled on return. The first two checks return before any
// request is made, leaving answered false.
SoapOutcome upnp_soap_call(const std::string& control_url, std::string_view service_type, std::string_view action,
                           const SoapArgs& args, const helper::http::HttpClient& client) {
    SoapOutcome out;
    if (!is_plain_http_url(control_url)) {
        out.error = fmt::format("{} : adresse de contrôle refusée (http seulement)", action);
        return out;
    }
    // Both strings go into the quoted SOAPAction header, where a quote would end the value and a
    // line break would end the header.
    if (!plain_token(service_type) || !plain_token(action)) {
        out.error = fmt::format("{} : action invalide", helper::string::utf8_lossy(action));
        return out;
    }
    helper::http::ClientOptions options = client.options();
    // A smaller limit set by the caller is kept; zero or anything above the SOAP limit becomes
    // kSoapReplyCap.
    if (options.body_cap == 0 || options.body_cap > kSoapReplyCap) options.body_cap = kSoapReplyCap;
    const helper::http::HttpClient bounded = client.with(std::move(options));
    auto result = bounded.post(control_url, build_soap_envelope(service_type, action, args),
                               {{"Content-Type", "text/xml; charset=\"utf-8\""},
                                {"SOAPAction", fmt::format("\"{}#{}\"", service_type, action)}});
    // Tells a failed transport from a reply; the HTTP status is only looked at further down, once
    // the text is decoded, because a fault reply needs its text as well.
    if (!result.ok()) {
        out.error = fmt::format("{} : {}", action, result.failure.message);
        return out;
    }
    // Set before decoding, so a device whose reply cannot be read still counts as having answered.
    out.answered = true;
    auto text = reply_body_text(result.response->body, result.response->header("Content-Type"));
    if (!text) {
        out.error = fmt::format("{} : réponse illisible", action);
        return out;
    }
    if (result.success()) {
        out.body = std::move(*text);
        return out;
    }
    out.error = fmt::format("{} refusé ({} {}) : {}", action, result.response->status,
                            http_reason_phrase(result.response->status), soap_fault_text(*text));
    return out;
}

std::string url_origin(std::string_view url) {
    const std::size_t scheme = url.find("://");
    // Without a scheme the search starts at the beginning, so the text before the first slash is
    // returned.
    const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t slash = url.find('/', from);
    return std::string(slash == std::string_view::npos ? url : url.substr(0, slash));
}

// With a base path of /a/b.xml, the link c/d resolves to /a/c/d and the link /c/d to /c/d, both
// behind the base's origin.
std::string resolve_device_url(std::string_view base, std::string_view link) {
    if (link.starts_with("http://") || link.starts_with("https://")) return std::string(link);
    std::string origin = url_origin(base);
    if (link.starts_with('/')) return origin.append(link);
    std::string_view path = base.substr(std::min(origin.size(), base.size()));
    const std::size_t last = path.rfind('/');
    // A base without a path has an empty folder, and the slash added below still separates origin
    // and link.
    std::string_view folder = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
    return origin.append(folder).append("/").append(link);
}

// Example: "0:03:25.5" gives 0 * 3600 + 3 * 60 + 25.5 = 205.5 seconds.
std::optional<double> parse_upnp_time(std::string_view text) {
    text = helper::string::trim_white_space(text);
    std::optional<double> parts[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t colon = text.find(':');
        // The first two parts must be followed by a colon and the third must not, so both "3:25"
        // and "1:2:3:4" are refused.
        if ((i < 2) == (colon == std::string_view::npos)) return std::nullopt;
        parts[i] = upnp_time_part(text.substr(0, colon));
        if (!parts[i]) return std::nullopt;
        if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
    }
    return *parts[0] * 3600.0 + *parts[1] * 60.0 + *parts[2];
}

// An entry has the form protocol:network:format:extra, and only the third field is compared. In
// "http-get:*:audio/x-flac:*" the colons stand at 8, 10 and 23, so the format is the 12 characters
// from 11, which match "audio/flac" once both are normalized.
bool sink_accepts_mime(const std::vector<std::string>& sink, std::string_view mime) {
    if (sink.empty()) return true;
    const std::string wanted = normalized_mime(mime);
    for (const std::string& entry : sink) {
        const std::size_t first = entry.find(':');
        if (first == std::string::npos) continue;
        const std::size_t second = entry.find(':', first + 1);
        // Entries with fewer than two colons have no format field and are skipped; with exactly
        // two, the format runs to the end of the entry.
        if (second == std::string::npos) continue;
        const std::size_t third = entry.find(':', second + 1);
        const std::string_view format = std::string_view(entry).substr(
            second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
        if (format == "*") return true;
        if (normalized_mime(format) == wanted) return true;
    }
    return false;
}

}  // namespace tavrelo::core::network_player

/*
 * Builds and masks query text byte by byte, without parsing the address as a whole. The encoders
 * all end in form_encode_into, which appends to a string its caller owns, while
 * redact_url_credentials works on finished text.
 */
#include "helper/http/form_encoding.hpp"

namespace tavrelo::helper::http {

void form_encode_into(std::string_view text, std::string& out) {
    static constexpr char kHexUpper[] = "0123456789ABCDEF";
    // Unsigned, so that bytes above 0x7f index the digit table correctly: "é" in UTF-8 is C3 A9
    // and becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 15];
        }
    }
}

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    form_encode_into(text, out);
    return out;
}

std::string form_encode_pairs(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Even a pair of two empty strings writes "=", so `out` is empty only before the first
        // pair.
        if (!out.empty()) out += '&';
        form_encode_into(name, out);
        out += '=';
        form_encode_into(value, out);
    }
    return out;
}

std::string append_form_query(std::string_view url, const FormPairs& pairs) {
    const auto hash = url.find('#');
    std::string_view head = url.substr(0, hash);
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
    std::string out(head);
    if (!pairs.empty()) {
        const auto question = head.find('?');
        // "/a#x" with k=v becomes "/a?k=v#x", "/a?b=1" becomes "/a?b=1&k=v", and a bare "/a?" gets
        // no second separator.
        if (question == std::string_view::npos)
            out += '?';
        else if (question + 1 < head.size())
            out += '&';
        out += form_encode_pairs(pairs);
    }
    out += fragment;
    return out;
}

std::string redact_url_credentials(std::string_view text) {
    static constexpr std::string_view kSecretNames[] = {"t", "s", "p", "apiKey", "api_key", "ApiKey"};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        out += c;
        ++i;
        if (c != '?' && c != '&') continue;
        for (const std::string_view name : kSecretNames) {
            // The "=" must follow at once, so "t=1" is masked while "tab=1" is kept.
            if (text.compare(i, name.size(), name) != 0 || i + name.size() >= text.size() ||
                text[i + name.size()] != '=')
                continue;
            out.append(name);
            out += "=***";
            i += name.size() + 1;
            // Stops before the "&", which the outer loop then copies and takes as the start of the
            // next name: "?t=9&s=4" becomes "?t=***&s=***". Stopping at blanks and quotes keeps
            // the rest of a message.
            while (i < text.size() && text[i] != '&' && text[i] != '#' && text[i] != ' ' && text[i] != '\t' &&
                   text[i] != '\n' && text[i] != '\r' && text[i] != '"' && text[i] != '\'')
                ++i;
            break;
        }
    }
    return out;
}

}  // namespace tavrelo::helper::http

#pragma once
// application/x-www-form-urlencoded text: query strings of the media-server
// APIs and of any other request that sends pairs in a URL.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrelo::helper::http {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// ASCII letters, digits and "*-._" kept, a space as "+", every other byte
// as "%" and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);
void form_encode_into(std::string_view text, std::string& out);

// "name=value" pairs joined by "&", both sides form-encoded.
std::string form_encode_pairs(const FormPairs& pairs);

// `url` with the pairs appended to its query: after "?" when it has none,
// after "&" when it has one. A fragment stays at the end.
std::string append_form_query(std::string_view url, const FormPairs& pairs);

// `text` (an address, or a message that may quote one) with the values of
// the query parameters that carry credentials — "t", "s", "p", "apiKey",
// "api_key", "ApiKey" — replaced by "***", so that no log line or error shows them.
std::string redact_url_credentials(std::string_view text);

}  // namespace tavrelo::helper::http

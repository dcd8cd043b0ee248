/*
 * Packs a JSON batch into an `a{sv}` dictionary whose one entry is "batch".
 */
#include "platform/shell/page_batch.hpp"

namespace tavrelo::platform::shell {

GVariant* page_dispatch_arguments(std::string_view batch_json) {
    const auto size = static_cast<gssize>(batch_json.size());
    // A GVariant string must be valid UTF-8, so bad bytes are replaced first; either branch
    // allocates a new string, which the variant takes over.
    gchar* text = g_utf8_validate(batch_json.data(), size, nullptr) ? g_strndup(batch_json.data(), batch_json.size())
                                                                     : g_utf8_make_valid(batch_json.data(), size);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_take_string(text));
    return g_variant_builder_end(&arguments);
}

}  // namespace tavrelo::platform::shell

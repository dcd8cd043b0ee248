/*
 * Wraps a batch's text as the single entry of the dictionary handed to the page's function,
 * lending GLib the string's own storage when the bytes are valid and building a repaired copy when
 * they aren't.
 */
#include "shell/page_batch.hpp"

namespace tavrelo::shell {

GVariant* page_dispatch_arguments(std::string batch_json) {
    GVariant* text = nullptr;
    if (g_utf8_validate(batch_json.data(), static_cast<gssize>(batch_json.size()), nullptr)) {
        // Moved to the heap so the buffer outlives this call; GLib runs the deleter when the value
        // is freed.
        auto* kept = new std::string(std::move(batch_json));
        // The string's own storage, its closing NUL included, as the value.
        text = g_variant_new_from_data(
            G_VARIANT_TYPE_STRING, kept->c_str(), kept->size() + 1, TRUE,
            [](gpointer data) { delete static_cast<std::string*>(data); }, kept);
    } else {
        text = g_variant_new_take_string(g_utf8_make_valid(batch_json.data(), static_cast<gssize>(batch_json.size())));
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "batch", text);
    return g_variant_builder_end(&arguments);
}

}  // namespace tavrelo::shell

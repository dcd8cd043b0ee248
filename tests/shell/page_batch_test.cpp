// The batch handed to the page: its JSON text arrives whole as the dispatch
// function's argument, and bytes that are not UTF-8 cannot break the hand-over.
#include <gtest/gtest.h>

#include <string>

#include "shell/page_batch.hpp"

namespace {

using tavrelo::shell::page_dispatch_arguments;

std::string batch_of(GVariant* arguments) {
    g_variant_ref_sink(arguments);
    std::string out;
    if (GVariant* batch = g_variant_lookup_value(arguments, "batch", G_VARIANT_TYPE_STRING)) {
        out = g_variant_get_string(batch, nullptr);
        g_variant_unref(batch);
    }
    g_variant_unref(arguments);
    return out;
}

TEST(PageBatch, TheTextArrivesWholeAndBytesThatAreNotUtf8AreReplaced) {
    const std::string plain = R"([["import-progress",{"title":"Für Elise – 𝄞"}],[7,{"ok":true,"value":null}]])";
    EXPECT_EQ(batch_of(page_dispatch_arguments(plain)), plain);

    const std::string broken = std::string(R"([[3,{"path":"/m/caf)") + "\xe9" + R"(.flac"}]])";
    const std::string arrived = batch_of(page_dispatch_arguments(broken));
    EXPECT_TRUE(g_utf8_validate(arrived.data(), static_cast<gssize>(arrived.size()), nullptr));
    EXPECT_EQ(arrived, R"([[3,{"path":"/m/caf)" "\xef\xbf\xbd" R"(.flac"}]])");
}

}  // namespace

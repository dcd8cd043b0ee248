/*
 * Checks that the GLib handles release what they hold exactly once, whether they end, are moved
 * from, are assigned over or hand their pointer out. Object lifetimes are followed with weak
 * references that add to a counter, while variants and errors are examined through GLib's own
 * functions. The static assertions hold the copy and move rules at compile time.
 */
#include "helper/glib/handles.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <type_traits>

namespace glib = tavrelo::helper::glib;

namespace {

// A copied handle would hold the same reference as the first and release it a second time.
static_assert(!std::is_copy_constructible_v<glib::Object<GObject>>);
static_assert(!std::is_copy_assignable_v<glib::Variant>);
// With moves that cannot throw, a std::vector of handles can grow without losing elements halfway.
static_assert(std::is_nothrow_move_constructible_v<glib::Error>);
static_assert(std::is_nothrow_move_assignable_v<glib::String>);

// Counts the finalisations of the objects it watches.
struct FinalisedCount {
    int count = 0;
    // A weak reference does not keep the object alive. The counter's address is stored in it, so
    // the counter must outlive the objects it watches; the tests declare it first.
    void watch(gpointer object) {
        g_object_weak_ref(
            G_OBJECT(object), [](gpointer self, GObject*) { ++static_cast<FinalisedCount*>(self)->count; }, this);
    }
};

GObject* new_plain_object() { return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)); }

}  // namespace

TEST(GlibHandles, ObjectIsUnreferencedOnceWhereverItsHandleEnds) {
    FinalisedCount finalised;
    {
        glib::Object<GObject> a(new_plain_object());
        finalised.watch(a.get());
        glib::Object<GObject> b(std::move(a));
        EXPECT_FALSE(a);
        glib::Object<GObject> c;
        c = std::move(b);
        glib::Object<GObject>& same = c;
        c = std::move(same);  // a self-move keeps the reference
        // One reference after all the moves: none of them added or dropped one.
        EXPECT_EQ(G_OBJECT(c.get())->ref_count, 1u);
        EXPECT_EQ(finalised.count, 0);
    }
    EXPECT_EQ(finalised.count, 1);

    // Assigning over a handle lets its old object go; release hands it over.
    glib::Object<GObject> held(new_plain_object());
    finalised.watch(held.get());
    // The new object is not watched yet, so the count of 2 comes from the old one alone.
    held = glib::Object<GObject>(new_plain_object());
    EXPECT_EQ(finalised.count, 2);
    // release() empties the handle without dropping the reference, so the count stays at 2 until
    // the explicit unref.
    GObject* raw = held.release();
    finalised.watch(raw);
    EXPECT_FALSE(held);
    EXPECT_EQ(finalised.count, 2);
    g_object_unref(raw);
    EXPECT_EQ(finalised.count, 3);
}

TEST(GlibHandles, RefAndSinkTakeAReferenceOfTheirOwn) {
    FinalisedCount finalised;
    GObject* borrowed = new_plain_object();
    finalised.watch(borrowed);
    { glib::Object<GObject> extra = glib::ref_object(borrowed); }
    EXPECT_EQ(finalised.count, 0);
    g_object_unref(borrowed);
    EXPECT_EQ(finalised.count, 1);

    // A floating object (an unowned GInitiallyUnowned) is sunk and freed.
    GObject* floating = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
    finalised.watch(floating);
    {
        // Sinking turns the floating reference into the handle's own, so nothing is left to
        // release once the handle ends.
        glib::Object<GObject> sunk = glib::sink_object(floating);
        EXPECT_FALSE(g_object_is_floating(sunk.get()));
    }
    EXPECT_EQ(finalised.count, 2);
    EXPECT_FALSE(glib::ref_object<GObject>(nullptr));
}

TEST(GlibHandles, VariantSinksAFloatingValueAndKeepsAFullOne) {
    glib::Variant floating = glib::sink_variant(g_variant_new_string("a"));
    EXPECT_FALSE(g_variant_is_floating(floating.get()));
    GVariant* full = g_variant_ref_sink(g_variant_new_int32(7));
    // The value now has two references: one for the handle below and one for the test, which drops
    // it at the end.
    g_variant_ref(full);
    {
        glib::Variant second(full);  // takes one of the two references
    }
    EXPECT_EQ(g_variant_get_int32(full), 7);  // the other is still there
    g_variant_unref(full);
}

TEST(GlibHandles, ErrorOutParameterFreesWhatWasHeldAndGivesTheMessage) {
    glib::Error error;
    // An empty error still gives a text: "?" or the fallback passed in.
    EXPECT_STREQ(glib::message_or(error), "?");
    EXPECT_STREQ(glib::message_or(error, "aucune"), "aucune");
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "first");
    EXPECT_STREQ(glib::message_or(error), "first");
    // A second call through out() needs an empty slot: GLib warns otherwise.
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "second");
    EXPECT_TRUE(g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT));

    // A real call's error lands in the handle.
    glib::String contents;
    EXPECT_FALSE(g_file_get_contents("/nonexistent/tavrelo", contents.out(), nullptr, error.out()));
    EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
}

TEST(GlibHandles, StringsAndStringVectors) {
    EXPECT_EQ(glib::take_string(g_strdup("Écoute")), "Écoute");
    // A null string, which GLib functions often return for "none", becomes an empty one.
    EXPECT_EQ(glib::take_string(nullptr), "");
    glib::StringVector parts(g_strsplit("a,b,c", ",", -1));
    ASSERT_TRUE(parts);
    EXPECT_EQ(g_strv_length(parts.get()), 3u);
    EXPECT_STREQ(parts.get()[2], "c");
    glib::Bytes bytes(g_bytes_new("xyz", 3));
    EXPECT_EQ(g_bytes_get_size(bytes.get()), 3u);
}

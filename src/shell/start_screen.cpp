#include "shell/start_screen.hpp"

#include <cctype>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <utility>

#include "shell/wordmark_outline.hpp"

namespace tavrelo::shell {

namespace {

// The page's screen: a centred column of the word mark (190 pixels wide on
// its 141 × 28 grid) and the 30-pixel ring, 28 pixels apart.
constexpr double kMarkWidth = 190;
constexpr double kMarkScale = kMarkWidth / 141;
constexpr double kMarkHeight = 28 * kMarkScale;
constexpr double kGap = 28;
constexpr double kRing = 30;
constexpr double kRingBorder = 3;
// How long a handed-over screen waits for the view's next frame.
constexpr guint kHandOverWaitMs = 250;

constexpr StartScreenLook::Rgb kLightText{0x1A, 0x1C, 0x1A};
constexpr StartScreenLook::Rgb kDarkText{0xF5, 0xF5, 0xF5};
constexpr StartScreenLook::Rgb kLightBackground{0xF6, 0xF4, 0xEF};
constexpr StartScreenLook::Rgb kDarkBackground{0x0B, 0x0D, 0x0C};

void set_rgb(cairo_t* cr, const StartScreenLook::Rgb& c, double alpha = 1) {
    cairo_set_source_rgba(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, alpha);
}

void add_outline(cairo_t* cr, std::span<const wordmark::WordmarkStep> steps) {
    for (const wordmark::WordmarkStep& s : steps) {
        if (s.op == 'M') {
            cairo_close_path(cr);
            cairo_move_to(cr, s.x1, s.y1);
        } else if (s.op == 'L') {
            cairo_line_to(cr, s.x1, s.y1);
        } else {
            cairo_curve_to(cr, s.x1, s.y1, s.x2, s.y2, s.x3, s.y3);
        }
    }
    cairo_close_path(cr);
}

void add_rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    constexpr double pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// The headphone glyph, in the grid's units, at (1, 1).
void add_headphone(cairo_t* cr) {
    constexpr double pi = std::numbers::pi;
    cairo_save(cr);
    cairo_translate(cr, 1, 1);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 13, 14, 11.5, pi, 2 * pi);
    cairo_line_to(cr, 22, 14);
    cairo_arc_negative(cr, 13, 14, 9, 0, -pi);
    cairo_close_path(cr);
    add_rounded_rect(cr, 1, 14, 6.5, 11, 2.2);
    add_rounded_rect(cr, 18.5, 14, 6.5, 11, 2.2);
    cairo_restore(cr);
}

// The accent parts: the accent's 600 shade, or in dark mode a gradient from
// its 400 to its 500 shade over the 28-unit square of the glyph, in the
// space of the part drawn (the glyph's is moved by one unit).
void fill_accent(cairo_t* cr, const StartScreenLook& look, double shift) {
    if (!look.dark) {
        set_rgb(cr, look.accent600);
        cairo_fill(cr);
        return;
    }
    cairo_pattern_t* gradient = cairo_pattern_create_linear(shift, shift, 28 + shift, 28 + shift);
    cairo_pattern_add_color_stop_rgb(gradient, 0, look.accent400[0] / 255.0, look.accent400[1] / 255.0,
                                     look.accent400[2] / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1, look.accent500[0] / 255.0, look.accent500[1] / 255.0,
                                     look.accent500[2] / 255.0);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
}

}  // namespace

StartScreenLook start_screen_look(bool dark) {
    StartScreenLook look;
    look.dark = dark;
    look.background = dark ? kDarkBackground : kLightBackground;
    return look;
}

bool start_screen_accent_is_default(std::string_view accent) {
    if (accent.size() != 7 || accent[0] != '#') return true;
    for (char c : accent.substr(1))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return true;
    std::string lower(accent);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "#22c55e";
}

bool host_page_has_start_screen(std::string_view html) {
    return html.find("id=\"demarrage\"") != std::string_view::npos;
}

void draw_start_screen(cairo_t* cr, double width, double height, const StartScreenLook& look) {
    cairo_save(cr);
    set_rgb(cr, look.background);
    cairo_paint(cr);

    const double top = (height - (kMarkHeight + kGap + kRing)) / 2;
    cairo_save(cr);
    cairo_translate(cr, (width - kMarkWidth) / 2, top);
    cairo_scale(cr, kMarkScale, kMarkScale);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    add_headphone(cr);
    fill_accent(cr, look, 1);
    add_outline(cr, wordmark::kWordmarkText);
    set_rgb(cr, look.dark ? kDarkText : kLightText);
    cairo_fill(cr);
    add_outline(cr, wordmark::kWordmarkAccent);
    fill_accent(cr, look, 0);
    cairo_restore(cr);

    // The ring as the page's starts: its border in the 600 shade at 18 %,
    // its top quarter in the full shade. It stays still: drawing it again
    // each frame draws the view below each time, which held the page's load
    // back by up to a second.
    constexpr double pi = std::numbers::pi;
    const double cx = width / 2;
    const double cy = top + kMarkHeight + kGap + kRing / 2;
    const double radius = (kRing - kRingBorder) / 2;
    cairo_set_line_width(cr, kRingBorder);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * pi);
    set_rgb(cr, look.accent600, 0.18);
    cairo_stroke(cr);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius, -3 * pi / 4, -pi / 4);
    set_rgb(cr, look.accent600);
    cairo_stroke(cr);
    cairo_restore(cr);
}

StartScreen::StartScreen(GtkOverlay* overlay, const StartScreenLook& look) : look_(look) {
    layer_ = gtk_drawing_area_new();
    gtk_widget_set_halign(layer_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(layer_, GTK_ALIGN_FILL);
    g_signal_connect(layer_, "draw", G_CALLBACK(&StartScreen::on_draw), this);
    gtk_overlay_add_overlay(overlay, layer_);
    // The window's edges and drops stay the view's below.
    gtk_overlay_set_overlay_pass_through(overlay, layer_, TRUE);
    gtk_widget_show(layer_);
}

StartScreen::~StartScreen() { remove(); }

void StartScreen::watch(GtkWidget* view) {
    view_ = view;
    view_handler_ = g_signal_connect_after(view, "draw", G_CALLBACK(&StartScreen::on_view_draw), this);
}

void StartScreen::hand_over() {
    if (!layer_ || handed_over_) return;
    handed_over_ = true;
    // A view that draws no further frame still ends the screen.
    fallback_ = g_timeout_add(kHandOverWaitMs, +[](gpointer self) -> gboolean {
        auto* screen = static_cast<StartScreen*>(self);
        screen->fallback_ = 0;
        screen->remove();
        return G_SOURCE_REMOVE;
    }, this);
}

void StartScreen::remove() {
    if (fallback_) g_source_remove(std::exchange(fallback_, 0U));
    if (view_ && view_handler_) g_signal_handler_disconnect(view_, std::exchange(view_handler_, 0UL));
    if (!layer_) return;
    gtk_widget_destroy(std::exchange(layer_, nullptr));
    if (next_) std::exchange(next_, nullptr)(next_data_);
}

void StartScreen::after_first_frame(void (*next)(gpointer), gpointer data) {
    GtkWidget* top = layer_ ? gtk_widget_get_toplevel(layer_) : nullptr;
    if (drawn_ || !layer_ || !top || !gtk_widget_get_visible(top)) {
        next(data);
        return;
    }
    next_ = next;
    next_data_ = data;
}

gboolean StartScreen::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* screen = static_cast<StartScreen*>(self);
    draw_start_screen(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                      screen->look_);
    if (!screen->drawn_) {
        screen->drawn_ = true;
        // The frame reaches the display when this paint ends; what waits
        // for it runs after that, not inside the paint.
        if (screen->next_)
            g_idle_add(+[](gpointer self) -> gboolean {
                auto* screen = static_cast<StartScreen*>(self);
                if (screen->next_) std::exchange(screen->next_, nullptr)(screen->next_data_);
                return G_SOURCE_REMOVE;
            }, screen);
    }
    return TRUE;
}

gboolean StartScreen::on_view_draw(GtkWidget*, cairo_t*, gpointer self) {
    auto* screen = static_cast<StartScreen*>(self);
    // The view has drawn the page's own screen: the next frame is the view's.
    if (screen->handed_over_ && screen->layer_)
        g_idle_add(+[](gpointer self) -> gboolean {
            static_cast<StartScreen*>(self)->remove();
            return G_SOURCE_REMOVE;
        }, screen);
    return FALSE;
}

}  // namespace tavrelo::shell

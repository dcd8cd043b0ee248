#pragma once
// The host page's start-up screen drawn by the window itself: the word mark
// and the ring on the theme's background, the same pixels as the
// page's own screen ("demarrage"), shown from the window's first frame while
// the web engine starts. The page says when its own screen is on the view
// (the "demarrage" message); the window's copy goes at the view's next frame,
// so the hand-over shows nothing in between.

#include <cairo.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrelo::shell {

struct StartScreenLook {
    using Rgb = std::array<std::uint8_t, 3>;
    bool dark = false;
    Rgb background{0xF6, 0xF4, 0xEF};
    Rgb accent400{0x34, 0xD3, 0x69};  // the dark word mark's gradient, from
    Rgb accent500{0x22, 0xC5, 0x5E};  // this shade to this one
    Rgb accent600{0x16, 0xA3, 0x4A};  // the light word mark and the ring
};

// The look the page's screen takes before any setting is read: the theme's
// background, and the default accent (the page's stored accent copy is the
// page's alone; a chosen accent leaves the window to the page, see
// `start_screen_accent_is_default`).
StartScreenLook start_screen_look(bool dark);

// Whether the stored "accent_color" setting leaves the start-up screen in the
// default green: unset, not a colour, or the default itself.
bool start_screen_accent_is_default(std::string_view accent_setting);

// Whether a host page holds the start-up screen the window copies.
bool host_page_has_start_screen(std::string_view html);

// Draws the start-up screen over a surface of `width` × `height` CSS pixels,
// the ring where the page's starts its turn.
void draw_start_screen(cairo_t* cr, double width, double height, const StartScreenLook& look);

// The window's start-up screen: a layer over the whole of `overlay` until
// `hand_over` has been called and the view below has drawn a frame since.
class StartScreen {
public:
    StartScreen(GtkOverlay* overlay, const StartScreenLook& look);
    StartScreen(const StartScreen&) = delete;
    StartScreen& operator=(const StartScreen&) = delete;
    ~StartScreen();

    // The view whose frames end the screen once it is handed over.
    void watch(GtkWidget* view);
    // The page's own screen is painted: the layer goes after the view's next
    // frame (or at once when the view shows no more frames).
    void hand_over();
    // Goes now (the page is gone or failed to load).
    void remove();
    bool shown() const { return layer_ != nullptr; }
    // Runs `next` once the screen has reached the display (its first frame
    // drawn), or at once when the window is not shown.
    void after_first_frame(void (*next)(gpointer), gpointer data);

private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);

    StartScreenLook look_;
    GtkWidget* layer_ = nullptr;
    GtkWidget* view_ = nullptr;
    gulong view_handler_ = 0;
    guint fallback_ = 0;
    bool handed_over_ = false;
    bool drawn_ = false;
    void (*next_)(gpointer) = nullptr;
    gpointer next_data_ = nullptr;
};

}  // namespace tavrelo::shell

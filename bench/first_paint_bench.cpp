// The reference of the start-up benchmark (bench/first_paint.mjs): a bare
// WebKitGTK window that loads one address. Alone it prints, in milliseconds
// since its own start, when the page first painted content, then quits;
// with --automation it lets WebKitWebDriver drive it instead, so that it is
// measured exactly as the program is.
//   first_paint_bench [--automation] <url>
// It carries nothing of the program: no asset table, no bridge, no database.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

gint64 g_started_us = 0;

// Posts the epoch time of the first contentful paint once it happens.
constexpr const char* kObserver = R"JS(
new PerformanceObserver((list) => {
  for (const e of list.getEntries())
    if (e.name === 'first-contentful-paint')
      window.webkit.messageHandlers.bench.postMessage(performance.timeOrigin + e.startTime);
}).observe({ type: 'paint', buffered: true });
)JS";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    const double paint_epoch_ms = jsc_value_to_double(value);
    std::printf("first-contentful-paint %.1f ms\n", paint_epoch_ms - g_started_us / 1000.0);
    std::fflush(stdout);
    gtk_main_quit();
}

WebKitWebView* g_view = nullptr;

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    g_started_us = g_get_real_time();
    const bool automation = argc == 3 && std::string_view(argv[1]) == "--automation";
    if (argc != 2 && !automation) {
        std::fprintf(stderr, "usage: first_paint_bench [--automation] <url>\n");
        return 2;
    }
    const char* url = argv[argc - 1];
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!automation) webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
    WebKitUserScript* script = webkit_user_script_new(kObserver, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    if (!automation) webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_view = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(g_view, url);
    gtk_widget_show_all(window);
    if (!automation)
      g_timeout_add_seconds(
        30, [](gpointer) -> gboolean {
            std::fprintf(stderr, "no paint within 30 s\n");
            std::exit(1);
        },
        nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    return 0;
}

#pragma once
// The command bridge, a part of the window shell of its own: a message from
// the page's bridge script is checked (our page, this launch's key, a call
// number), dispatched to the command table or the plug-in table, and
// answered in WebKit's reply or later through the event channel. It owns
// this launch's key and the script that carries it into the page. Main
// thread. Included only by the shell's own sources.

#include <webkit2/webkit2.h>

#include <string>

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::shell {

class PageChannel;
class PluginTable;

// The name the page's bridge posts its messages to.
inline constexpr const char* kBridgeHandlerName = "tavrelo";

class PageBridge {
public:
    // Every reference lives as long as the process. Makes this launch's key.
    PageBridge(AppHandle& handle, PageChannel& channel, PluginTable& plugins);
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Before the view exists: the message handler and the bridge script,
    // which carries the key, in the view's content manager.
    void install(WebKitUserContentManager* content);
    // Once made, the view whose page alone may call.
    void attach_view(WebKitWebView* view) { view_ = view; }

private:
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

    AppHandle& handle_;
    PageChannel& channel_;
    PluginTable& plugins_;
    std::string key_;  // which the page's bridge sends with each call
    WebKitWebView* view_ = nullptr;
};

}  // namespace tavrelo::shell

// The command bridge (page_bridge.hpp): a message from the page's bridge
// script is checked (our page, this launch's key, a call number), dispatched
// to the command table or the plug-in table, and answered in WebKit's reply
// or later with the events.

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/json.hpp>

#include "commands/handler.hpp"
#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/glib/handles.hpp"
#include "helper/log/log.hpp"
#include "helper/string/hex.hpp"
#include "helper/string/replace.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell_app.hpp"

namespace tavrelo::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";

using UserScript = helper::glib::Owned<WebKitUserScript, &webkit_user_script_unref>;

std::string random_bridge_key(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) log::panic("RAND_bytes failed");
    return helper::string::to_hex(raw);
}

std::string encode_bridge_answer(commands::Answer answer) {
    // Raw text goes through as it is: the object's two members are written
    // around it, in its own storage when it has room for them (a long answer,
    // tens of megabytes, is then moved along rather than copied), else in a
    // reply of the exact size, made with one copy (a kept list's shared
    // text; a text that would double its storage to take the members).
    static constexpr std::string_view head = "{\"ok\":true,\"value\":";
    if (answer.ok && answer.raw) {
        const std::string& body = answer.raw->text();
        if (!answer.raw->shared() && body.capacity() >= body.size() + head.size() + 1) {
            std::string text = std::move(*answer.raw).take();
            text.insert(0, head);
            text += '}';
            return text;
        }
        std::string text;
        text.reserve(head.size() + body.size() + 1);
        text.append(head).append(body) += '}';
        return text;
    }
    boost::json::object out;
    out["ok"] = answer.ok;
    if (answer.ok)
        out["value"] = answer.value;
    else
        out["error"] = answer.error;
    return entity::record::to_json_text(out);
}

commands::Answer bridge_error(std::string text) {
    commands::Answer a;
    a.ok = false;
    a.error = std::move(text);
    return a;
}

// The property `name` of a message, when it is there and a string.
std::optional<std::string> string_property(JSCValue* message, const char* name) {
    const helper::glib::Object<JSCValue> p(jsc_value_object_get_property(message, name));
    if (!p || !jsc_value_is_string(p.get())) return std::nullopt;
    return helper::glib::take_string(jsc_value_to_string(p.get()));
}

// The call number: a whole number the page can count to exactly, else 0.
std::uint64_t call_number(JSCValue* message) {
    const helper::glib::Object<JSCValue> id(jsc_value_object_get_property(message, "id"));
    if (!id || !jsc_value_is_number(id.get())) return 0;
    const double n = jsc_value_to_double(id.get());
    if (n >= 1 && n <= 9007199254740991.0 && n == static_cast<double>(static_cast<std::uint64_t>(n)))
        return static_cast<std::uint64_t>(n);
    return 0;
}

// The call's arguments, an empty object when absent or unreadable.
boost::json::value call_arguments(JSCValue* message) {
    const helper::glib::Object<JSCValue> a(jsc_value_object_get_property(message, "args"));
    if (!a || jsc_value_is_undefined(a.get()) || jsc_value_is_null(a.get())) return boost::json::object();
    const helper::glib::String text(jsc_value_to_json(a.get(), 0));
    // Our own parser: it keeps repeated keys visible for the record readers.
    try {
        if (text) return entity::record::parse_json_args(text.get());
    } catch (const std::exception& e) {
        // The call then goes on without arguments, and its command says which one is missing.
        LOG_DEBUG(kTarget, "arguments illisibles : {}", e.what());
    }
    return boost::json::object();
}

}  // namespace

PageBridge::PageBridge(AppHandle& handle, PageChannel& channel, PluginTable& plugins)
    : handle_(handle), channel_(channel), plugins_(plugins), key_(random_bridge_key(32)) {}

void PageBridge::install(WebKitUserContentManager* content) {
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                     G_CALLBACK(&PageBridge::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    using helper::string::replace_all;
    const std::string bridge = replace_all(replace_all(std::string(bridge_script_template()), "@KEY@", key_),
                                           "@HANDLER@", kBridgeHandlerName);
    const UserScript script(webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

gboolean PageBridge::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self) {
    static_cast<PageBridge*>(self)->handle_message(value, reply);
    return TRUE;
}

void PageBridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    auto reply_now = [&](const std::string& text) {
        const helper::glib::Object<JSCValue> out(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply, out.get());
    };
    auto refuse = [&](std::string why) {
        LOG_WARN(kTarget, "appel refusé : {}", why);
        reply_now(encode_bridge_answer(bridge_error("bridge call refused")));
    };

    // Only our own page, with this launch's key, reaches the commands.
    const gchar* current = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (current == nullptr || !allowed_navigation(current) || std::string_view(current) == "about:blank")
        return refuse("page étrangère");
    if (!jsc_value_is_object(value)) return refuse("message mal formé");
    std::optional<std::string> key = string_property(value, "key");
    if (!key || key->size() != key_.size() || CRYPTO_memcmp(key->data(), key_.data(), key_.size()) != 0)
        return refuse("clé absente ou fausse");
    std::optional<std::string> name = string_property(value, "cmd");
    if (!name) return refuse("nom de commande absent");
    auto slot = std::make_shared<CallSlot>();
    slot->id = call_number(value);
    if (slot->id == 0) return refuse("numéro d'appel absent");
    slot->document = channel_.current_document();
    boost::json::value args = call_arguments(value);

    auto answer = [channel = &channel_, slot](commands::Answer a) {
        channel->answer_call(slot, encode_bridge_answer(std::move(a)));
    };
    if (name->starts_with("plugin:")) {
        // Plug-ins answer on the main thread, at once or (dialogs) later.
        plugins_.handle(*name, args, answer);
    } else {
        commands::CommandCall call;
        call.name = *name;
        call.args = std::move(args);
        call.resolver = answer;
        call.from_page = true;
        if (!commands::invoke_dispatch(handle_, std::move(call)))
            answer(bridge_error(commands::not_found_text(*name)));
    }

    // The reply is given now, in the context the message came in: the answer
    // if it is already there, else word that it comes later.
    std::optional<std::string> early;
    {
        std::lock_guard lock(slot->mutex);
        slot->in_handler = false;
        early = std::move(slot->early);
    }
    reply_now(early ? *early : std::string(R"({"later":true})"));
}

}  // namespace tavrelo::shell

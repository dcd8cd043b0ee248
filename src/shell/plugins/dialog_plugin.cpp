#include <cctype>
#include <filesystem>
#include <memory>

#include "helper/files/read_scope.hpp"
#include "helper/glib/handles.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "shell/plugins/shell_plugins.hpp"

namespace tavrelo::shell::plugins {

namespace fs = std::filesystem;

namespace {

struct PendingDialog {
    std::function<void(commands::Answer)> reply;
    bool multiple = false;
    std::vector<std::string> labels;  // message dialogs: the label of each response id
};

// The options object of open and save; message takes its members flat.
json::value options_of(const json::value& args) {
    if (const json::object* o = args.if_object())
        if (const json::value* opts = o->if_contains("options"); opts && opts->is_object()) return *opts;
    return args;
}

void add_filters(GtkFileChooser* chooser, const PluginArgs& a) {
    const json::value* filters = a.get("filters");
    if (!filters || !filters->is_array()) return;
    for (const json::value& f : filters->as_array()) {
        const json::object* fo = f.if_object();
        if (!fo) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        const json::value* name = fo->if_contains("name");
        if (name && name->is_string()) gtk_file_filter_set_name(filter, name->as_string().c_str());
        bool any = false;
        if (const json::value* exts = fo->if_contains("extensions"); exts && exts->is_array())
            for (const json::value& e : exts->as_array()) {
                if (!e.is_string() || e.as_string().empty()) continue;
                std::string ext(e.as_string());
                if (ext.starts_with('.')) ext.erase(0, 1);
                // Case-insensitive on a case-sensitive file system: the
                // pattern gets both cases of every letter.
                std::string pattern = "*.";
                for (char c : ext) {
                    if (std::isalpha(static_cast<unsigned char>(c))) {
                        pattern += '[';
                        pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                        pattern += ']';
                    } else if (c == '*' ) {
                        pattern += '*';
                    } else {
                        pattern += c;
                    }
                }
                if (ext == "*") pattern = "*";
                gtk_file_filter_add_pattern(filter, pattern.c_str());
                any = true;
            }
        if (any)
            gtk_file_chooser_add_filter(chooser, filter);
        else
            (void)helper::glib::sink_object(filter);  // never added: dropped
    }
}

void set_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    fs::path p(path);
    if (saving) {
        if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
            gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (fs::exists(p, ec)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    } else if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    const helper::glib::Object<GtkNativeDialog> owned(dialog);  // the reference the dialog was made with
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    json::value answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (pending->multiple) {
            json::array list;
            const helper::glib::StringSList files(gtk_file_chooser_get_filenames(chooser));
            for (GSList* f = files.get(); f; f = f->next) {
                helper::files::grant_chosen_file(static_cast<char*>(f->data));
                list.push_back(json::string(static_cast<char*>(f->data)));
            }
            answer = std::move(list);
        } else if (const helper::glib::String file{gtk_file_chooser_get_filename(chooser)}) {
            helper::files::grant_chosen_file(file.get());
            answer = json::string(file.get());
        }
    }
    gtk_native_dialog_destroy(dialog);
    pending->reply(ok(std::move(answer)));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Closing the dialog without a button counts as its last (cancelling) one.
    std::size_t index = response >= 0 && static_cast<std::size_t>(response) < pending->labels.size()
                            ? static_cast<std::size_t>(response)
                            : pending->labels.size() - 1;
    pending->reply(ok(json::string(pending->labels[index])));
}

// The button labels of a message: "Ok", "OkCancel", "YesNo", "YesNoCancel",
// or custom labels, else the ok / cancel label options.
std::vector<std::string> message_buttons(const PluginArgs& a) {
    std::optional<std::string> ok_label = a.text("okButtonLabel");
    std::optional<std::string> cancel_label = a.text("cancelButtonLabel");
    if (const json::value* b = a.get("buttons")) {
        if (b->is_string()) {
            std::string_view kind = b->as_string();
            if (kind == "OkCancel") return {ok_label.value_or("Ok"), cancel_label.value_or("Cancel")};
            if (kind == "YesNo") return {"Yes", "No"};
            if (kind == "YesNoCancel") return {"Yes", "No", "Cancel"};
            return {ok_label.value_or("Ok")};
        }
        if (const json::object* o = b->if_object()) {
            for (const char* key : {"OkCancelCustom", "YesNoCancelCustom"})
                if (const json::value* list = o->if_contains(key); list && list->is_array()) {
                    std::vector<std::string> out;
                    for (const json::value& l : list->as_array())
                        if (l.is_string()) out.emplace_back(l.as_string());
                    if (!out.empty()) return out;
                }
            if (const json::value* one = o->if_contains("OkCustom"); one && one->is_string())
                return {std::string(one->as_string())};
        }
    }
    if (cancel_label) return {ok_label.value_or("Ok"), *cancel_label};
    return {ok_label.value_or("Ok")};
}

}  // namespace

void dialog_plugin(GtkWindow* parent, std::string_view op, const json::value& args,
                   std::function<void(commands::Answer)> reply) {
    const json::value options = options_of(args);
    PluginArgs a(op, options);
    if (op == "open" || op == "save") {
        const bool saving = op == "save";
        const bool directory = !saving && a.boolean("directory").value_or(false);
        const bool multiple = !saving && a.boolean("multiple").value_or(false);
        std::string title = a.text("title").value_or(saving ? "Enregistrer" : "Ouvrir");
        GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.c_str(), parent, action, saving ? "_Enregistrer" : "_Ouvrir", "_Annuler");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!directory) add_filters(chooser, a);
        if (std::optional<std::string> d = a.text("defaultPath"); d && !d->empty()) set_default_path(chooser, *d, saving);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        auto* pending = new PendingDialog{std::move(reply), multiple, {}};
        g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return;
    }
    if (op == "message") {
        std::optional<std::string> message = a.text("message");
        if (!message) return reply(a.bad("message"));
        std::string kind = a.text("kind").value_or("info");
        GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
        // The text is shown as plain text, never as markup.
        GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                                   GTK_BUTTONS_NONE, "%s", message->c_str());
        if (std::optional<std::string> title = a.text("title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
        auto* pending = new PendingDialog{std::move(reply), false, message_buttons(a)};
        for (std::size_t i = 0; i < pending->labels.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), pending->labels[i].c_str(), static_cast<gint>(i));
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
        gtk_widget_show_all(dialog);
        return;
    }
    reply(fail("plugin:dialog|" + std::string(op) + " not allowed"));
}

}  // namespace tavrelo::shell::plugins

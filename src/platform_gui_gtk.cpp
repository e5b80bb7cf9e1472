// The native dialogs on Linux, through GTK 3. Called on the GUI thread only;
// GTK keeps to the thread that first opened it.
#include "platform_gui.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <system_error>

#include "loaded_library.hpp"

namespace launcher::platform {

namespace fs = std::filesystem;

namespace {

// GTK is loaded on the first dialog, not linked: its eighty-odd libraries
// cost about 20 ms at every start before main, and most runs never open a
// dialog. The headers still give every entry point its type.
struct Gtk {
    decltype(&gtk_disable_setlocale) disable_setlocale = nullptr;
    decltype(&gtk_init_check) init_check = nullptr;
    decltype(&gtk_events_pending) events_pending = nullptr;
    decltype(&gtk_main_iteration_do) main_iteration_do = nullptr;
    decltype(&gdk_display_get_default) display_get_default = nullptr;
    decltype(&gdk_display_sync) display_sync = nullptr;
    decltype(&gtk_widget_destroy) widget_destroy = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&gtk_window_set_position) window_set_position = nullptr;
    decltype(&gtk_window_set_title) window_set_title = nullptr;
    decltype(&gtk_dialog_run) dialog_run = nullptr;
    decltype(&gtk_file_chooser_dialog_new) file_chooser_dialog_new = nullptr;
    decltype(&gtk_file_chooser_set_current_folder) file_chooser_set_current_folder = nullptr;
    decltype(&gtk_file_chooser_get_filename) file_chooser_get_filename = nullptr;
    decltype(&gtk_message_dialog_new) message_dialog_new = nullptr;
};

// GTK with every entry point found, or null. The library stays loaded for
// the rest of the process: GTK cannot be unloaded.
const Gtk* load_gtk() {
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Gtk gtk;
    const bool found = find_entry(library, "gtk_disable_setlocale", gtk.disable_setlocale) &&
                       find_entry(library, "gtk_init_check", gtk.init_check) &&
                       find_entry(library, "gtk_events_pending", gtk.events_pending) &&
                       find_entry(library, "gtk_main_iteration_do", gtk.main_iteration_do) &&
                       find_entry(library, "gdk_display_get_default", gtk.display_get_default) &&
                       find_entry(library, "gdk_display_sync", gtk.display_sync) &&
                       find_entry(library, "gtk_widget_destroy", gtk.widget_destroy) &&
                       find_entry(library, "g_free", gtk.free) &&
                       find_entry(library, "gtk_window_set_position", gtk.window_set_position) &&
                       find_entry(library, "gtk_window_set_title", gtk.window_set_title) &&
                       find_entry(library, "gtk_dialog_run", gtk.dialog_run) &&
                       find_entry(library, "gtk_file_chooser_dialog_new", gtk.file_chooser_dialog_new) &&
                       find_entry(library, "gtk_file_chooser_set_current_folder", gtk.file_chooser_set_current_folder) &&
                       find_entry(library, "gtk_file_chooser_get_filename", gtk.file_chooser_get_filename) &&
                       find_entry(library, "gtk_message_dialog_new", gtk.message_dialog_new);
    return found ? &gtk : nullptr;
}

// GTK connects to the display on the first dialog, not at start-up: most runs
// never open one, and the headless tests must never touch a display. One
// attempt per process; without GTK or a display it stays unavailable.
const Gtk* gtk_ready() {
    static const Gtk* const ready = []() -> const Gtk* {
        const Gtk* gtk = load_gtk();
        if (gtk == nullptr) return nullptr;
        // Otherwise gtk_init adopts the user's locale for the whole process,
        // and every printf and strtod after the first dialog would write and
        // read "14,375" under a German desktop.
        gtk->disable_setlocale();
        return gtk->init_check(nullptr, nullptr) != FALSE ? gtk : nullptr;
    }();
    return ready;
}

// Dialogs are windows; the checked casts of GTK's macros would need two more
// entry points for what is known here.
GtkWindow* as_window(GtkWidget* dialog) { return reinterpret_cast<GtkWindow*>(dialog); }
GtkDialog* as_dialog(GtkWidget* dialog) { return reinterpret_cast<GtkDialog*>(dialog); }

// Lets GTK handle what the closed dialog left queued and waits until the
// display has taken it all, its window's removal included: the GUI thread
// goes back to our own window, which never runs GTK's loop, so otherwise the
// dialog would stay on screen, frozen, until the next one.
void flush_gtk(const Gtk& gtk) {
    while (gtk.events_pending() != FALSE) gtk.main_iteration_do(FALSE);
    gtk.display_sync(gtk.display_get_default());
}

struct DialogCloser {
    const Gtk* gtk;
    void operator()(GtkWidget* dialog) const {
        gtk->widget_destroy(dialog);
        flush_gtk(*gtk);
    }
};
using Dialog = std::unique_ptr<GtkWidget, DialogCloser>;

struct GFree {
    const Gtk* gtk;
    void operator()(gchar* text) const { gtk->free(text); }
};

// Where the picker opens for `start`: the folder itself, else the nearest one
// above it that exists, which is where the player most likely wants to be
// (the default install folder before the first install, a game folder since
// deleted). GTK climbs from a missing folder by itself, but a start that
// names a file leaves it in an empty view whose Select gives nothing.
std::optional<fs::path> nearest_existing_folder(const fs::path& start) {
    std::error_code ec;
    fs::path folder = fs::absolute(start, ec).lexically_normal();
    if (ec) return std::nullopt;
    while (true) {
        if (fs::is_directory(folder, ec)) return folder;
        if (!folder.has_relative_path()) return std::nullopt;
        folder = folder.parent_path();
    }
}

void centre(const Gtk& gtk, GtkWidget* dialog) {
    // What the system dialogs do for a window without an owner.
    gtk.window_set_position(as_window(dialog), GTK_WIN_POS_CENTER);
}

}  // namespace

std::optional<fs::path> pick_folder(const std::string& title, const fs::path& start) {
    const Gtk* gtk = gtk_ready();
    if (gtk == nullptr) return std::nullopt;
    Dialog dialog(gtk->file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                               "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                               nullptr),
                  DialogCloser{gtk});
    auto* chooser = reinterpret_cast<GtkFileChooser*>(dialog.get());
    centre(*gtk, dialog.get());
    if (!start.empty()) {
        if (auto folder = nearest_existing_folder(start))
            gtk->file_chooser_set_current_folder(chooser, folder->c_str());
    }
    if (gtk->dialog_run(as_dialog(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
    // The file system's own bytes, whatever the names' encoding; null when
    // the choice is not a local folder.
    std::unique_ptr<gchar, GFree> picked(gtk->file_chooser_get_filename(chooser), GFree{gtk});
    if (!picked) return std::nullopt;
    return fs::path(picked.get());
}

void message_box(const std::string& caption, const std::string& text) {
    const Gtk* gtk = gtk_ready();
    if (gtk == nullptr) return;
    Dialog dialog(gtk->message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          text.c_str()),
                  DialogCloser{gtk});
    gtk->window_set_title(as_window(dialog.get()), caption.c_str());
    centre(*gtk, dialog.get());
    gtk->dialog_run(as_dialog(dialog.get()));
}

}  // namespace launcher::platform

// The native dialogs on Linux, through GTK 3. Called on the GUI thread only;
// GTK keeps to the thread that first opened it.
#include "platform_gui.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <system_error>

namespace launcher::platform {

namespace fs = std::filesystem;

namespace {

// GTK connects to the display on the first dialog, not at start-up: most runs
// never open one, and the headless tests must never touch a display. One
// attempt per process; without a display it stays unavailable.
bool gtk_ready() {
    static const bool ready = [] {
        // Otherwise gtk_init adopts the user's locale for the whole process,
        // and every printf and strtod after the first dialog would write and
        // read "14,375" under a German desktop.
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

// Lets GTK handle what the closed dialog left queued and waits until the
// display has taken it all, its window's removal included: the GUI thread
// goes back to our own window, which never runs GTK's loop, so otherwise the
// dialog would stay on screen, frozen, until the next one.
void flush_gtk() {
    while (gtk_events_pending() != FALSE) gtk_main_iteration_do(FALSE);
    gdk_display_sync(gdk_display_get_default());
}

struct DialogCloser {
    void operator()(GtkWidget* dialog) const {
        gtk_widget_destroy(dialog);
        flush_gtk();
    }
};
using Dialog = std::unique_ptr<GtkWidget, DialogCloser>;

struct GFree {
    void operator()(gchar* text) const { g_free(text); }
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

void centre(GtkWidget* dialog) {
    // What the system dialogs do for a window without an owner.
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
}

}  // namespace

std::optional<fs::path> pick_folder(const std::string& title, const fs::path& start) {
    if (!gtk_ready()) return std::nullopt;
    Dialog dialog(gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                              "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                              nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    centre(dialog.get());
    if (!start.empty()) {
        if (auto folder = nearest_existing_folder(start)) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
    }
    if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
    // The file system's own bytes, whatever the names' encoding; null when
    // the choice is not a local folder.
    std::unique_ptr<gchar, GFree> picked(gtk_file_chooser_get_filename(chooser));
    if (!picked) return std::nullopt;
    return fs::path(picked.get());
}

void message_box(const std::string& caption, const std::string& text) {
    if (!gtk_ready()) return;
    Dialog dialog(
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str()));
    gtk_window_set_title(GTK_WINDOW(dialog.get()), caption.c_str());
    centre(dialog.get());
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
}

}  // namespace launcher::platform

// The native dialogs on Windows. Both block the calling thread, the GUI
// thread, until closed; neither has an owner window.
#include "platform_gui.hpp"

#include "platform_win32.hpp"

#include <shobjidl.h>

namespace launcher::platform {

namespace fs = std::filesystem;
using win32::ComRef;

void message_box(const std::string& caption, const std::string& text) {
    const std::vector<char16_t> wide_caption = to_wide_nul(std::string_view(caption));
    const std::vector<char16_t> wide_text = to_wide_nul(std::string_view(text));
    // The answer is always OK (or a failure to show): nothing to act on.
    MessageBoxW(nullptr, win32::wide(wide_text), win32::wide(wide_caption), MB_OK | MB_ICONINFORMATION);
}

namespace {

Error com_error(HRESULT result, std::string context) {
    return os_error(static_cast<int>(result)).context(std::move(context));
}

// The folder picked, nullopt when the player cancelled, or an error when no
// dialog could be shown.
Result<std::optional<fs::path>> show_folder_dialog(const std::string& title, const fs::path& start) {
    const win32::ComScope com;
    IFileOpenDialog* raw_dialog = nullptr;
    HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw_dialog));
    if (FAILED(result)) return fail(com_error(result, "cannot create the folder dialog"));
    const ComRef<IFileOpenDialog> dialog(raw_dialog);

    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options))) {
        // Folders only, and only ones with a path (not libraries or devices).
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    }
    const std::vector<char16_t> wide_title = to_wide_nul(std::string_view(title));
    dialog->SetTitle(win32::wide(wide_title));
    if (!start.empty()) {
        IShellItem* raw_folder = nullptr;
        // A folder that does not exist yet has no shell item: the dialog then
        // opens where the system chooses.
        if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&raw_folder)))) {
            const ComRef<IShellItem> folder(raw_folder);
            // SetFolder, not SetDefaultFolder: the dialog opens here even when
            // it remembers another folder from an earlier use.
            dialog->SetFolder(folder.get());
        }
    }

    result = dialog->Show(nullptr);
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
    if (FAILED(result)) return fail(com_error(result, "cannot show the folder dialog"));

    IShellItem* raw_item = nullptr;
    result = dialog->GetResult(&raw_item);
    if (FAILED(result)) return fail(com_error(result, "cannot read the folder picked"));
    const ComRef<IShellItem> item(raw_item);
    wchar_t* raw_path = nullptr;
    result = item->GetDisplayName(SIGDN_FILESYSPATH, &raw_path);
    const win32::CoTaskString path(raw_path);
    if (FAILED(result) || raw_path == nullptr) return fail(com_error(result, "cannot read the folder picked"));
    return fs::path(raw_path);
}

}  // namespace

std::optional<fs::path> pick_folder(const std::string& title, const fs::path& start) {
    // A dialog that cannot be shown (no desktop) leaves everything as a
    // cancel would, as on Linux without a display.
    auto picked = show_folder_dialog(title, start);
    if (!picked) return std::nullopt;
    return *picked;
}

}  // namespace launcher::platform

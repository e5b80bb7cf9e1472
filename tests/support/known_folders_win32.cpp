#include "support/known_folders.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace launcher::testing {

namespace fs = std::filesystem;

namespace {

// Where the shell keeps each user's folders (values "AppData", "Local
// AppData"); it also writes what it resolved into "Shell Folders", and
// creates that key when it is missing, which must then already exist.
constexpr const wchar_t* kUserShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The folder that holds every user's profile folder, named after the user.
constexpr const wchar_t* kProfileList = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

HKEY create_key(HKEY parent, const std::wstring& path) {
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot create registry key, error " << status;
    return key;
}

void set_path(HKEY parent, const wchar_t* key_path, const wchar_t* name, const fs::path& value) {
    const HKEY key = create_key(parent, key_path);
    const std::wstring& text = value.native();
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot set registry value, error " << status;
    RegCloseKey(key);
}

std::wstring user_name() {
    wchar_t name[512];
    DWORD size = 512;
    if (!GetUserNameW(name, &size)) {
        ADD_FAILURE() << "GetUserNameW failed, error " << GetLastError();
        return L"user";
    }
    return std::wstring(name, size - 1);
}

}  // namespace

struct KnownFolders::Os {
    std::wstring scratch;    // under the real HKEY_CURRENT_USER, removed at the end
    HKEY user = nullptr;     // what HKEY_CURRENT_USER means in this process meanwhile
    HKEY machine = nullptr;  // what HKEY_LOCAL_MACHINE means in this process meanwhile
    fs::path root;

    ~Os() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        if (user != nullptr) RegCloseKey(user);
        if (machine != nullptr) RegCloseKey(machine);
        RegDeleteTreeW(HKEY_CURRENT_USER, scratch.c_str());
    }
};

KnownFolders::KnownFolders(const fs::path& root, Present present)
    : roaming_(root / "roaming"), local_(root / "local"), profile_(root / "profiles" / user_name()),
      os_(std::make_unique<Os>()) {
    static int count = 0;
    os_->root = root;
    os_->scratch = L"Software\\velmora-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
    // Made before the real keys are mapped away.
    os_->user = create_key(HKEY_CURRENT_USER, os_->scratch + L"\\user");
    os_->machine = create_key(HKEY_CURRENT_USER, os_->scratch + L"\\machine");
    RegCloseKey(create_key(os_->user, kShellFolders));
    set(present);
    EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, os_->user), ERROR_SUCCESS);
    EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, os_->machine), ERROR_SUCCESS);
}

KnownFolders::KnownFolders(const fs::path& root) : KnownFolders(root, Present{}) {}

KnownFolders::~KnownFolders() = default;

void KnownFolders::set(Present present) {
    // Without KF_FLAG_DONT_VERIFY the call fails for a folder that does not
    // exist: that is how a folder is made not to resolve.
    const auto folder = [this](bool on, const fs::path& path, const char* absent) {
        if (!on) return os_->root / absent;
        fs::create_directories(path);
        return path;
    };
    set_path(os_->user, kUserShellFolders, L"AppData", folder(present.roaming, roaming_, "absent-roaming"));
    set_path(os_->user, kUserShellFolders, L"Local AppData", folder(present.local, local_, "absent-local"));
    set_path(os_->machine, kProfileList, L"ProfilesDirectory",
             present.profile ? folder(true, profile_, "").parent_path() : os_->root / "absent-profiles");
}

}  // namespace launcher::testing

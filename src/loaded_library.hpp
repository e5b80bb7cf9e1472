// Entry points of the libraries the program loads itself instead of linking:
// GTK on the first dialog, libcurl on the first download.
#pragma once

#include <dlfcn.h>

namespace launcher {

// Sets `entry` to `library`'s `name`, typed as the library's header declares
// it; false when the library lacks it.
template <typename F>
bool find_entry(void* library, const char* name, F& entry) {
    entry = reinterpret_cast<F>(dlsym(library, name));
    return entry != nullptr;
}

}  // namespace launcher

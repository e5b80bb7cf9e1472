// Entry points of the libraries the program loads itself instead of linking:
// GTK on the first dialog, libcurl on the first download, libarchive on the
// first 7z archive.
#pragma once

#include "error.hpp"

#include <dlfcn.h>

#include <string>

namespace launcher {

// Loads the library of soname `name`, kept for the rest of the process; the
// loader's own reason when it cannot.
inline Result<void*> open_library(const char* name) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        return fail(reason != nullptr ? std::string(reason) : std::string(name) + " not found");
    }
    return library;
}

// Sets `entry` to `library`'s `name`, typed as the library's header declares
// it; false when the library lacks it.
template <typename F>
bool find_entry(void* library, const char* name, F& entry) {
    entry = reinterpret_cast<F>(dlsym(library, name));
    return entry != nullptr;
}

}  // namespace launcher

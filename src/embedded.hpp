// Files compiled into the program at build time (cmake/embed.cmake), so that
// nothing is read from disk at run time.
#pragma once

#include <span>

namespace launcher::embedded {

extern const std::span<const unsigned char> dejavu_sans_ttf;  // DejaVu Sans, from fonts-dejavu-core
extern const std::span<const unsigned char> icon_png;         // assets/icon.png
extern const std::span<const unsigned char> logo_png;         // assets/logo.png
extern const std::span<const unsigned char> launcher_bg_png;  // assets/launcher-bg.png

}  // namespace launcher::embedded

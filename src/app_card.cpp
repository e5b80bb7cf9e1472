// The status card: install folder, the job's phase with its bar, and the
// action area at its foot.
#include "app.hpp"

#include "overloaded.hpp"

#include <fmt/format.h>

#include <array>

namespace launcher {

namespace {

std::optional<float> share(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return std::nullopt;
    return static_cast<float>(done) / static_cast<float>(total);
}

std::string bytes_of_total(std::uint64_t done, std::uint64_t total) {
    return fmt::format("{} / {}", format_bytes(done), format_bytes(total));
}

}  // namespace

Phase describe_progress(const Progress& message) {
    return std::visit(
        Overloaded{
            [](const progress::Connecting&) { return Phase{"Connecting", "", std::nullopt}; },
            [](const progress::Downloading& m) {
                if (!m.total) return Phase{"Downloading", format_bytes(m.done), std::nullopt};
                return Phase{"Downloading", bytes_of_total(m.done, *m.total), share(m.done, *m.total)};
            },
            [](const progress::Checking& m) {
                return Phase{"Checking files", fmt::format("{} / {}", m.done, m.total), share(m.done, m.total)};
            },
            [](const progress::Updating& m) {
                return Phase{fmt::format("Updating {}", m.file), bytes_of_total(m.done, m.total),
                             share(m.done, m.total)};
            },
            [](const progress::Unpacking& m) {
                return Phase{"Unpacking", bytes_of_total(m.done, m.total), share(m.done, m.total)};
            },
            [](const progress::Done&) { return Phase{"Ready to play", "", 1.0f}; },
            // The failure's text belongs to the status line, not the card.
            [](const progress::Failed&) { return Phase{"Failed", "", 0.0f}; },
        },
        message);
}

std::string format_bytes(std::uint64_t n) {
    if (n < 1024) return fmt::format("{} B", n);
    constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(n) / 1024.0;
    std::size_t unit = 0;
    while (unit + 1 < units.size() && v >= 1024.0) {
        v /= 1024.0;
        ++unit;
    }
    // fmt rounds the exact binary value, ties to even, as the display wants.
    return fmt::format("{:.1f} {}", v, units[unit]);
}

}  // namespace launcher

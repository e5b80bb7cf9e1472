#include "progress.hpp"

#include <fmt/format.h>

namespace launcher {

namespace {
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang 16 (the fuzz build) does not deduce aggregate template arguments yet.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

std::string describe(const Progress& p) {
    return std::visit(
        Overloaded{
            [](const progress::Connecting&) { return std::string("Connecting"); },
            [](const progress::Downloading& m) {
                return m.total ? fmt::format("Downloading {{ done: {}, total: Some({}) }}", m.done, *m.total)
                               : fmt::format("Downloading {{ done: {}, total: None }}", m.done);
            },
            [](const progress::Checking& m) { return fmt::format("Checking {{ done: {}, total: {} }}", m.done, m.total); },
            [](const progress::Updating& m) {
                return fmt::format("Updating {{ file: \"{}\", done: {}, total: {} }}", m.file, m.done, m.total);
            },
            [](const progress::Unpacking& m) { return fmt::format("Unpacking {{ done: {}, total: {} }}", m.done, m.total); },
            [](const progress::Done&) { return std::string("Done"); },
            [](const progress::Failed& m) { return fmt::format("Failed(\"{}\")", m.text); },
        },
        p);
}

void ProgressSender::send(Progress message) {
    // A receiver that is gone (a newer job, a closed window) is not an error.
    (void)tx.send(std::move(message));
    if (ctx) ctx->request_repaint();
}

}  // namespace launcher

#include "progress.hpp"

#include "overloaded.hpp"

#include <fmt/format.h>

#include <system_error>

namespace launcher {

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

JobChannel open_job_channel(std::shared_ptr<GuiContext> ctx) {
    auto [tx, rx] = ProgressChannel::make();
    return JobChannel{ProgressSender{std::move(tx), std::move(ctx)}, std::move(rx)};
}

Result<std::thread> spawn_worker(WorkerEntry entry, ProgressSender sender, WorkerJob job) {
    // std::thread reports a refused thread by throwing; that stops here and
    // becomes a value like every other failure.
    try {
        return std::thread(std::move(entry), std::move(sender), std::move(job));
    } catch (const std::system_error& e) {
        return fail(Error::from(e.code()).context("failed to spawn thread"));
    }
}

}  // namespace launcher

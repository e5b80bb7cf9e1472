// Runs one patch pass in its own process, so a test can run it as an
// unprivileged user (for whom permission bits count, unlike root).
// Usage: patch_pass MANIFEST_URL CLIENT_ROOT
// Prints each progress message, then each `launcher::patch` log event as
// "LEVEL message", one per line.
#include <cstdio>

#include "log.hpp"
#include "patch.hpp"

int main(int argc, char** argv) {
    using namespace launcher;
    if (argc != 3) {
        std::fprintf(stderr, "usage: patch_pass MANIFEST_URL CLIENT_ROOT\n");
        return 2;
    }
    log::Capture cap;
    // The worker on this thread: the process is the job.
    JobChannel channel = open_job_channel(nullptr);
    run_patch_worker(std::move(channel.sender), WorkerJob{argv[1], argv[2], new_cancel_flag()},
                     std::chrono::seconds(10));
    while (auto m = channel.receiver.try_recv()) std::printf("%s\n", describe(*m).c_str());
    for (const auto& e : cap.events())
        if (e.target == "launcher::patch")
            std::printf("%s %s\n", std::string(log::level_name(e.level)).c_str(), e.message.c_str());
    return 0;
}

// One patch pass as the worker runs it, for the download benchmarks.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "bench_util.hpp"
#include "http.hpp"
#include "patch.hpp"

namespace bench {

// Seconds of one `run_patch` of `root` against `manifest_url`, timed from the
// manifest's request on. The client is built as the worker builds it (every
// read also looks at the job's flag). Stops the benchmark unless the pass
// downloaded exactly `downloads` files.
inline double timed_patch(const std::string& manifest_url, const fs::path& root, std::uint64_t downloads) {
    auto [tx, rx] = launcher::ProgressChannel::make();
    launcher::ProgressSender sender{std::move(tx), nullptr};
    launcher::WorkerJob job{manifest_url, root, launcher::new_cancel_flag()};
    auto client = launcher::build_http_client({.cancel = job.cancel});
    if (!client) die(client.error().long_form());
    return seconds([&] {
        auto stats = launcher::run_patch(job, *client, sender);
        if (!stats) die(stats.error().long_form());
        if (stats->downloaded != downloads)
            die(fmt::format("{} of {} files were downloaded", stats->downloaded, downloads));
    });
}

}  // namespace bench

// Opens arbitrary bytes as a zip archive and reads every entry to its end,
// through both Deflate decoders, with a bound on the output per input so a
// small Deflate bomb cannot stall the run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip.hpp"

namespace {

constexpr std::uint64_t kOutputBudget = 32u << 20;  // per decoder, 64 MiB per input in all

void read_everything(const std::string& path, launcher::DeflateEngine engine) {
    auto archive = launcher::ZipArchive::open(path, engine);
    if (!archive) return;
    // Entries are read while the list is walked, as the unpacker does.
    const std::vector<launcher::ZipEntry> entries = archive->entries();
    std::vector<std::byte> buffer(1 << 16);
    std::uint64_t total = 0;
    for (const launcher::ZipEntry& entry : entries) {
        auto reader = archive->entry_reader(entry);
        if (!reader) continue;
        for (;;) {
            auto n = reader->read(buffer);
            if (!n || *n == 0) break;
            if (*n > buffer.size()) __builtin_trap();
            total += *n;
            if (total >= kOutputBudget) return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("fuzz-zip", MFD_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == size) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        read_everything(path, launcher::DeflateEngine::isal);
        read_everything(path, launcher::DeflateEngine::zlib);
    }
    close(fd);
    return 0;
}

/*
 * Makes a uniquely named file on /dev/shm with mkstemp, fills it through write_file and, when
 * asked, lengthens it with resize_file; the destructor removes it. A separate helper compares the
 * device numbers that stat reports.
 */
#include "support/shm_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/temp_dir.hpp"

namespace launcher::testing {

ShmFile::ShmFile(std::string_view content, std::uint64_t size) {
    char name[] = "/dev/shm/velmora-test-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot create a file on /dev/shm");
    ::close(fd);
    path_ = name;
    write_file(path_, content);
    // The file only ever grows here: 10 bytes of content with size 4096 gain 4086 zero bytes,
    // while a size of 10 or less leaves it as written.
    if (size > content.size()) std::filesystem::resize_file(path_, size);
}

ShmFile::~ShmFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

bool on_different_file_systems(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        throw std::runtime_error("cannot stat " + a.string() + " or " + b.string());
    return sa.st_dev != sb.st_dev;
}

}  // namespace launcher::testing

/*
 * Builds 7z archives for tests in two ways. write_7z uses libarchive's 7zip writer on a list of
 * items. run_7zz, outside Windows, runs the 7zz program inside a folder to archive named files
 * with extra switches. write_7z sets LZMA2 at level 1, writes a header per item and data for
 * non-empty files, and then closes. Each libarchive failure becomes a runtime_error carrying the
 * library's message.
 */
#include "support/seven_zip_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#ifndef _WIN32
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <memory>
#include <stdexcept>

namespace launcher::testing {

namespace {
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Any result but ARCHIVE_OK throws, including warnings. "?" stands in when libarchive gives no
// message.
void check(archive* a, int r, const char* what) {
    if (r != ARCHIVE_OK) {
        const char* text = archive_error_string(a);
        throw std::runtime_error(std::string(what) + ": " + (text ? text : "?"));
    }
}
}  // namespace

void write_7z(const std::filesystem::path& path, const std::vector<SevenZipItem>& items) {
#ifndef _WIN32
    // The writer converts names to UTF-16 through the locale's ctype (on
    // Windows names are given in UTF-16 instead).
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) throw std::runtime_error("no C.UTF-8 locale");
    // uselocale changes only this thread's locale, so other threads keep theirs.
    const locale_t previous = uselocale(utf8);
    // Runs on every exit, including a throw. It makes the previous locale current again before
    // freeing `utf8`, because a locale must not be freed while it is still in use.
    struct Restore {
        locale_t previous, utf8;
        ~Restore() {
            uselocale(previous);
            freelocale(utf8);
        }
    } restore{previous, utf8};
#endif
    // The deleter frees the writer on every exit, including when a check throws.
    std::unique_ptr<archive, WriterDeleter> a(archive_write_new());
    check(a.get(), archive_write_set_format_7zip(a.get()), "format");
    check(a.get(), archive_write_set_format_option(a.get(), "7zip", "compression", "lzma2"), "compression");
    // Fixtures favour speed over size.
    check(a.get(), archive_write_set_format_option(a.get(), "7zip", "compression-level", "1"), "level");
#ifdef _WIN32
    check(a.get(), archive_write_open_filename_w(a.get(), path.c_str()), "open");
#else
    check(a.get(), archive_write_open_filename(a.get(), path.c_str()), "open");
#endif
    for (const SevenZipItem& item : items) {
        std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
#ifdef _WIN32
        // Here the UTF-8 form passes through the ANSI code page: only the
        // UTF-16 one keeps every name.
        const std::filesystem::path name(std::u8string(item.name.begin(), item.name.end()));
        archive_entry_copy_pathname_w(e.get(), name.c_str());
#else
        archive_entry_set_pathname_utf8(e.get(), item.name.c_str());
#endif
        // Folders get mode 0755 and size 0; files get mode 0644 and their byte count.
        archive_entry_set_filetype(e.get(), item.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e.get(), item.folder ? 0755 : 0644);
        archive_entry_set_size(e.get(), item.folder ? 0 : static_cast<la_int64_t>(item.data.size()));
        check(a.get(), archive_write_header(a.get(), e.get()), "header");
        // Folders and empty files get a header only.
        if (!item.folder && !item.data.empty()) {
            const la_ssize_t n = archive_write_data(a.get(), item.data.data(), item.data.size());
            if (n != static_cast<la_ssize_t>(item.data.size())) throw std::runtime_error("short 7z data write");
        }
    }
    // Closing finishes the archive, so its result is checked like any other step.
    check(a.get(), archive_write_close(a.get()), "close");
}

#ifndef _WIN32
void run_7zz(const std::filesystem::path& archive, const std::filesystem::path& folder,
             const std::vector<std::string>& names, const std::vector<std::string>& switches) {
    // -bd, -bso0 and -bsp0 silence the progress indicator and normal output. The caller's switches
    // go before the archive name, and "--" makes names that begin with '-' count as file names.
    std::vector<std::string> args{"7zz", "a", "-t7z", "-bd", "-bso0", "-bsp0"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(archive.string());
    args.push_back("--");
    args.insert(args.end(), names.begin(), names.end());
    std::vector<char*> argv;
    // execvp needs mutable char pointers; `args` owns the strings and outlives the exec.
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child enters `folder` so that names are relative to it. It exits with 126 if chdir
        // fails and 127 if exec fails, and both count as failure in the parent.
        if (chdir(folder.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // Death by a signal or any nonzero exit status throws.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("7zz failed");
}
#endif

}  // namespace launcher::testing

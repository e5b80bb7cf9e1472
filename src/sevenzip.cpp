#include "sevenzip.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#ifdef _WIN32
#include "platform_win32.hpp"
#else
#include "loaded_library.hpp"

#include <locale.h>
#endif

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace launcher {

namespace {

// The libarchive calls the reader makes. On Windows libarchive is linked in.
// Here it is loaded by the first 7z archive opened rather than linked: with
// what it brings (libxml2, ICU, nettle, four compressors) it cost about 5 ms
// of every start, and only an install from a 7z archive needs it.
struct LibArchive {
    decltype(&archive_entry_filetype) entry_filetype;
    decltype(&archive_entry_pathname) entry_pathname;
    decltype(&archive_entry_pathname_utf8) entry_pathname_utf8;
    decltype(&archive_entry_pathname_w) entry_pathname_w;
    decltype(&archive_entry_size) entry_size;
    decltype(&archive_entry_size_is_set) entry_size_is_set;
    decltype(&archive_errno) errno_of;
    decltype(&archive_error_string) error_string;
    decltype(&archive_read_data) read_data;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_next_header) read_next_header;
    decltype(&archive_read_open_filename) read_open_filename;
    decltype(&archive_read_open_filename_w) read_open_filename_w;
    decltype(&archive_read_support_format_7zip) read_support_format_7zip;
};

#ifdef _WIN32
Result<LibArchive> load_libarchive() {
    return LibArchive{
        .entry_filetype = archive_entry_filetype,
        .entry_pathname = archive_entry_pathname,
        .entry_pathname_utf8 = archive_entry_pathname_utf8,
        .entry_pathname_w = archive_entry_pathname_w,
        .entry_size = archive_entry_size,
        .entry_size_is_set = archive_entry_size_is_set,
        .errno_of = archive_errno,
        .error_string = archive_error_string,
        .read_data = archive_read_data,
        .read_free = archive_read_free,
        .read_new = archive_read_new,
        .read_next_header = archive_read_next_header,
        .read_open_filename = archive_read_open_filename,
        .read_open_filename_w = archive_read_open_filename_w,
        .read_support_format_7zip = archive_read_support_format_7zip,
    };
}
#else
Result<LibArchive> load_libarchive() {
    const Result<void*> opened = open_library("libarchive.so.13");
    if (!opened) return fail(opened.error());
    void* const library = *opened;
    LibArchive lib{};
    const bool found = find_entry(library, "archive_entry_filetype", lib.entry_filetype) &&
                       find_entry(library, "archive_entry_pathname", lib.entry_pathname) &&
                       find_entry(library, "archive_entry_pathname_utf8", lib.entry_pathname_utf8) &&
                       find_entry(library, "archive_entry_pathname_w", lib.entry_pathname_w) &&
                       find_entry(library, "archive_entry_size", lib.entry_size) &&
                       find_entry(library, "archive_entry_size_is_set", lib.entry_size_is_set) &&
                       find_entry(library, "archive_errno", lib.errno_of) &&
                       find_entry(library, "archive_error_string", lib.error_string) &&
                       find_entry(library, "archive_read_data", lib.read_data) &&
                       find_entry(library, "archive_read_free", lib.read_free) &&
                       find_entry(library, "archive_read_new", lib.read_new) &&
                       find_entry(library, "archive_read_next_header", lib.read_next_header) &&
                       find_entry(library, "archive_read_open_filename", lib.read_open_filename) &&
                       find_entry(library, "archive_read_open_filename_w", lib.read_open_filename_w) &&
                       find_entry(library, "archive_read_support_format_7zip", lib.read_support_format_7zip);
    if (!found) return fail("libarchive.so.13 lacks an entry point this program uses");
    return lib;
}
#endif

// Loaded once per process, by the first thread to ask, and kept.
const Result<LibArchive>& loaded_libarchive() {
    static const Result<LibArchive> loaded = load_libarchive();
    return loaded;
}

// Every call comes after open_reader found the library: each needs a reader.
const LibArchive& lib() { return *loaded_libarchive(); }

struct ArchiveReadDeleter {
    void operator()(archive* a) const { lib().read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadDeleter>;

#ifdef _WIN32
// Here libarchive keeps a 7z entry's UTF-16 name as it is and opens files by
// their UTF-16 names: no locale stands between a name and its file.
class Utf8CtypeOnThisThread {};

int open_file(archive* a, const std::filesystem::path& path, std::size_t block) {
    return lib().read_open_filename_w(a, path.c_str(), block);
}

std::optional<std::string> entry_name(archive_entry* e) {
    const wchar_t* name = lib().entry_pathname_w(e);
    if (name == nullptr) return std::nullopt;
    return platform::win32::utf8_of(name);
}
#else
// Under the C locale libarchive cannot convert a 7z entry's UTF-16 name and
// gives no name at all for anything outside ASCII; a UTF-8 ctype on this
// thread alone fixes that without touching the rest of the process.
class Utf8CtypeOnThisThread {
public:
    Utf8CtypeOnThisThread() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (utf8_ != nullptr) previous_ = uselocale(utf8_);
    }
    ~Utf8CtypeOnThisThread() {
        if (utf8_ == nullptr) return;
        uselocale(previous_);
        freelocale(utf8_);
    }
    Utf8CtypeOnThisThread(const Utf8CtypeOnThisThread&) = delete;
    Utf8CtypeOnThisThread& operator=(const Utf8CtypeOnThisThread&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = nullptr;
};

int open_file(archive* a, const std::filesystem::path& path, std::size_t block) {
    return lib().read_open_filename(a, path.c_str(), block);
}

std::optional<std::string> entry_name(archive_entry* e) {
    const char* name = lib().entry_pathname_utf8(e);
    if (name == nullptr) name = lib().entry_pathname(e);
    if (name == nullptr) return std::nullopt;
    return std::string(name);
}
#endif

// libarchive reads the file in blocks of this size.
constexpr std::size_t kReadBlock = 1 << 20;

// A truncated 7z can fail with errno 0 and no error string; the player must
// still read something that points at the archive.
Error archive_error(archive* a, std::string operation) {
    const char* text = lib().error_string(a);
    const std::string message = text != nullptr && *text != '\0'
                                    ? std::string(text)
                                    : std::string("libarchive gave no reason; the archive is probably truncated or damaged");
    // libarchive's own codes for a bad format, a misuse and "anything else"
    // are no OS errors; any other is the system's.
    const int code = lib().errno_of(a);
    Error e = code > 0 && code != EILSEQ && code != EINVAL ? Error::os(code).context(message) : Error(message);
    return std::move(e).context(std::move(operation));
}

Result<ArchiveReader> open_reader(const std::filesystem::path& path) {
    if (const Result<LibArchive>& loaded = loaded_libarchive(); !loaded)
        return fail(loaded.error().context("loading libarchive"));
    ArchiveReader a(lib().read_new());
    if (!a) return fail(Error::os(ENOMEM).context("allocating an archive reader"));
    if (lib().read_support_format_7zip(a.get()) != ARCHIVE_OK)
        return fail(archive_error(a.get(), "setting up the 7z format"));
    if (open_file(a.get(), path, kReadBlock) != ARCHIVE_OK)
        return fail(archive_error(a.get(), "opening the archive"));
    return a;
}

SevenZipEntry describe_entry(archive_entry* e) {
    SevenZipEntry out;
    if (auto name = entry_name(e)) out.name = std::move(*name);
    out.is_folder = lib().entry_filetype(e) == AE_IFDIR;
    const la_int64_t size = lib().entry_size_is_set(e) ? lib().entry_size(e) : 0;
    out.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    // A 7z "empty stream" entry (an empty file, a folder) has no data.
    out.has_data = out.size > 0;
    return out;
}

bool failed(int r) { return r != ARCHIVE_OK && r != ARCHIVE_WARN; }

}  // namespace

struct SevenZipStream::Impl {
    archive* a;
    const SevenZipEntry& entry;
    bool ended = false;
};

Result<std::size_t> SevenZipStream::read(std::span<std::byte> buffer) {
    if (impl_->ended || buffer.empty()) return 0;
    const la_ssize_t r = lib().read_data(impl_->a, buffer.data(), buffer.size());
    // ARCHIVE_WARN here is a CRC mismatch: the data is damaged, so it is no
    // less an error than a decoder failure.
    if (r < 0) return fail(archive_error(impl_->a, fmt::format("reading the data of '{}'", impl_->entry.name)));
    if (r == 0) impl_->ended = true;
    return static_cast<std::size_t>(r);
}

SevenZipArchive::SevenZipArchive(SevenZipArchive&&) noexcept = default;
SevenZipArchive& SevenZipArchive::operator=(SevenZipArchive&&) noexcept = default;
SevenZipArchive::~SevenZipArchive() = default;

Result<SevenZipArchive> SevenZipArchive::open(const std::filesystem::path& path) {
    [[maybe_unused]] Utf8CtypeOnThisThread utf8;
    auto reader = open_reader(path);
    if (!reader) return fail(std::move(reader.error()));
    archive* a = reader->get();

    // Walking the headers alone is cheap: libarchive decodes an entry's data
    // only when it is read.
    std::vector<SevenZipEntry> entries;
    for (;;) {
        archive_entry* e = nullptr;
        const int r = lib().read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (failed(r)) return fail(archive_error(a, "reading the headers"));
        entries.push_back(describe_entry(e));
    }
    return SevenZipArchive(path, std::move(entries));
}

Status SevenZipArchive::for_each(const Callback& callback) {
    [[maybe_unused]] Utf8CtypeOnThisThread utf8;
    auto reader = open_reader(path_);
    if (!reader) return fail(std::move(reader.error()));
    archive* a = reader->get();

    for (std::size_t i = 0;; ++i) {
        archive_entry* e = nullptr;
        // Also skips whatever the callback left unread of the previous entry.
        const int r = lib().read_next_header(a, &e);
        if (r == ARCHIVE_EOF) return {};
        if (failed(r)) {
            const std::string op = i == 0 ? std::string("reading the first header")
                                          : fmt::format("reading the header after '{}'", entries_[i - 1].name);
            return fail(archive_error(a, op));
        }
        // The file was listed by `open`; a second reading that finds more
        // entries means it changed under us.
        if (i >= entries_.size()) return fail(Error("the archive holds more entries than were listed").context("iterating"));
        SevenZipStream::Impl impl{a, entries_[i]};
        SevenZipStream stream(impl);
        auto answer = callback(entries_[i], stream);
        if (!answer) return fail(std::move(answer.error()));
        if (*answer == EntryAnswer::Stop) return {};
    }
}

}  // namespace launcher

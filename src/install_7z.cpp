#include "install_7z.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <locale.h>

#include <cerrno>

#include <utility>

namespace launcher {

namespace {

struct ArchiveReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadDeleter>;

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

// libarchive reads the file in blocks of this size.
constexpr std::size_t kReadBlock = 1 << 20;

// A truncated 7z can fail with errno 0 and no error string; the player must
// still read something that points at the archive.
SevenZipError archive_error(archive* a, std::string operation) {
    SevenZipError e;
    e.kind = SevenZipError::Kind::Archive;
    e.os_code = archive_errno(a);
    const char* text = archive_error_string(a);
    e.description = text != nullptr && *text != '\0'
                        ? std::string(text)
                        : std::string("libarchive gave no reason; the archive is probably truncated or damaged");
    e.operation = std::move(operation);
    return e;
}

std::expected<ArchiveReader, SevenZipError> open_reader(const std::filesystem::path& path) {
    ArchiveReader a(archive_read_new());
    if (!a) return std::unexpected(SevenZipError::io(ENOMEM, "cannot allocate an archive reader"));
    if (archive_read_support_format_7zip(a.get()) != ARCHIVE_OK) return std::unexpected(archive_error(a.get(), "setting up the 7z format"));
    if (archive_read_open_filename(a.get(), path.c_str(), kReadBlock) != ARCHIVE_OK)
        return std::unexpected(archive_error(a.get(), "opening the archive"));
    return a;
}

SevenZipEntry describe_entry(archive_entry* e) {
    SevenZipEntry out;
    const char* name = archive_entry_pathname_utf8(e);
    if (name == nullptr) name = archive_entry_pathname(e);
    if (name != nullptr) out.name = name;
    out.is_folder = archive_entry_filetype(e) == AE_IFDIR;
    const la_int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    out.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    // A 7z "empty stream" entry (an empty file, a folder) has no data.
    out.has_data = out.size > 0;
    return out;
}

bool failed(int r) { return r != ARCHIVE_OK && r != ARCHIVE_WARN; }

}  // namespace

SevenZipError SevenZipError::io(int errnum, std::string description) {
    SevenZipError e;
    e.kind = Kind::Io;
    e.os_code = errnum;
    e.description = std::move(description);
    return e;
}

SevenZipError SevenZipError::io(const Error& err) {
    // An OS error keeps its code; anything else keeps its text.
    if (err.os_code() != 0 && err.chain().size() == 1) return io(err.os_code());
    return io(err.os_code(), err.long_form());
}

std::string SevenZipError::diagnostic() const {
    if (kind == Kind::Io) {
        const std::string os = os_code != 0 ? Error::os(os_code).outermost() : std::string("no os error");
        return fmt::format("Io {{ error: \"{}\", description: \"{}\" }}", os, description);
    }
    return fmt::format("Archive {{ operation: \"{}\", errno: {}, message: \"{}\" }}", operation, os_code, description);
}

struct SevenZipStream::Impl {
    archive* a;
    const SevenZipEntry& entry;
    bool ended = false;
};

std::expected<std::size_t, SevenZipError> SevenZipStream::read(std::span<std::byte> buffer) {
    if (impl_->ended || buffer.empty()) return 0;
    const la_ssize_t r = archive_read_data(impl_->a, buffer.data(), buffer.size());
    // ARCHIVE_WARN here is a CRC mismatch: the data is damaged, so it is no
    // less an error than a decoder failure.
    if (r < 0) return std::unexpected(archive_error(impl_->a, fmt::format("reading the data of '{}'", impl_->entry.name)));
    if (r == 0) impl_->ended = true;
    return static_cast<std::size_t>(r);
}

SevenZipArchive::SevenZipArchive(SevenZipArchive&&) noexcept = default;
SevenZipArchive& SevenZipArchive::operator=(SevenZipArchive&&) noexcept = default;
SevenZipArchive::~SevenZipArchive() = default;

std::expected<SevenZipArchive, SevenZipError> SevenZipArchive::open(const std::filesystem::path& path) {
    Utf8CtypeOnThisThread utf8;
    auto reader = open_reader(path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    archive* a = reader->get();

    // Walking the headers alone is cheap: libarchive decodes an entry's data
    // only when it is read.
    std::vector<SevenZipEntry> entries;
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (failed(r)) return std::unexpected(archive_error(a, "reading the headers"));
        entries.push_back(describe_entry(e));
    }
    return SevenZipArchive(path, std::move(entries));
}

std::expected<void, SevenZipError> SevenZipArchive::for_each(const Callback& callback) {
    Utf8CtypeOnThisThread utf8;
    auto reader = open_reader(path_);
    if (!reader) return std::unexpected(std::move(reader.error()));
    archive* a = reader->get();

    for (std::size_t i = 0;; ++i) {
        archive_entry* e = nullptr;
        // Also skips whatever the callback left unread of the previous entry.
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) return {};
        if (failed(r)) {
            const std::string op = i == 0 ? std::string("reading the first header")
                                          : fmt::format("reading the header after '{}'", entries_[i - 1].name);
            return std::unexpected(archive_error(a, op));
        }
        // The file was listed by `open`; a second reading that finds more
        // entries means it changed under us.
        if (i >= entries_.size())
            return std::unexpected(SevenZipError{SevenZipError::Kind::Archive, 0,
                                                 "the archive holds more entries than were listed", "iterating"});
        SevenZipStream::Impl impl{a, entries_[i]};
        SevenZipStream stream(impl);
        auto answer = callback(entries_[i], stream);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (*answer == EntryAnswer::Stop) return {};
    }
}

}  // namespace launcher

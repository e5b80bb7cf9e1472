/*
 * Turns zip records and entries into raw little-endian bytes so tests can craft both valid and
 * malformed archives. Each record type's bytes() writes its fields in format order and appends its
 * variable-length parts. Archive::build lays out an optional prefix, then each entry's local
 * header and data, then the central directory, optionally the zip64 record, locator and filler,
 * and finally the end record. It fills in sizes and offsets itself, runs each test hook afterwards
 * so a hook's values win, and can report the resulting positions through a Layout.
 */
#include "support/zip_builder.hpp"

#include <zlib.h>

#include <stdexcept>
#include <utility>

namespace launcher::testing::zip {

// Low byte first: 0x1234 is written as 34 12.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
// Built from two 16-bit halves, low half first, so 0x12345678 becomes 78 56 34 12.
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

namespace {
// A forced length lets a header claim a size its string does not have; otherwise the real size is
// cast to 16 bits, so a 65,536-byte string would be written as 0.
std::uint16_t length_of(const std::string& s, const std::optional<std::uint16_t>& forced) {
    return forced ? *forced : static_cast<std::uint16_t>(s.size());
}
}  // namespace

// Only the two lengths are derived from the strings; every other field is written exactly as set,
// including a crc32 of 0.
std::string LocalHeader::bytes() const {
    std::string out;
    put32(out, signature);
    put16(out, version_needed);
    put16(out, flags);
    put16(out, method);
    put16(out, time);
    put16(out, date);
    put32(out, crc32);
    put32(out, compressed_size);
    put32(out, uncompressed_size);
    put16(out, length_of(name, name_length));
    put16(out, length_of(extra, extra_length));
    return out + name + extra;
}

std::string CentralHeader::bytes() const {
    std::string out;
    put32(out, signature);
    put16(out, version_made_by);
    put16(out, version_needed);
    put16(out, flags);
    put16(out, method);
    put16(out, time);
    put16(out, date);
    put32(out, crc32);
    put32(out, compressed_size);
    put32(out, uncompressed_size);
    put16(out, length_of(name, name_length));
    put16(out, length_of(extra, extra_length));
    put16(out, length_of(comment, comment_length));
    put16(out, disk_start);
    put16(out, internal_attributes);
    put32(out, external_attributes);
    put32(out, local_header_offset);
    return out + name + extra + comment;
}

std::string EndRecord::bytes() const {
    std::string out;
    put32(out, signature);
    put16(out, disk);
    put16(out, directory_disk);
    put16(out, entries_on_disk);
    put16(out, total_entries);
    put32(out, directory_size);
    put32(out, directory_offset);
    put16(out, length_of(comment, comment_length));
    return out + comment;
}

std::string Zip64EndRecord::bytes() const {
    std::string out;
    put32(out, signature);
    put64(out, record_size);
    put16(out, version_made_by);
    put16(out, version_needed);
    put32(out, disk);
    put32(out, directory_disk);
    put64(out, entries_on_disk);
    put64(out, total_entries);
    put64(out, directory_size);
    put64(out, directory_offset);
    return out + extensible_data;
}

std::string Zip64Locator::bytes() const {
    std::string out;
    put32(out, signature);
    put32(out, record_disk);
    put64(out, record_offset);
    put32(out, total_disks);
    return out;
}

// The size field counts only `data`, not the 4-byte id and size prefix.
std::string extra_record(std::uint16_t id, std::string_view data) {
    std::string out;
    put16(out, id);
    put16(out, static_cast<std::uint16_t>(data.size()));
    out += data;
    return out;
}

// Two values give an extra field of 4 + 16 bytes.
std::string zip64_extra(const std::vector<std::uint64_t>& values) {
    std::string data;
    for (std::uint64_t v : values) put64(data, v);
    return extra_record(0x0001, data);
}

std::string deflate_raw(std::string_view data, int level) {
    z_stream zs{};
    // A negative window size of -15 asks zlib for raw Deflate with a 32K window, with no zlib
    // header or trailer.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound sizes the buffer so a single Z_FINISH call can hold the whole stream.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    // zlib's input pointer is non-const, but deflate only reads from it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // The string is trimmed to what was written and the stream is freed before the result is
    // checked, so the throw below does not leak the stream.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// Method stays 0, so the stored bytes are also the uncompressed bytes; the crc stays 0 unless a
// hook sets it.
Entry stored(std::string name, std::string data) {
    Entry e;
    e.name = std::move(name);
    e.uncompressed_size = static_cast<std::uint32_t>(data.size());
    e.data = std::move(data);
    return e;
}

Entry deflated(std::string name, std::string_view data) {
    Entry e;
    e.name = std::move(name);
    e.method = 8;
    e.uncompressed_size = static_cast<std::uint32_t>(data.size());
    // build later takes the compressed size from data.size(), so only the uncompressed size is
    // recorded here.
    e.data = deflate_raw(data);
    return e;
}

// Offsets count from the start of the output, prefix included: with a 3-byte prefix, the first
// local header sits at offset 3.
std::string Archive::build(Layout* layout) const {
    Layout where;
    std::string out = prefix;
    for (const Entry& e : entries) {
        where.local_offsets.push_back(out.size());
        LocalHeader h;
        h.method = e.method;
        h.compressed_size = static_cast<std::uint32_t>(e.data.size());
        h.uncompressed_size = e.uncompressed_size;
        h.name = e.name;
        // The hook runs after the defaults are filled in, so whatever it changes is written as is.
        if (e.local) e.local(h);
        out += h.bytes();
        out += e.data;
    }
    where.directory_offset = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        CentralHeader h;
        h.method = e.method;
        h.compressed_size = static_cast<std::uint32_t>(e.data.size());
        h.uncompressed_size = e.uncompressed_size;
        h.name = e.name;
        // Each central header points at the offset recorded for the same index in the first loop,
        // truncated to 32 bits.
        h.local_header_offset = static_cast<std::uint32_t>(where.local_offsets[i]);
        if (e.central) e.central(h);
        out += h.bytes();
    }
    where.directory_size = out.size() - where.directory_offset;

    // The real counts and positions are set first; in zip64 mode they are overwritten with
    // saturated values further down.
    EndRecord end_record;
    end_record.entries_on_disk = static_cast<std::uint16_t>(entries.size());
    end_record.total_entries = static_cast<std::uint16_t>(entries.size());
    end_record.directory_size = static_cast<std::uint32_t>(where.directory_size);
    end_record.directory_offset = static_cast<std::uint32_t>(where.directory_offset);
    if (zip64) {
        where.zip64_record_offset = out.size();
        Zip64EndRecord r;
        r.entries_on_disk = entries.size();
        r.total_entries = entries.size();
        r.directory_size = where.directory_size;
        r.directory_offset = where.directory_offset;
        if (zip64_record) zip64_record(r);
        out += r.bytes();
        Zip64Locator l;
        // The locator points at the zip64 record before the `locator` hook can move it elsewhere.
        l.record_offset = *where.zip64_record_offset;
        if (locator) locator(l);
        out += l.bytes();
        out += between_locator_and_end;
        // Saturated values make a reader fall back on the zip64 record; the `end` hook can still
        // restore or change them.
        end_record.entries_on_disk = kSaturated16;
        end_record.total_entries = kSaturated16;
        end_record.directory_size = kSaturated32;
        end_record.directory_offset = kSaturated32;
    }
    if (end) end(end_record);
    where.end_record_offset = out.size();
    out += end_record.bytes();
    // `where` is handed over only when the caller asked for it; a null `layout` simply discards
    // it.
    if (layout != nullptr) *layout = std::move(where);
    return out;
}

}  // namespace launcher::testing::zip

/*
 * Finds the members of a zip held in memory and unpacks them one at a time. zipMembers locates the
 * end record, follows it to the central directory and turns each entry into a ZipMember;
 * zipMemberBytes takes such an entry with the same archive, goes to its local header and returns
 * the checked bytes. Offsets from the archive are compared with its size or the end record before
 * they are followed, and a failed check gives none rather than a partial result.
 */
#include "zip_members.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace jev::runtime {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kDirectoryBytes = 46;
constexpr std::size_t kLocalBytes = 30;
constexpr std::uint32_t kNeeds64 = 0xFFFFFFFF;

// Little-endian, for widths up to 4, with no bounds check: the caller must know that at + width
// lies inside. The bytes 50 4B at width 2 give 0x4B50.
std::uint32_t le(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::optional<std::vector<ZipMember>> zipMembers(std::string_view archive) {
    if (archive.size() < kEndBytes) return std::nullopt;
    // The end record sits in the last 22 bytes plus a comment of at most 65,535 bytes.
    const std::size_t lowest = archive.size() > kEndBytes + 0xFFFF ? archive.size() - kEndBytes - 0xFFFF : 0;
    std::optional<std::size_t> end;
    // Searches backwards, so the last signature wins. Starting one too high suits the decrement in
    // the test: for 22 bytes, at goes from 1 to 0, is checked there, and the loop ends.
    for (std::size_t at = archive.size() - kEndBytes + 1; at-- > lowest;)
        if (le(archive, at, 4) == kEndSignature) {
            end = at;
            break;
        }
    if (!end) return std::nullopt;
    const std::uint32_t count = le(archive, *end + 10, 2);
    const std::uint64_t directorySize = le(archive, *end + 12, 4);
    const std::uint64_t directoryAt = le(archive, *end + 16, 4);
    // All ones in a count or offset marks a value kept in the 64-bit records. The sum is taken in
    // 64 bits, so it cannot wrap.
    if (le(archive, *end + 4, 2) != 0 || count == 0xFFFF || directoryAt == kNeeds64 ||
        directoryAt + directorySize > *end)
        return std::nullopt;

    std::vector<ZipMember> members;
    std::size_t at = directoryAt;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Checked before the fixed fields are read, so a count larger than the real directory ends
        // in a refusal.
        if (at + kDirectoryBytes > *end || le(archive, at, 4) != kDirectorySignature) return std::nullopt;
        ZipMember m;
        m.encrypted = (le(archive, at + 8, 2) & 1) != 0;
        m.method = static_cast<std::uint16_t>(le(archive, at + 10, 2));
        m.crc = le(archive, at + 16, 4);
        m.compressedSize = le(archive, at + 20, 4);
        m.size = le(archive, at + 24, 4);
        const std::size_t nameBytes = le(archive, at + 28, 2);
        const std::size_t extraBytes = le(archive, at + 30, 2);
        const std::size_t commentBytes = le(archive, at + 32, 2);
        m.localHeader = le(archive, at + 42, 4);
        if (m.compressedSize == kNeeds64 || m.size == kNeeds64 || m.localHeader == kNeeds64) return std::nullopt;
        const std::size_t next = at + kDirectoryBytes + nameBytes + extraBytes + commentBytes;
        if (next > *end) return std::nullopt;
        m.name = std::string(archive.substr(at + kDirectoryBytes, nameBytes));
        members.push_back(std::move(m));
        at = next;
    }
    return members;
}

std::optional<std::string> zipMemberBytes(std::string_view archive, const ZipMember& member) {
    if (member.encrypted || (member.method != 0 && member.method != 8)) return std::nullopt;
    const std::uint64_t local = member.localHeader;
    if (local + kLocalBytes > archive.size() || le(archive, local, 4) != kLocalSignature) return std::nullopt;
    // The name and extra lengths come from the local header, since its extra field may differ from
    // the directory's. A header at 0 with a 5-byte name and no extra puts the data at 35.
    const std::uint64_t dataAt = local + kLocalBytes + le(archive, local + 26, 2) + le(archive, local + 28, 2);
    // The first test keeps the subtraction from wrapping.
    if (dataAt > archive.size() || member.compressedSize > archive.size() - dataAt) return std::nullopt;
    const std::string_view data = archive.substr(dataAt, member.compressedSize);

    std::string out;
    if (member.method == 0) {
        if (data.size() != member.size) return std::nullopt;
        out.assign(data);
    } else {
        // Allocates the declared size before a byte is unpacked.
        out.resize(member.size);
        z_stream z{};
        // Negative window bits select raw deflate, since zip data has no zlib header or trailer.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        std::size_t inLeft = data.size(), outLeft = out.size();
        int status = Z_OK;
        // In pieces that fit zlib's counters; the output never grows past the declared size.
        while (status == Z_OK) {
            if (z.avail_in == 0 && inLeft > 0) {
                z.avail_in = static_cast<uInt>(std::min<std::size_t>(inLeft, UINT_MAX));
                inLeft -= z.avail_in;
            }
            if (z.avail_out == 0 && outLeft > 0) {
                z.avail_out = static_cast<uInt>(std::min<std::size_t>(outLeft, UINT_MAX));
                outLeft -= z.avail_out;
            }
            status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) break;  // the data ended early
            if (status == Z_BUF_ERROR && z.avail_out == 0 && outLeft == 0) break;  // more than declared
            // Here the code means no progress was possible in this round, so the loop goes on and
            // refills the used-up counter.
            if (status == Z_BUF_ERROR) status = Z_OK;
        }
        // Both tests are needed: a stream may end properly yet give fewer bytes than declared. The
        // result is taken before inflateEnd, which must run on either outcome.
        const bool whole = status == Z_STREAM_END && z.total_out == member.size;
        inflateEnd(&z);
        if (!whole) return std::nullopt;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < out.size();) {
        // crc32 takes its length as uInt, so longer output is fed in pieces; an empty member keeps
        // the starting value, 0.
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(out.size() - at, UINT_MAX));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + at), piece);
        at += piece;
    }
    if (crc != member.crc) return std::nullopt;
    return out;
}

}  // namespace jev::runtime

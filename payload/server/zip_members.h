#pragma once
// Reading the members of a zip archive held in memory, as the application's zip tool writes them: the central
// directory lists them; a member is stored or deflated, never encrypted, and neither the archive nor a member
// needs the 64-bit extension. Nothing is written to disk: member names are data, never paths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jev::runtime {

struct ZipMember {
    std::string name;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    bool encrypted = false;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;  // as the directory declares it
    std::uint64_t localHeader = 0;
};

// The members the central directory lists, in its order; none when the bytes are not a zip this reader takes.
std::optional<std::vector<ZipMember>> zipMembers(std::string_view archive);

// The member's bytes, held whole: the caller bounds the declared size first. None when it cannot be read: an
// encrypted member or another method, data outside the archive, more or fewer bytes than declared (reading stops
// at the declared size), or a CRC that does not match.
std::optional<std::string> zipMemberBytes(std::string_view archive, const ZipMember& member);

}  // namespace jev::runtime

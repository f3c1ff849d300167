#pragma once
// Whether the machine is online, and free disk space. Both answer at once, from any thread.
// Not on Linux: the "important usage" capacity (freeBytes is the plain space available to the user).
#include <cstdint>
#include <filesystem>
#include <optional>

namespace jev {

enum class Connectivity { online, offline, unknown };

class NetworkMonitor {
public:
    virtual ~NetworkMonitor() = default;
    virtual Connectivity isOnline() const = 0;
};

class DiskSpace {
public:
    virtual ~DiskSpace() = default;
    // Bytes available to this user on the volume holding `path`; none when it cannot be read.
    virtual std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path) const = 0;
};

}  // namespace jev

#pragma once
// Keeping the machine awake while work runs, and whether it runs on mains power.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace jev {

using InhibitHandle = std::uint64_t;  // 0 is never a valid handle

// Holds off idle suspend (a logind "idle" inhibitor lock in the real service; never "sleep", so the
// operator's own suspend stays free). Without a system bus it logs and carries on.
// Not on Linux everywhere: whether a desktop's own suspend-on-idle honours the lock varies.
class IdleInhibitor {
public:
    virtual ~IdleInhibitor() = default;
    virtual InhibitHandle hold(const std::string& reason) = 0;
    // Releasing an unknown or released handle does nothing.
    virtual void release(InhibitHandle handle) = 0;
};

struct PowerState {
    bool onMains = true;
    std::optional<int> batteryPercent;
    bool operator==(const PowerState&) const = default;
};

// Safe from any thread.
class PowerSource {
public:
    virtual ~PowerSource() = default;
    virtual PowerState read() const = 0;
};

// Reads /sys/class/power_supply (or `root`, for tests): on mains when a Mains or USB supply is online; else
// on battery when a system battery (scope not "Device") discharges; else (also when nothing can be read) on
// mains. The percentage comes
// from the first system battery (scope not "Device"): capacity, else energy_now/energy_full, else
// charge_now/charge_full.
std::unique_ptr<PowerSource> makeSysfsPowerSource(std::filesystem::path root = "/sys/class/power_supply");

// logind's idle lock (org.freedesktop.login1.Manager.Inhibit "idle", "block") over the system bus, or over the
// bus at `systemBusAddress` (tests). hold() answers at once; the lock is asked for asynchronously and its file
// descriptor kept open until release() closes it. Make and use it on the main thread.
std::unique_ptr<IdleInhibitor> makeLogindIdleInhibitor(std::string systemBusAddress = "");

}  // namespace jev

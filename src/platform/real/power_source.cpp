// The power source read from sysfs (/sys/class/power_supply/<supply>/{type,online,status,scope,capacity,...}).
#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/power.h"

namespace jev {

namespace {

namespace fs = std::filesystem;

// Gives the first line without surrounding blanks. Null means the file could not be read, an empty
// string that the line is blank.
std::optional<std::string> readValue(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string text;
    std::getline(in, text);
    // A sysfs attribute can open and still fail when read, which sets badbit. An empty file sets
    // only the eof and fail bits and goes on as blank.
    if (in.bad()) return std::nullopt;
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The whole text must be a number: "85" gives 85, while "85%" stops early and gives null. stoll
// throws on text without digits and on overflow, and both become null too.
std::optional<long long> readNumber(const fs::path& file) {
    auto text = readValue(file);
    if (!text || text->empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        long long n = std::stoll(*text, &used);
        if (used != text->size()) return std::nullopt;
        return n;
    } catch (...) {
        return std::nullopt;
    }
}

class SysfsPowerSource final : public PowerSource {
public:
    explicit SysfsPowerSource(fs::path root) : root_(std::move(root)) {}

    PowerState read() const override {
        std::vector<fs::path> supplies;
        std::error_code ec;
        // The error_code forms keep a missing or vanishing folder from throwing. With no supplies
        // listed, the result is mains power and no percentage.
        for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) supplies.push_back(it->path());
        std::sort(supplies.begin(), supplies.end());  // the same answer on every read

        bool mainsOnline = false;
        bool discharging = false;
        std::optional<int> percent;
        for (const auto& supply : supplies) {
            const std::string type = readValue(supply / "type").value_or("");
            if (type == "Mains" || type == "USB") {
                if (readNumber(supply / "online").value_or(0) == 1) mainsOnline = true;
                continue;
            }
            if (type != "Battery") continue;
            // A peripheral's battery (a mouse, a headset) says scope "Device": it neither puts the machine on
            // battery nor gives its charge.
            if (readValue(supply / "scope").value_or("") == "Device") continue;
            if (readValue(supply / "status").value_or("") == "Discharging") discharging = true;
            // The first battery in sorted order that yields a percentage wins, so BAT1 is asked
            // only if BAT0 gave none.
            if (!percent) percent = batteryPercent(supply);
        }
        PowerState state;
        // Battery power needs a discharging battery and no online supply. A machine without a
        // battery, or with one that reads "Full", therefore counts as on mains.
        state.onMains = mainsOnline || !discharging;
        state.batteryPercent = percent;
        return state;
    }

private:
    static std::optional<int> batteryPercent(const fs::path& supply) {
        if (auto capacity = readNumber(supply / "capacity")) return static_cast<int>(*capacity);
        // Without a capacity file the charge is worked out from a pair of the same unit: 30000000
        // of 40000000 gives 75, with fractions cut off. Requiring a full value of at least 1
        // avoids dividing by zero.
        for (const auto& [now, full] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
            auto n = readNumber(supply / now);
            auto f = readNumber(supply / full);
            if (n && f && *f >= 1) return static_cast<int>(*n * 100 / *f);
        }
        return std::nullopt;
    }

    fs::path root_;
};

}  // namespace

std::unique_ptr<PowerSource> makeSysfsPowerSource(std::filesystem::path root) {
    return std::make_unique<SysfsPowerSource>(std::move(root));
}

}  // namespace jev

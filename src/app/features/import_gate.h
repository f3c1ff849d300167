#pragma once
// The first-light page's gate over one run of set-up imports: files tried, their number, those the runtime took,
// one sentence per failed file, and whether the run is over.
#include <cstdint>
#include <string>
#include <vector>

namespace jev {

struct ImportGate {
    std::int64_t attempted = 0;
    std::int64_t total = 0;
    std::int64_t succeeded = 0;
    std::vector<std::string> failures{};
    bool done = false;
    bool operator==(const ImportGate&) const = default;
};

}  // namespace jev

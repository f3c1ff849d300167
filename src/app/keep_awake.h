#pragma once
// Holds the machine awake (idle sleep only; the operator's own suspend stays free) while the runtime dreams or
// imports. The idle lock itself comes with the power-management work; until then update() and release() keep
// only the bookkeeping.
#include <optional>
#include <string>

namespace jev {

class KeepAwake {
public:
    void update(bool working, bool importing, const std::string& name);
    void release();
    const std::optional<std::string>& heldReason() const { return heldReason_; }

private:
    std::optional<std::string> heldReason_;
};

}  // namespace jev

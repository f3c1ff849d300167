#pragma once
// A service's own state: one value, read by anyone, changed only by its owner, with observers told of each
// change. Main thread only.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace jev {

template <class T>
class OwnedState {
public:
    using Observer = std::function<void(const T&)>;

    OwnedState() = default;
    explicit OwnedState(T initial) : value_(std::move(initial)) {}

    const T& value() const { return value_; }

    // Calls fn after each change (once per change, with the new value) until the returned handle is removed.
    std::size_t observe(Observer fn) {
        const std::size_t id = nextId_++;
        observers_.emplace_back(id, std::move(fn));
        return id;
    }
    void remove(std::size_t id) {
        std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
    }

    // Applies a change; the observers hear of it only when it changed something. Answers whether it did.
    bool change(const std::function<void(T&)>& apply) {
        T next = value_;
        apply(next);
        if (next == value_) return false;
        value_ = std::move(next);
        // An observer may add or remove observers: walk a copy.
        const auto observers = observers_;
        for (const auto& entry : observers)
            if (entry.second) entry.second(value_);
        return true;
    }

private:
    T value_{};
    std::vector<std::pair<std::size_t, Observer>> observers_;
    std::size_t nextId_ = 1;
};

}  // namespace jev

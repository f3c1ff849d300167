#pragma once
// A member that tells callbacks whether their object still lives. Work queued on the main loop, a timer or
// a script's completion may arrive after the object that asked for it is gone; such a callback is wrapped
// with guard() (or checks weak() where it must look again part-way) and then does nothing.
//
// The token is destroyed with its owner on the main thread. The check is a weak reference's expiry, which
// may be read from any thread; a guarded callable that must touch the owner runs on the main thread, as
// all state does, so the owner cannot go away between the check and the call.
#include <memory>
#include <type_traits>
#include <utility>

namespace jev {

class LifeToken {
public:
    // What a callback keeps: answers whether the token's owner still lives.
    class Weak {
    public:
        bool alive() const { return !life_.expired(); }

    private:
        friend class LifeToken;
        explicit Weak(std::weak_ptr<const int> life) : life_(std::move(life)) {}
        std::weak_ptr<const int> life_;
    };

    LifeToken() = default;
    // An owner's life is its own: a copy or a move would let callbacks outlive the object they were made for.
    LifeToken(const LifeToken&) = delete;
    LifeToken& operator=(const LifeToken&) = delete;

    Weak weak() const { return Weak(life_); }

    // A callable that runs fn with the same arguments while the owner lives and does nothing afterwards.
    // Its result is fn's; after the owner is gone it is a value-initialised one (false, empty, ...).
    template <typename Fn>
    auto guard(Fn fn) const {
        return [life = weak(), fn = std::move(fn)](auto&&... args) mutable {
            using R = decltype(fn(std::forward<decltype(args)>(args)...));
            if (!life.alive()) {
                if constexpr (std::is_void_v<R>)
                    return;
                else
                    return R{};
            }
            return fn(std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::shared_ptr<const int> life_ = std::make_shared<const int>(0);
};

}  // namespace jev

#pragma once
// Work on the files of a run, done ahead of each file's turn: while one file's request is on its way to the
// runtime, the next files' work (reading, checking, hashing, asking) is under way, at most `jobs` at a time and
// only while the files held (being worked on, done, or taken and not yet followed by the next take) stay within a
// byte budget; a file larger than the budget goes when nothing else is held. The requests themselves stay one at a
// time and in order: a caller takes file after file and sends each in turn. Main thread only, but for the work.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/life_token.h"
#include "platform/main_loop.h"

namespace jev {

template <typename T>
class Ahead : public std::enable_shared_from_this<Ahead<T>> {
public:
    // Starts file `index`'s work on the main thread; the work calls `done` once, from any thread.
    using Work = std::function<void(std::size_t index, std::function<void(T)> done)>;

    // `ahead[i]` says whether file i may be worked on before it is taken (a file that may still go another way is
    // worked on only when taken). Nothing is handed over once `owner` is gone.
    static std::shared_ptr<Ahead> create(std::vector<std::filesystem::path> files, std::vector<bool> ahead, Work work,
                                         LifeToken::Weak owner, std::uint64_t budgetBytes, std::size_t jobs) {
        std::shared_ptr<Ahead> self(new Ahead(files.size(), std::move(work), std::move(owner), budgetBytes, jobs));
        for (std::size_t i = 0; i < self->slots_.size(); ++i) self->slots_[i].ahead = i < ahead.size() && ahead[i];
        // The files' sizes are learned on the worker pool; until they are, a file is worked on only when taken.
        runInBackground([weak = std::weak_ptr<Ahead>(self), files = std::move(files)] {
            std::vector<std::uint64_t> sizes;
            sizes.reserve(files.size());
            for (const auto& file : files) {
                std::error_code ec;
                const auto size = std::filesystem::file_size(file, ec);
                sizes.push_back(ec ? 0 : size);
            }
            onMain([weak, sizes = std::move(sizes)] {
                if (auto self = weak.lock()) self->sized(sizes);
            });
        });
        return self;
    }

    // Hands file `index`'s result to `ready` on the main thread, never within this call. Taking a file ends the
    // previous one's turn; finished work on files before it that were not taken is dropped.
    void take(std::size_t index, std::function<void(T)> ready) {
        if (index >= slots_.size()) return;
        if (taken_) drop(slots_[*taken_]);
        taken_ = index;
        for (std::size_t i = 0; i < index; ++i)
            if (slots_[i].state == State::working || slots_[i].state == State::finished) drop(slots_[i]);
        next_ = std::max(next_, index + 1);
        Slot& slot = slots_[index];
        slot.ready = std::move(ready);
        if (slot.state == State::idle) start(index);
        else if (slot.state == State::finished)
            onMain([weak = this->weak_from_this(), index] {
                if (auto self = weak.lock()) self->hand(index);
            });
        fill();
    }

    // File `index` may now be worked on ahead after all (it was found to go this way).
    void allow(std::size_t index) {
        if (index >= slots_.size() || slots_[index].ahead) return;
        slots_[index].ahead = true;
        if (slots_[index].state == State::idle && index < next_ && (!taken_ || index > *taken_)) next_ = index;
        fill();
    }

    // Bytes of the files held now.
    std::uint64_t heldBytes() const { return held_; }

private:
    // A dropped slot's work may still be under way: its result is thrown away when it comes.
    enum class State { idle, working, finished, taken, dropped };
    struct Slot {
        State state = State::idle;
        bool ahead = false;
        std::uint64_t bytes = 0;  // the file's size; counted while held
        std::optional<T> result;
        std::function<void(T)> ready;
    };

    Ahead(std::size_t count, Work work, LifeToken::Weak owner, std::uint64_t budgetBytes, std::size_t jobs)
        : slots_(count), work_(std::move(work)), owner_(std::move(owner)), budget_(budgetBytes), jobs_(jobs) {}

    void sized(const std::vector<std::uint64_t>& sizes) {
        for (std::size_t i = 0; i < slots_.size() && i < sizes.size(); ++i)
            if (slots_[i].state == State::idle) slots_[i].bytes = sizes[i];
        sized_ = true;
        fill();
    }

    void fill() {
        if (!sized_) return;
        while (working_ < jobs_ && next_ < slots_.size()) {
            Slot& slot = slots_[next_];
            if (!slot.ahead || slot.state != State::idle) {
                ++next_;
                continue;
            }
            if (held_ > 0 && held_ + slot.bytes > budget_) return;
            start(next_++);
        }
    }

    void start(std::size_t index) {
        Slot& slot = slots_[index];
        slot.state = State::working;
        held_ += slot.bytes;
        ++working_;
        work_(index, [weak = this->weak_from_this(), index](T result) {
            onMain([weak, index, result = std::move(result)]() mutable {
                if (auto self = weak.lock()) self->finished(index, std::move(result));
            });
        });
    }

    void finished(std::size_t index, T result) {
        --working_;
        Slot& slot = slots_[index];
        if (slot.state == State::working) {
            slot.result = std::move(result);
            slot.state = State::finished;
            if (slot.ready) hand(index);
        }
        fill();
    }

    void drop(Slot& slot) {
        held_ -= std::min(held_, slot.bytes);
        slot.bytes = 0;
        slot.result.reset();
        slot.state = State::dropped;
    }

    void hand(std::size_t index) {
        Slot& slot = slots_[index];
        if (slot.state != State::finished || !slot.ready || !slot.result) return;
        T result = std::move(*slot.result);
        slot.result.reset();
        slot.state = State::taken;  // its bytes stay held until the next file is taken
        auto ready = std::move(slot.ready);
        slot.ready = nullptr;
        if (owner_.alive()) ready(std::move(result));
    }

    std::vector<Slot> slots_;
    Work work_;
    LifeToken::Weak owner_;
    std::uint64_t budget_;
    std::size_t jobs_;
    bool sized_ = false;
    std::size_t next_ = 0;     // the first file not yet looked at for working ahead
    std::size_t working_ = 0;  // work under way, dropped slots' included
    std::uint64_t held_ = 0;
    std::optional<std::size_t> taken_;
};

}  // namespace jev

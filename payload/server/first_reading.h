#pragma once
// The runtime's reading of imported chat sessions: each pending session becomes one memory holding its title and
// a snippet of its first message. One reading runs at a time on a thread of its own; asking again while it runs
// changes nothing. A reading needs a model connector: without one the sessions wait.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace jev::runtime {

class Store;

class FirstReading {
public:
    explicit FirstReading(Store& store);
    ~FirstReading();
    FirstReading(const FirstReading&) = delete;
    FirstReading& operator=(const FirstReading&) = delete;

    // Starts a reading of the pending sessions unless one runs. With nothing pending and no memory yet, and
    // `sayNothingToRead`, the reading's phase becomes "awaiting_operator" (nothing to read). Answers whether a
    // reading runs (begun now or earlier).
    bool start(bool sayNothingToRead);
    bool running() const { return running_.load(); }

    // The one reading of a store, shared by the routes that start it (made on first use, gone with its users).
    static std::shared_ptr<FirstReading> of(Store& store);

private:
    void run();

    Store& store_;
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
};

// The first message of a transcript (JSON lines of the tools' own formats, or plain text), its white space
// folded; "" when none is found.
std::string firstMessageText(const std::string& transcript);
// At most `maxBytes` of the text, cut at a character boundary, with "…" when something was cut.
std::string shortened(const std::string& text, std::size_t maxBytes);

}  // namespace jev::runtime

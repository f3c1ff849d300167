#pragma once
// Slows repeated failed sign-ins down without ever locking the operator out.
//
// Every sign-in is checked; a right password is answered at once, whatever failed before. A wrong one is
// answered 401 as always, but late: after the first few failures of its address or of its account (within a
// while), each further failure waits longer, doubling up to a ceiling. The larger of the two waits applies, so
// a guesser slows down whether it keeps one address and tries many accounts, or tries one account from many
// loopback addresses (127.0.0.0/8 has millions). A loop that waits for each answer makes one guess per wait.
// The wait holds the connection only (http_listener.h), and password checks run on a lane of their own threads
// where the sign-ins of addresses with fewer failures go first, so neither the guesser's waits nor its checks
// delay anyone else.
//
// Refusing attempts outright would slow the guesser more, but on loopback the operator's application and a
// guesser share an address, and the account is the operator's: refusing would lock the operator out.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace jev::runtime {

class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;
    struct Settings {
        int freeFailures = 5;                                // failures answered without waiting
        std::chrono::milliseconds firstWait{1000};           // the wait after them, doubling
        std::chrono::milliseconds longestWait{30000};
        std::chrono::seconds forgetAfter{15 * 60};           // failures this old no longer count
        std::size_t maxTracked = 4096;                       // addresses and accounts remembered
    };

    SignInThrottle();
    explicit SignInThrottle(Settings settings);

    // Counts a failed sign-in from `address` for `account` (lower-cased e-mail, known or not) and answers how
    // long its answer waits.
    std::chrono::milliseconds failed(const std::string& address, const std::string& account, Clock::time_point now);

    // The failures that count for an address now (waiting sign-ins of addresses with fewer go first).
    int failuresOf(const std::string& address, Clock::time_point now);

    // The wait after `failures` failures in a row (0 for the free ones).
    std::chrono::milliseconds waitAfter(int failures) const;

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    int count(const std::string& key, Clock::time_point now);
    void prune(Clock::time_point now);

    Settings settings_;
    std::mutex mutex_;
    std::unordered_map<std::string, Record> records_;
};

}  // namespace jev::runtime

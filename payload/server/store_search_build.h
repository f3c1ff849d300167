#pragma once
// The background build of the search index for what a store held before it had one: Store::open starts it when
// something is owed (store_search.cpp).
#include <atomic>
#include <thread>

namespace jev::runtime {

class Store;

// Indexes what the store held before it had the search indexes, a batch at a time, each batch in a write
// transaction of its own, so that the requests that write meanwhile wait for one batch at most. A session written
// meanwhile was indexed by that write and is left alone.
class SearchIndexBuild {
public:
    static constexpr int kMemoryBatch = 500;
    static constexpr int kSessionBatch = 16;

    explicit SearchIndexBuild(Store& store);
    ~SearchIndexBuild();
    bool building() const { return building_.load(); }

    // Whether the store holds anything not indexed yet.
    static bool owed(Store& store);

private:
    void run();
    int memoryBatch();
    int sessionBatch();

    Store& store_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> building_{true};
    std::thread thread_;
};

}  // namespace jev::runtime

// The newest-first order: later time first; equal times by the greater path after canonical normalisation.
#include <gtest/gtest.h>

#include <algorithm>

#include "history/newest_first.h"

namespace jev {
namespace {

using std::chrono::seconds;
using Time = HistoryTime;

const Time kNoon{seconds{1'800'000'000}};

// "é" written composed (U+00E9) and decomposed (e, U+0301).
const std::string kComposed = "\xC3\xA9";
const std::string kDecomposed = "e\xCC\x81";

TEST(NewestFirst, OrdersByTimeThenByCanonicalPath) {
    struct Case {
        const char* name;
        HistoryFileStamp a, b;
        bool aFirst, bFirst;
    };
    const Case cases[] = {
        {"later time first", {kNoon + seconds{1}, "/a"}, {kNoon, "/z"}, true, false},
        {"an unknown time sorts last", {kDistantPast, "/z"}, {Time{seconds{0}}, "/a"}, false, true},
        {"equal times: the greater path first", {kNoon, "/h/b.jsonl"}, {kNoon, "/h/a.jsonl"}, true, false},
        {"a path and itself: neither first", {kNoon, "/h/a"}, {kNoon, "/h/a"}, false, false},
        // Raw bytes would put "e..." (0x65) below "f" (0x66); composed, "é" (U+00E9) is above "f".
        {"a decomposed name compares as composed", {kNoon, "/h/" + kDecomposed + "a.jsonl"}, {kNoon, "/h/f.jsonl"},
         true, false},
        {"composed and decomposed forms of one name are equal", {kNoon, "/h/" + kComposed}, {kNoon, "/h/" + kDecomposed},
         false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(newerFirst(c.a, c.b), c.aFirst) << c.name;
        EXPECT_EQ(newerFirst(c.b, c.a), c.bFirst) << c.name;
    }
}

TEST(NewestFirst, SortsAListStably) {
    std::vector<HistoryFileStamp> files = {{kNoon, "/h/a"}, {kDistantPast, "/h/q"}, {kNoon + seconds{5}, "/h/b"},
                                           {kNoon, "/h/c"}, {kNoon, "/h/" + kComposed}, {kNoon, "/h/" + kDecomposed}};
    std::stable_sort(files.begin(), files.end(), newerFirst);
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    // The two forms of "é" compare equal and keep their order.
    EXPECT_EQ(paths, (std::vector<std::string>{"/h/b", "/h/" + kComposed, "/h/" + kDecomposed, "/h/c", "/h/a", "/h/q"}));
}

}  // namespace
}  // namespace jev

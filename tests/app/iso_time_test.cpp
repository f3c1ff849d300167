/*
 * Checks the conversion between system_clock time points and ISO 8601 text in both directions.
 * Formatting drops the fraction and writes Z, while parsing keeps fractions down to the
 * nanosecond, applies the offset and yields nothing for text outside the expected shape.
 */
#include "app/iso_time.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono;

namespace jev {
namespace {

TEST(IsoTime, WritesUtcWithZ) {
    const system_clock::time_point t = sys_days{2026y / 12 / 16} + 3h + 2min + 39s + 750ms;
    EXPECT_EQ(iso8601(t), "2026-12-16T03:02:39Z");
    EXPECT_EQ(iso8601(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    // The tolerance absorbs the time that passes between the two clock readings and any fraction
    // lost in the text.
    const auto parsed = parseIso8601(iso8601Now());
    ASSERT_TRUE(parsed);
    EXPECT_LT(abs(duration_cast<seconds>(system_clock::now() - *parsed).count()), 5);
}

TEST(IsoTime, ParsesFractionsAndOffsets) {
    // A text stands for base plus its delta once the offset is subtracted: 01:29:58+01:30 on 1
    // March is 23:59:58 UTC on 29 February.
    const system_clock::time_point base = sys_days{2024y / 2 / 29} + 23h + 59min + 58s;
    struct Case {
        const char* text;
        system_clock::duration delta;
    } cases[] = {
        {"2024-02-29T23:59:58Z", {}},
        {"2024-02-29T23:59:58.5Z", milliseconds(500)},
        {"2024-02-29T23:59:58.123456789Z", nanoseconds(123456789)},
        {"2024-02-29T23:59:58.1234567891234Z", nanoseconds(123456789)},
        {"2024-03-01T01:29:58+01:30", {}},
        {"2024-02-29T20:59:58.250-03:00", milliseconds(250)},
        {"2024-03-01T00:00:00+00:00", seconds(2)},
    };
    for (const auto& c : cases) {
        const auto parsed = parseIso8601(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, base + c.delta) << c.text;
    }
}

TEST(IsoTime, RejectsMalformed) {
    for (const char* text : {"", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                             "2024-01-01T24:00:00Z", "2024-01-01T00:00:00", "2024-01-01 00:00:00Z",
                             "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Zjunk", "2024-01-01T00:00:00+0100",
                             "24-01-01T00:00:00Z"})
        EXPECT_FALSE(parseIso8601(text)) << text;
}

}  // namespace
}  // namespace jev

// The glass under the ask page's cards: a pool that grows and hides, one orb, clamped corners.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ask/ask_glass.h"

namespace jev {
namespace {

using Json = nlohmann::json;

// A card's shape, 100 by 40. Its x is what tells one from another after laying.
GlassShape plain(double x, double r = 0) { return GlassShape{{x, 10, 100, 40}, r, false}; }
// A radius of 14 on a square of 28 makes a full circle.
GlassShape orb(double x) { return GlassShape{{x, 0, 28, 28}, 14, true}; }

// Counts the visible card views; the orb is kept outside this list and is not included.
std::size_t shown(const GlassPool& pool) {
    std::size_t n = 0;
    for (const auto& v : pool.views) n += v.hidden ? 0 : 1;
    return n;
}

TEST(AskGlass, ThePoolGrowsToTheMostShapesAndHidesWhatIsNotNeeded) {
    // One pool goes through all the steps, so each step starts from what the one before left
    // behind.
    GlassPool pool;
    struct Step {
        std::vector<GlassShape> shapes;
        std::size_t pooled, visible;
        bool orbShown;
    } steps[] = {
        {{plain(1), plain(2), plain(3), plain(4), plain(5)}, 5, 5, false},
        {{plain(6), plain(7), plain(8)}, 5, 3, false},  // two hidden, none destroyed
        {{plain(9), orb(50), orb(60)}, 5, 1, true},     // only the first orb shape gets glass
        {{}, 5, 0, false},                              // everything hidden, the orb too
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        layGlass(pool, steps[i].shapes);
        EXPECT_EQ(pool.views.size(), steps[i].pooled);
        EXPECT_EQ(shown(pool), steps[i].visible);
        // The orb's view is there after the first laying, though no shape asked for it; it is
        // merely hidden.
        ASSERT_TRUE(pool.orb.has_value());
        EXPECT_EQ(!pool.orb->hidden, steps[i].orbShown);
    }
}

TEST(AskGlass, ViewsAreLaidInTheShapesOrderAndTheOrbUnderTheFirstOrb) {
    GlassPool pool;
    // Orb shapes take no place among the card views: the shapes at 1 and 2 land in views 0 and 1
    // although orbs stand between them.
    layGlass(pool, {orb(500), plain(1), orb(600), plain(2)});
    ASSERT_EQ(pool.views.size(), 2u);
    EXPECT_EQ(pool.views[0].frame.x, 1);
    EXPECT_EQ(pool.views[1].frame.x, 2);
    EXPECT_EQ(pool.orb->frame.x, 500);
    const auto visible = visibleGlass(pool);
    // Two cards and one orb; the orb at 600 gets no glass. The orb comes last in the list.
    ASSERT_EQ(visible.size(), 3u);
    EXPECT_TRUE(visible.back().orb);
}

TEST(AskGlass, ACornerIsNeverRounderThanHalfTheShorterSide) {
    struct Case {
        Json shape;
        double radius;
    } cases[] = {
        {{{"x", 0}, {"y", 0}, {"w", 100}, {"h", 40}}, 0},                   // no r: square corners
        {{{"w", 100}, {"h", 40}, {"r", 12}}, 12},                           // its own radius
        {{{"w", 100}, {"h", 40}, {"r", 500}}, 20},                          // half the shorter side
        {{{"w", 30}, {"h", 90}, {"r", 16}}, 15},
        {{{"w", 100}, {"h", 40}, {"r", "12"}}, 0},                          // not a number: 0
        {{{"w", 100}, {"h", 40}, {"r", -5}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape.dump());
        // The limit is applied to the shape's own size: 30 by 90 allows 15, so a radius of 16 is
        // cut to 15. Negative radii end at 0.
        EXPECT_EQ(glassRadius(glassShapeFrom(c.shape)), c.radius);
    }
}

TEST(AskGlass, MissingOrStrangeFieldsCountAsZeroAndNotAnOrb) {
    const GlassShape s = glassShapeFrom(Json{{"x", "left"}, {"y", 5.5}, {"w", nullptr}, {"orb", "yes"}});
    EXPECT_EQ(s.rect, (Rect{0, 5.5, 0, 0}));
    EXPECT_FALSE(s.orb);
    // Only a real true makes an orb; the text "yes" above does not.
    EXPECT_TRUE(glassShapeFrom(Json{{"orb", true}}).orb);
    EXPECT_EQ(glassShapeFrom(Json::array({1, 2})).rect, Rect{});
    EXPECT_TRUE(glassShapesFrom(Json{{"x", 1}}).empty());  // not a list: no shapes
    // The 7 is no object but still counts as a shape, one with all fields zero.
    EXPECT_EQ(glassShapesFrom(Json::array({Json::object(), 7})).size(), 2u);
}

}  // namespace
}  // namespace jev

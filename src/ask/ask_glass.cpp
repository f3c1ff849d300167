/*
 * Reads card shapes from the page's JSON, lays a pool of glass views under them and reads the laid
 * shapes back out of the pool. Only layGlass changes the pool; the other functions compute from
 * their arguments. A hidden view keeps its old frame and radius, so check the hidden flag, as
 * visibleGlass does, before using either.
 */
#include "ask/ask_glass.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace jev {
namespace {

double number(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

GlassView laidUnder(const GlassShape& shape) { return GlassView{false, shape.rect, glassRadius(shape)}; }

}  // namespace

GlassShape glassShapeFrom(const Json& value) {
    GlassShape shape;
    if (!value.is_object()) return shape;
    shape.rect = Rect{number(value, "x"), number(value, "y"), number(value, "w"), number(value, "h")};
    shape.radius = number(value, "r");
    const auto orb = value.find("orb");
    shape.orb = orb != value.end() && orb->is_boolean() && orb->get<bool>();
    return shape;
}

std::vector<GlassShape> glassShapesFrom(const Json& list) {
    std::vector<GlassShape> shapes;
    if (!list.is_array()) return shapes;
    for (const Json& item : list) shapes.push_back(glassShapeFrom(item));
    return shapes;
}

double glassRadius(const GlassShape& shape) {
    const double half = std::min(shape.rect.width, shape.rect.height) * 0.5;
    // For a shape of 100 by 40, half is 20: a radius of 30 becomes 20, 8 stays 8 and -5 becomes 0.
    return std::max(0.0, std::min(half, shape.radius));
}

void layGlass(GlassPool& pool, const std::vector<GlassShape>& shapes) {
    // These point into `shapes`, so they must not outlive this call.
    std::vector<const GlassShape*> plain;
    const GlassShape* orb = nullptr;
    for (const auto& shape : shapes) {
        if (!shape.orb) plain.push_back(&shape);
        else if (!orb) orb = &shape;
    }
    while (pool.views.size() < plain.size()) pool.views.push_back(GlassView{});
    if (!pool.orb) pool.orb = GlassView{};
    // With three views in the pool and one plain shape, view 0 is laid and views 1 and 2 are
    // hidden.
    for (std::size_t i = 0; i < pool.views.size(); ++i) {
        if (i < plain.size()) pool.views[i] = laidUnder(*plain[i]);
        else pool.views[i].hidden = true;
    }
    if (orb) *pool.orb = laidUnder(*orb);
    else pool.orb->hidden = true;
}

std::vector<GlassShape> visibleGlass(const GlassPool& pool) {
    std::vector<GlassShape> out;
    for (const auto& view : pool.views)
        if (!view.hidden) out.push_back(GlassShape{view.frame, view.radius, false});
    if (pool.orb && !pool.orb->hidden) out.push_back(GlassShape{pool.orb->frame, pool.orb->radius, true});
    return out;
}

}  // namespace jev

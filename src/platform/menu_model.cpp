/*
 * Builds separator rows and walks nested menu rows depth first, to find one by id or list them
 * all.
 */
#include "platform/menu_model.h"

namespace jev {

MenuItem MenuItem::makeSeparator(std::string id) {
    MenuItem item;
    item.id = std::move(id);
    item.separator = true;
    item.enabled = false;
    return item;
}

std::string MenuItem::textLabel() const { return badge.empty() ? title : title + " (" + badge + ")"; }

namespace {

template <class Item>
Item* findIn(std::vector<Item>& items, const std::string& id) {
    for (auto& item : items) {
        if (item.id == id) return &item;
        // Searched before the next sibling, so among duplicate ids the first row in display order
        // wins.
        if (auto* inner = findIn(item.submenu, id)) return inner;
    }
    return nullptr;
}

void flattenInto(const std::vector<MenuItem>& items, std::vector<const MenuItem*>& out) {
    for (const auto& item : items) {
        out.push_back(&item);
        flattenInto(item.submenu, out);
    }
}

}  // namespace

const MenuItem* MenuModel::find(const std::string& id) const {
    // Separators have an empty id by default, so an empty search could match one.
    if (id.empty()) return nullptr;
    // findIn only reads the rows, so the cast modifies nothing.
    return findIn(const_cast<std::vector<MenuItem>&>(items), id);
}

MenuItem* MenuModel::find(const std::string& id) {
    if (id.empty()) return nullptr;
    return findIn(items, id);
}

std::vector<const MenuItem*> MenuModel::flatten() const {
    std::vector<const MenuItem*> out;
    flattenInto(items, out);
    // These point into the model's own vectors, so adding or removing rows can leave them
    // dangling.
    return out;
}

}  // namespace jev

// The set-up road: its pages, steps and labels.
#include "app/features/setup_page.h"

#include <array>
#include <utility>

namespace jev {

namespace {

struct PageRow {
    SetupPage page;
    const char* raw;
    bool fiveScreen;
};

// The size is fixed at 11, so a new page needs both a row and a larger count; a larger count alone
// leaves a row whose raw is null, which the text comparison in setupPageFromRaw must not meet.
constexpr std::array<PageRow, 11> kPages = {{
    {SetupPage::welcome, "welcome", true},
    {SetupPage::identity, "identity", true},
    {SetupPage::install, "install", true},
    {SetupPage::areas, "areas", false},
    {SetupPage::sources, "sources", true},
    {SetupPage::surfaces, "surfaces", true},
    {SetupPage::telegram, "telegram", false},
    {SetupPage::model, "model", true},
    {SetupPage::recoveryKey, "recoveryKey", false},
    {SetupPage::indexing, "indexing", true},
    {SetupPage::ready, "ready", true},
}};

// Searches row by row and falls back to the first row, so a page without a row would read as
// "welcome" with the five-screen look.
const PageRow& rowOf(SetupPage page) {
    for (const auto& row : kPages)
        if (row.page == page) return row;
    return kPages.front();
}

}  // namespace

std::string rawValue(SetupPage page) { return rowOf(page).raw; }

// The match is exact and case-sensitive: "recoveryKey" is found, "recoverykey" gives none.
std::optional<SetupPage> setupPageFromRaw(const std::string& raw) {
    for (const auto& row : kPages)
        if (raw == row.raw) return row.page;
    return std::nullopt;
}

bool isFiveScreen(SetupPage page) { return rowOf(page).fiveScreen; }

// Built on the first call and kept, so the reference stays valid. A page's position here is its
// step number and must match the order of setupStepLabels.
const std::vector<SetupPage>& setupRoad() {
    static const std::vector<SetupPage> road = {SetupPage::welcome, SetupPage::identity,    SetupPage::install,
                                                SetupPage::sources, SetupPage::model,       SetupPage::recoveryKey,
                                                SetupPage::indexing, SetupPage::ready};
    return road;
}

int setupStepIndex(SetupPage page) {
    // These three are not on the road, so without this they would fall through to step 0; telegram
    // becomes sources, step 3.
    if (page == SetupPage::areas || page == SetupPage::surfaces || page == SetupPage::telegram) page = SetupPage::sources;
    const auto& road = setupRoad();
    for (std::size_t i = 0; i < road.size(); ++i)
        if (road[i] == page) return static_cast<int>(i);
    return 0;
}

std::vector<std::string> setupStepLabels(const std::string& escapedName) {
    return {"Welcome", "About you", "Getting ready", "Use " + escapedName + " with",
            "Your model", "Recovery key", "Getting to know you", "Hello"};
}

// The model comes before the use-with step here, the reverse of setupStepLabels.
std::vector<std::string> restoreStepLabels(const std::string& escapedName) {
    return {"Welcome", "Your backup", "Your account", "Your model", "Use " + escapedName + " with", "Hello again"};
}

// Numbers index restoreStepLabels, not the set-up road: "ready" is 5 here but 7 in setupStepIndex.
std::optional<int> restoreStepIndex(const std::string& pageID) {
    static const std::array<std::pair<const char*, int>, 11> kMap = {{
        {"intro", 0},
        {"restore-preview", 1},
        {"restore-account", 2},
        {"welcome", 2},
        {"soul", 2},
        {"api-key", 3},
        {"installing", 4},
        {"surfaces", 4},
        {"use-with-restored", 4},
        {"restored", 5},
        {"ready", 5},
    }};
    for (const auto& [id, index] : kMap)
        if (pageID == id) return index;
    return std::nullopt;
}

}  // namespace jev

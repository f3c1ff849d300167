#pragma once
// A tray host as a desktop panel is one, on the test's private session bus: it owns the StatusNotifierWatcher
// name, takes items' registrations, reads an item's properties and its exported menu (dbusmenu), opens the menu
// and clicks its rows as a panel does. It answers on a thread of its own, so the test may block while it waits.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace jev::test {

// One row of an exported menu.
struct SniRow {
    int id = 0;
    std::string label;
    std::string type;  // "separator" or empty
    bool enabled = true;
    bool visible = true;
    std::optional<bool> toggled;  // check rows
    std::string iconName;         // a theme icon
    bool iconData = false;        // an image of the program's own
    std::vector<SniRow> children;
};

class SniHost {
public:
    SniHost();
    ~SniHost();
    SniHost(const SniHost&) = delete;
    SniHost& operator=(const SniHost&) = delete;

    // Waits until an item registered; its bus name and object path.
    bool waitForItem(std::chrono::seconds limit);
    std::string itemService() const;
    std::string itemPath() const;
    // A text property of the item ("IconName", "IconThemePath", "Title", "Status", "Menu").
    std::string itemText(const char* property);
    // How many NewIcon signals the item sent.
    int iconChanges() const { return iconChanges_.load(); }

    // The whole menu as the panel reads it (GetLayout), and a row found by its label anywhere in it.
    std::vector<SniRow> menu();
    static const SniRow* find(const std::vector<SniRow>& rows, const std::string& label);
    // Opens the menu as a panel does (AboutToShow and the "opened" event of the root), clicks a row, closes it.
    void open();
    bool click(int id);
    void close();

private:
    void run();
    GVariant* callItem(const char* path, const char* interface, const char* method, GVariant* args,
                       const GVariantType* reply);

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::atomic<bool> ready_{false};
    mutable std::mutex mutex_;
    std::string service_, path_;
    std::atomic<int> iconChanges_{0};
};

}  // namespace jev::test

/*
 * Plays the desktop panel's side of the tray protocol on D-Bus: it claims the watcher name,
 * remembers the item that registered last, and then calls that item for its properties, its menu
 * and clicks. The constructor starts a thread with its own main loop and returns once the watcher
 * is set up; handlers on that loop store the item's address under a mutex, and the test's thread
 * reads it. Calls to the item block the calling thread, not the loop. They need an address, so
 * waitForItem has to succeed first. The destructor stops the loop and joins the thread.
 */
#include "sni_host.h"

#include "gtk_world.h"

namespace jev::test {

namespace {

// GDBus checks incoming calls against this description before the handlers see them, and the
// property getter must return the types named here: as, b and i.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Turns one layout node, an id with a property map and a list of children, into a row, and calls
// itself for the children. A property that is absent or of the wrong type leaves the row's
// default: a node carrying just a label reads as enabled and visible. The node stays the caller's.
SniRow readRow(GVariant* node) {
    SniRow row;
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    // The @ forms hand out new references to the map and the list, which are released at the end.
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    row.id = id;
    GVariantIter iter;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, props);
    // The key is borrowed from the map, while the value is a new reference on each turn. The loop
    // therefore has no early exit, which would skip the unref.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        const std::string k = key;
        if (k == "label" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) row.label = g_variant_get_string(value, nullptr);
        if (k == "type" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) row.type = g_variant_get_string(value, nullptr);
        if (k == "enabled" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) row.enabled = g_variant_get_boolean(value);
        if (k == "visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) row.visible = g_variant_get_boolean(value);
        if (k == "icon-name" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) row.iconName = g_variant_get_string(value, nullptr);
        // The image arrives as an array, so its child count is its length; an empty array counts
        // as no image.
        if (k == "icon-data") row.iconData = g_variant_n_children(value) > 0;
        // A row without this property stays unset and is thus no check row. Of the numbers sent, 1
        // reads as ticked and any other as not ticked.
        if (k == "toggle-state" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) row.toggled = g_variant_get_int32(value) == 1;
        g_variant_unref(value);
    }
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    // Each child is wrapped in a variant of its own; the v format unwraps it, so the recursion
    // gets the bare node.
    while (g_variant_iter_next(&iter, "v", &child)) {
        row.children.push_back(readRow(child));
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return row;
}

}  // namespace

// Waits for the ready flag because the other methods use the connection and loop that the new
// thread creates.
SniHost::SniHost() {
    thread_ = std::thread([this] { run(); });
    while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The quit runs through the loop's own context, and the join then waits while run() closes the
// connection and frees the loop. The handlers hold a plain pointer to this object, so the thread
// must be gone before the members are.
SniHost::~SniHost() {
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
}

void SniHost::run() {
    context_ = g_main_context_new();
    // Has to come before the registrations below: GDBus delivers calls and signals to the context
    // that was the thread's default when they were registered. Without it they would wait for the
    // main loop, which a blocked test is not running.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = newBusConnection();

    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* args,
            GDBusMethodInvocation* invocation, gpointer self) {
            auto* host = static_cast<SniHost*>(self);
            if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
                const gchar* what = nullptr;
                g_variant_get(args, "(&s)", &what);
                std::lock_guard lock(host->mutex_);
                // Items name either their object path (on the caller's connection) or a bus name.
                if (what[0] == '/') {
                    // A caller :1.7 that sends /Item is stored as :1.7 with /Item; one that sends
                    // org.example.Tray is stored under that name with the usual path. A later
                    // registration replaces both values.
                    host->service_ = sender;
                    host->path_ = what;
                } else {
                    host->service_ = what;
                    host->path_ = "/StatusNotifierItem";
                }
            }
            // Both methods end here, since an invocation has to be answered exactly once. A null
            // value is an empty reply, which suits methods without output arguments.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
            gpointer self) -> GVariant* {
            auto* host = static_cast<SniHost*>(self);
            if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
            if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
            std::lock_guard lock(host->mutex_);
            GVariantBuilder items;
            g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
            // The list holds at most the one remembered item, written as name and path joined:
            // :1.7 and /Item give :1.7/Item.
            if (!host->service_.empty()) g_variant_builder_add(&items, "s", (host->service_ + host->path_).c_str());
            return g_variant_builder_end(&items);
        },
        nullptr, {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The object is registered before the name is requested, so a program that sees the name
    // appear can call it at once.
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // No sender is given, so NewIcon counts from whichever item sends it. The counter is atomic
    // because the test reads it from another thread.
    g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
            ++static_cast<SniHost*>(self)->iconChanges_;
        },
        this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    // Set after the connection, the object and the name request, as this releases the constructor.
    ready_ = true;
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

// Returns at once when an item has registered earlier. The inner block lets go of the mutex before
// the sleep; held through it, the handler could not store the address being waited for.
bool SniHost::waitForItem(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (!service_.empty()) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string SniHost::itemService() const {
    std::lock_guard lock(mutex_);
    return service_;
}

std::string SniHost::itemPath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

// Blocks for up to five seconds and gives null on failure, with the reason dropped. A non-null
// reply belongs to the caller, who must unref it. Floating arguments are consumed by the call.
GVariant* SniHost::callItem(const char* path, const char* interface, const char* method, GVariant* args,
                            const GVariantType* reply) {
    return g_dbus_connection_call_sync(bus_, itemService().c_str(), path, interface, method, args, reply,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

std::string SniHost::itemText(const char* property) {
    GVariant* reply = callItem(itemPath().c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"));
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text;
    // Menu is an object path and not a plain string, so both types are taken. Another type gives
    // an empty text, the same as a failed call.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

std::vector<SniRow> SniHost::menu() {
    const std::string path = itemText("Menu");
    if (path.empty()) return {};
    const gchar* none[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
    // properties.
    GVariant* reply = callItem(path.c_str(), "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none),
                               G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!reply) return {};
    guint revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    SniRow root = readRow(layout);
    g_variant_unref(layout);
    g_variant_unref(reply);
    // The root is just the container, so its children are returned as the menu's top rows. No
    // menu, a failed call and an empty menu all give an empty list.
    return root.children;
}

// Searches depth first, a row before its children and those before the next row, so the first of
// several equal labels wins. The result points into the given list, which must therefore outlive
// it; null means no such label.
const SniRow* SniHost::find(const std::vector<SniRow>& rows, const std::string& label) {
    for (const SniRow& row : rows) {
        if (row.label == label) return &row;
        if (const SniRow* inner = find(row.children, label)) return inner;
    }
    return nullptr;
}

void SniHost::open() {
    const std::string path = itemText("Menu");
    // AboutToShow goes before the opened event, so a program that fills its menu on demand can do
    // so first. The replies are not looked at, just released.
    if (GVariant* r = callItem(path.c_str(), "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), nullptr))
        g_variant_unref(r);
    if (GVariant* r = callItem(path.c_str(), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", 0, "opened", g_variant_new_string(""), 0u), nullptr))
        g_variant_unref(r);
}

// The id is the one read by menu(). True means that the program answered the event, not that the
// row's action has finished, so a test still has to wait for the effect.
bool SniHost::click(int id) {
    const std::string path = itemText("Menu");
    GVariant* r = callItem(path.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (!r) return false;
    g_variant_unref(r);
    return true;
}

void SniHost::close() {
    const std::string path = itemText("Menu");
    if (GVariant* r = callItem(path.c_str(), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", 0, "closed", g_variant_new_string(""), 0u), nullptr))
        g_variant_unref(r);
}

}  // namespace jev::test

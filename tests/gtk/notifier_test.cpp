// The D-Bus notifier against a fake notification server on the test's private session bus, against a server
// that never answers, and against no server at all.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "gtk_world.h"
#include "platform/log.h"
#include "platform/real/dbus_notifier.h"
#include "support/test_paths.h"

namespace jev::test {
namespace {

// GDBus checks incoming calls against this description before the handler sees them, so a Notify
// with other argument types is refused. The format string that unpacks Notify must therefore keep
// the same types in the same order.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// One Notify call as it arrived, copied out of the message so that tests can look at it after the
// call is over. A `replaces` of 0 asks for a new notification; another number names the shown one
// to replace.
struct ReceivedNotify {
    std::string appName;
    std::string icon;
    guint32 replaces = 0;
    std::string summary, body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // printed values
};

// A notification server on its own connection. `answer` false: it takes calls and never replies (hung).
class FakeNotificationServer {
public:
    // Registers the object before asking for the well-known name, so whoever finds the name on the
    // bus also finds something to call. The constructor does not fail when the name is refused;
    // tests check owned() first.
    explicit FakeNotificationServer(bool answer) : answer_(answer) {
        connection_ = newBusConnection();
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                GDBusMethodInvocation* invocation, gpointer self) {
                static_cast<FakeNotificationServer*>(self)->call(method, params, invocation);
            },
            nullptr, nullptr, {}};
        // `this` travels as the user data and comes back as `self` in the handler, so the object
        // must stay at its address until it is unregistered.
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration holds its own reference to the interface description, so the parsed
        // node can go here.
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            // 1 means this connection became the name's primary owner. As the request does not
            // queue, a name that is already taken gives another result at once, and owned_ stays
            // false, as it does when the call itself fails.
            owned_ = result == 1;
            g_variant_unref(reply);
        }
    }
    // Unregistering comes before the connection goes, since the handler points at this object.
    // Closing the connection also gives the name back to the bus, so the next test's server can
    // take it.
    ~FakeNotificationServer() {
        for (auto* i : held_) g_object_unref(i);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

    bool owned() const { return owned_; }
    const std::vector<ReceivedNotify>& notifies() const { return notifies_; }
    // The id given to the newest notification. A replacing call gets its old id back and uses up
    // no number, so after one new notification and one replacement this is still 7.
    guint32 lastId() const { return nextId_ - 1; }

    // Plays the user's click: the signal has no destination, so every subscriber on the bus gets
    // it. The flush makes sure it has left this connection before the method returns.
    void click(guint32 id) {
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    // Runs from the main loop for each call. A Notify is recorded first and only then answered or
    // held, so a test can see it in notifies() before the client has read its reply.
    void call(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
        if (method == "Notify") {
            ReceivedNotify n;
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            gint32 timeout = 0;
            // The strings marked with & are borrowed from `params` and must be copied before it
            // goes; the two arrays come as new iterators that have to be freed below.
            g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &n.replaces, &icon, &summary, &body, &actions, &hints, &timeout);
            n.appName = app;
            n.icon = icon;
            n.summary = summary;
            n.body = body;
            const gchar* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // The key is borrowed, but each value is a new reference, released in the same turn of
            // the loop.
            while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
                // Printed without type annotations, a string keeps its quotes and a boolean is
                // bare: 'com.jev.domo' but true. The expectations on hints are written in that
                // form.
                gchar* printed = g_variant_print(value, FALSE);
                n.hints[key] = printed;
                g_free(printed);
                g_variant_unref(value);
            }
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            notifies_.push_back(n);
            if (!answer_) {
                // No reply or error is sent for a held call, so the caller learns nothing until
                // its own timeout ends the wait. The references are dropped in the destructor.
                held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
                return;
            }
            // A new notification takes the next number, 7 for the first; a replacing one is
            // answered with the id it named, and nextId_ stays as it is.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.replaces ? n.replaces : nextId_++));
            return;
        }
        // The interface has two methods, so what is not Notify is GetCapabilities. It is answered
        // even when `answer_` is false: only Notify hangs.
        const gchar* caps[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    }

    bool answer_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    bool owned_ = false;
    guint32 nextId_ = 7;
    std::vector<ReceivedNotify> notifies_;
    std::vector<GDBusMethodInvocation*> held_;
};

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override { gtkTestSetUp(); }
};

TEST_F(NotifierTest, WithoutAServerPostReturnsAtOnceAndLogsOnce) {
    LogCapture log;
    auto notifier = makeDBusNotifier();
    const auto start = std::chrono::steady_clock::now();
    notifier->post({"jev-down-1", "Jev is not running", "", true, 0});
    notifier->post({"jev-down-2", "Jev is not running", "", true, 0});
    // Both posts must come back without waiting for the bus; the failure shows up in the log
    // later, once the main loop runs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    ASSERT_TRUE(pumpMainUntil([&] { return log.contains("desktop notifications are not available"); }));
    std::optional<bool> granted;
    notifier->requestAuthorization([&](bool g) { granted = g; });
    ASSERT_TRUE(pumpMainUntil([&] { return granted.has_value(); }));
    EXPECT_FALSE(*granted);
    EXPECT_FALSE(notifier->available());
    // Counted last, after two posts and an authorization request have all met the missing server:
    // the message still stands there once.
    EXPECT_EQ(log.count("desktop notifications are not available"), 1u);
}

TEST_F(NotifierTest, FakeServerGetsTheNotifyCallAndTheClickComesBack) {
    FakeNotificationServer server(true);
    ASSERT_TRUE(server.owned());
    DBusNotifierConfig config;
    config.desktopEntry = "com.jev.domo";
    auto notifier = makeDBusNotifier(config);
    std::vector<std::string> clicks;
    notifier->onClick([&](const std::string& id) { clicks.push_back(id); });

    std::optional<bool> granted;
    notifier->requestAuthorization([&](bool g) { granted = g; });
    ASSERT_TRUE(pumpMainUntil([&] { return granted.has_value(); }));
    EXPECT_TRUE(*granted);

    notifier->post({"jev-finish-model-step", "Jev is one step from ready", "Pick a model.", false, 0});
    ASSERT_TRUE(pumpMainUntil([&] { return server.notifies().size() == 1; }));
    // The server answers in order: once a later call is answered, the Notify reply has been read too.
    granted.reset();
    notifier->requestAuthorization([&](bool g) { granted = g; });
    ASSERT_TRUE(pumpMainUntil([&] { return granted.has_value(); }));
    // This refers into the server's vector, which may move its elements when another call is
    // recorded, so it is read only before the next post.
    const ReceivedNotify& first = server.notifies()[0];
    EXPECT_EQ(first.appName, "Jev");
    EXPECT_EQ(first.icon, "com.jev.domo");
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, "Jev is one step from ready");
    EXPECT_EQ(first.body, "Pick a model.");
    EXPECT_EQ(first.actions, (std::vector<std::string>{"default", ""}));
    EXPECT_EQ(first.hints.at("desktop-entry"), "'com.jev.domo'");
    EXPECT_EQ(first.hints.at("suppress-sound"), "true");
    EXPECT_EQ(first.hints.count("sound-name"), 0u);
    // Kept for the replacement and the click below: the first notification got 7, so the second
    // must arrive with `replaces` 7, and a click on 7 must come back as the poster's own string
    // id.
    const guint32 shownAs = server.lastId();

    // The same id again replaces the shown one; a sound asks for the sound.
    notifier->post({"jev-finish-model-step", "Jev is one step from ready", "Still one step.", true, 0});
    ASSERT_TRUE(pumpMainUntil([&] { return server.notifies().size() == 2; }));
    EXPECT_EQ(server.notifies()[1].replaces, shownAs);
    EXPECT_EQ(server.notifies()[1].hints.at("sound-name"), "'message-new-instant'");

    server.click(shownAs);
    ASSERT_TRUE(pumpMainUntil([&] { return !clicks.empty(); }));
    EXPECT_EQ(clicks, (std::vector<std::string>{"jev-finish-model-step"}));
}

// The program's notices carry its icon: the bundle's drawing (found also when the program runs from its build
// folder, where no theme has it), else the icon theme's by name.
TEST_F(NotifierTest, NoticesCarryTheProgramIcon) {
    FakeNotificationServer server(true);
    ASSERT_TRUE(server.owned());
    const std::filesystem::path icons = std::filesystem::path(JEV_TEST_RESOURCES_DIR) / "icons";
    struct Case {
        std::filesystem::path iconFolder;
        std::string icon;
    };
    const Case cases[] = {
        {icons, "file://" + (icons / "hicolor/scalable/apps/com.jev.domo.svg").string()},
        {"/nonexistent/icons", "com.jev.domo"},
        {"", "com.jev.domo"},
    };
    for (const auto& c : cases) {
        RealServicesConfig config;
        config.iconFolder = c.iconFolder;
        PlatformServices services = makeRealServices(config);
        // One server takes the calls of all the cases, so each case waits for one call more than
        // there were before it.
        const std::size_t before = server.notifies().size();
        services.notifier->post({"jev-icon", "Jev", "With its icon.", false, 0});
        ASSERT_TRUE(pumpMainUntil([&] { return server.notifies().size() == before + 1; }));
        EXPECT_EQ(server.notifies().back().icon, c.icon) << c.iconFolder;
    }
}

TEST_F(NotifierTest, DelayedPostCanBeWithdrawnBeforeItShows) {
    FakeNotificationServer server(true);
    ASSERT_TRUE(server.owned());
    auto notifier = makeDBusNotifier();
    // The last value is the delay in seconds. The withdrawn notice is due at 0.1 and the kept one
    // at 0.3, so by the time the kept one arrives the other's moment has passed.
    notifier->post({"withdrawn", "A", "", true, 0.1});
    notifier->withdrawPending("withdrawn");
    notifier->post({"kept", "B", "", true, 0.3});
    ASSERT_TRUE(pumpMainUntil([&] { return !server.notifies().empty(); }));
    // Give the withdrawn one every chance to show up after the later one.
    bool tick = false;
    g_timeout_add(300, +[](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &tick);
    pumpMainUntil([&] { return tick; });
    ASSERT_EQ(server.notifies().size(), 1u);
    EXPECT_EQ(server.notifies()[0].summary, "B");
}

// A server that takes the call and never answers must not hold up the main loop: timers keep firing and the
// call gives up after its timeout.
TEST_F(NotifierTest, HungServerNeverBlocksTheMainLoop) {
    FakeNotificationServer server(false);
    ASSERT_TRUE(server.owned());
    LogCapture log;
    DBusNotifierConfig config;
    // Long enough for five ticks of the 20 ms timer, about 100 ms, to fit well inside the wait,
    // and short enough that the test soon sees the call give up.
    config.callTimeoutMs = 800;
    auto notifier = makeDBusNotifier(config);
    int ticks = 0;
    const guint timer = g_timeout_add(20, +[](gpointer count) -> gboolean { ++*static_cast<int*>(count); return G_SOURCE_CONTINUE; }, &ticks);
    const auto start = std::chrono::steady_clock::now();
    notifier->post({"jev-free-place-ready", "A free place is ready", "", true, 0});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    ASSERT_TRUE(pumpMainUntil([&] { return server.notifies().size() == 1; }));
    // The loop keeps turning while the call waits for its timeout: the ticks come before the call gives up.
    const auto gaveUp = [&] { return log.contains("desktop notifications are not available"); };
    // Stops at whichever comes first, so the check after it can tell a turning loop from one that
    // stood still until the timeout.
    ASSERT_TRUE(pumpMainUntil([&] { return ticks >= 5 || gaveUp(); }));
    EXPECT_FALSE(gaveUp()) << "the main loop stood still while the call waited";
    ASSERT_TRUE(pumpMainUntil(gaveUp));
    EXPECT_FALSE(notifier->available());
    // The timer repeats until it is removed and writes to the local `ticks`, so it must go before
    // the test returns.
    g_source_remove(timer);
}

}  // namespace
}  // namespace jev::test

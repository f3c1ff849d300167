/*
 * Sends notification requests to the desktop's notification server over the session bus and turns
 * the server's signals back into clicks on the caller's own ids. DBusNotifier keeps a shared
 * NotifierState; a post waits out its delay if it has one, gets the bus through withBus, and
 * sendNotify records the server id that the reply brings. A signal's server id is looked up in
 * those records, so one that is not held there is ignored. The state has no lock, so the notifier
 * has to be used on the thread whose main loop delivers the callbacks.
 */
#include "platform/real/dbus_notifier.h"

#include <gio/gio.h>

#include <functional>
#include <map>
#include <vector>

#include "platform/log.h"

namespace jev {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Everything the asynchronous calls touch. They hold it by shared pointer and check `gone` first, so a
// notifier destroyed with a call in flight is never reached.
struct NotifierState {
    DBusNotifierConfig config;
    bool gone = false;
    GCancellable* cancellable = g_cancellable_new();
    // An owned reference, null until the first request has obtained the bus.
    GDBusConnection* bus = nullptr;
    bool connecting = false;
    // Nothing resets this: after one failed attempt, withBus answers null at once for the rest of
    // the notifier's life.
    bool noBus = false;
    // Requests made while the bus is still being fetched, run in order of arrival once the outcome
    // is known.
    std::vector<std::function<void(GDBusConnection*)>> waiting;
    guint actionSignal = 0;
    guint closedSignal = 0;
    // Stays false until the server has answered a call; after that it follows the latest outcome
    // reported.
    bool available = false;
    bool toldUnavailable = false;
    // These two maps are inverses and have to change together: shown finds the notification to
    // replace, byServer finds whose notification a signal is about.
    std::map<std::string, guint32> shown;     // our id -> the server's id
    std::map<guint32, std::string> byServer;  // the server's id -> our id
    std::map<std::string, guint> delayed;     // our id -> the timer of a delayed post
    std::function<void(const std::string&)> click;

    ~NotifierState() {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        if (bus) {
            if (actionSignal) g_dbus_connection_signal_unsubscribe(bus, actionSignal);
            if (closedSignal) g_dbus_connection_signal_unsubscribe(bus, closedSignal);
            g_object_unref(bus);
        }
    }

    // Logs the first failure of a run of failures. A successful reply clears toldUnavailable, so a
    // server that comes back and fails again is logged once more.
    void unavailable(const std::string& why) {
        available = false;
        if (toldUnavailable) return;
        toldUnavailable = true;
        logLine("[platform] desktop notifications are not available: " + why);
    }
};

using StatePtr = std::shared_ptr<NotifierState>;

// Takes ownership of the error and frees it, so the caller must not use the pointer afterwards;
// null gives "unknown error".
std::string takeError(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Needs state->bus to be set. Each subscription owns its own heap-allocated StatePtr, freed by the
// destroy callback on unsubscribing, so the state outlives the notifier until both are dropped.
void subscribe(const StatePtr& state) {
    state->actionSignal = g_dbus_connection_signal_subscribe(
        state->bus, nullptr, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            auto& state = *static_cast<StatePtr*>(data);
            // The argument types are checked before unpacking, because g_variant_get requires a
            // matching format.
            if (state->gone || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
            guint32 id = 0;
            const gchar* action = nullptr;
            // The & borrows the string from params, so action is not freed and is valid only
            // during this callback.
            g_variant_get(params, "(u&s)", &id, &action);
            auto it = state->byServer.find(id);
            if (it == state->byServer.end() || std::string(action) != "default") return;
            // Copied so that the id does not depend on the map entry while the handler runs.
            const std::string ours = it->second;
            if (state->click) state->click(ours);
        },
        new StatePtr(state), +[](gpointer data) { delete static_cast<StatePtr*>(data); });
    // Forgetting a closed notification means that the next post under the same id goes out with
    // replaces 0, as a new one.
    state->closedSignal = g_dbus_connection_signal_subscribe(
        state->bus, nullptr, kInterface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            auto& state = *static_cast<StatePtr*>(data);
            if (state->gone || !g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
            guint32 id = 0, reason = 0;
            g_variant_get(params, "(uu)", &id, &reason);
            auto it = state->byServer.find(id);
            if (it == state->byServer.end()) return;
            // A click's ActionInvoked comes before its NotificationClosed, so the mapping can go now.
            state->shown.erase(it->second);
            // Goes last, because the key for shown is read from this entry.
            state->byServer.erase(it);
        },
        new StatePtr(state), +[](gpointer data) { delete static_cast<StatePtr*>(data); });
}

// Runs fn with the session bus once it is there (null when there is none). Getting the bus is itself
// asynchronous: without a session bus GDBus may try to start one, which must not hold up the main loop.
void withBus(const StatePtr& state, std::function<void(GDBusConnection*)> fn) {
    // With the outcome already known, fn runs before withBus returns; otherwise it runs later from
    // the main loop. Callers have to cope with both.
    if (state->bus || state->noBus) {
        fn(state->bus);
        return;
    }
    state->waiting.push_back(std::move(fn));
    // One g_bus_get serves everyone in the queue, so the signals are subscribed to only once.
    if (state->connecting) return;
    state->connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, state->cancellable, +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<StatePtr> holder(static_cast<StatePtr*>(data));
        StatePtr state = *holder;
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        // The notifier went away meanwhile: the result still has to be collected and released, but
        // the queued requests are not run.
        if (state->gone) {
            if (bus) g_object_unref(bus);
            if (error) g_error_free(error);
            return;
        }
        state->connecting = false;
        if (!bus) {
            state->noBus = true;
            state->unavailable("no session bus (" + takeError(error) + ")");
        } else {
            state->bus = bus;
            subscribe(state);
        }
        // The queued functions capture the state that holds this list. Moving them to a local
        // breaks that cycle once they have run.
        auto waiting = std::move(state->waiting);
        state->waiting.clear();
        for (auto& fn : waiting) fn(state->bus);
    }, new StatePtr(state));
}

// Captures a copy of the request, since the bus may arrive after the caller's object is gone.
void sendNotify(const StatePtr& state, const NotificationRequest& request) {
    withBus(state, [state, request](GDBusConnection* bus) {
        if (!bus) return;
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // Actions come in pairs of key and label: "default" is the key that the ActionInvoked
        // handler accepts as a click, here with an empty label.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(state->config.desktopEntry.c_str()));
        if (request.sound)
            g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
        else
            g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
        // Looked up at sending time. If "a" is shown as server id 7, replaces is 7 and the server
        // updates that notification; an id not shown gives 0, which asks for a new one.
        auto previous = state->shown.find(request.id);
        const guint32 replaces = previous == state->shown.end() ? 0 : previous->second;
        // g_variant_new consumes both builders, so they need no clearing. The final -1 leaves the
        // display time to the server.
        GVariant* params = g_variant_new("(susssasa{sv}i)", state->config.appName.c_str(), replaces,
                                         state->config.appIcon.c_str(), request.title.c_str(), request.body.c_str(),
                                         &actions, &hints, -1);
        struct Call {
            StatePtr state;
            std::string id;
        };
        g_dbus_connection_call(bus, kName, kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, state->config.callTimeoutMs, state->cancellable,
                               +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            auto& state = call->state;
            if (state->gone) {
                if (reply) g_variant_unref(reply);
                if (error) g_error_free(error);
                return;
            }
            if (!reply) {
                state->unavailable(takeError(error));
                return;
            }
            guint32 serverId = 0;
            g_variant_get(reply, "(u)", &serverId);
            g_variant_unref(reply);
            state->available = true;
            state->toldUnavailable = false;
            // The old server id goes first. If "a" moves from 7 to 9, a late NotificationClosed
            // for 7 then finds nothing and cannot erase the new mapping.
            if (auto old = state->shown.find(call->id); old != state->shown.end()) state->byServer.erase(old->second);
            state->shown[call->id] = serverId;
            state->byServer[serverId] = call->id;
        }, new Call{state, request.id});
    });
}

class DBusNotifier final : public Notifier {
public:
    explicit DBusNotifier(const DBusNotifierConfig& config) : state_(std::make_shared<NotifierState>()) {
        state_->config = config;
    }
    ~DBusNotifier() override {
        // Removing a timer also frees its Delayed, and with it that reference to the state.
        for (auto& [id, source] : state_->delayed) g_source_remove(source);
        state_->delayed.clear();
        // Set before cancelling, so the callbacks of cancelled calls find it set, release their
        // results and touch nothing else.
        state_->gone = true;
        state_->click = nullptr;
        g_cancellable_cancel(state_->cancellable);
        // Signal subscriptions hold the state; dropping them lets it go.
        if (state_->bus) {
            if (state_->actionSignal) g_dbus_connection_signal_unsubscribe(state_->bus, state_->actionSignal);
            if (state_->closedSignal) g_dbus_connection_signal_unsubscribe(state_->bus, state_->closedSignal);
            // Zeroed so that ~NotifierState does not unsubscribe the same ids again.
            state_->actionSignal = state_->closedSignal = 0;
        }
    }

    // There is no permission to ask for here, so GetCapabilities serves as a probe: any valid
    // reply means granted, and its contents are dropped. Without a bus the completion gets false;
    // if the notifier is destroyed before the answer, it is not called.
    void requestAuthorization(std::function<void(bool)> completion) override {
        StatePtr state = state_;
        withBus(state, [state, completion](GDBusConnection* bus) {
            if (!bus) {
                if (completion) completion(false);
                return;
            }
            struct Call {
                StatePtr state;
                std::function<void(bool)> completion;
            };
            g_dbus_connection_call(bus, kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                   G_DBUS_CALL_FLAGS_NONE, state->config.callTimeoutMs, state->cancellable,
                                   +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                const bool granted = reply != nullptr;
                if (reply) g_variant_unref(reply);
                if (call->state->gone) {
                    if (error) g_error_free(error);
                    return;
                }
                if (granted) {
                    call->state->available = true;
                    call->state->toldUnavailable = false;
                } else {
                    call->state->unavailable(takeError(error));
                }
                if (call->completion) call->completion(granted);
            }, new Call{state, completion});
        });
    }

    bool available() const override { return state_->available; }

    void post(const NotificationRequest& request) override {
        // A new post replaces one still waiting under the same id, whether the new one is delayed
        // or immediate.
        cancelDelayed(request.id);
        if (request.delaySeconds <= 0) {
            sendNotify(state_, request);
            return;
        }
        struct Delayed {
            StatePtr state;
            NotificationRequest request;
        };
        // Seconds to milliseconds: a delay of 2 becomes 2000.
        const guint ms = static_cast<guint>(request.delaySeconds * 1000);
        state_->delayed[request.id] = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, +[](gpointer data) -> gboolean {
            auto* d = static_cast<Delayed*>(data);
            // The timer ends itself by returning G_SOURCE_REMOVE, so its id must leave the map
            // first; otherwise cancelDelayed or the destructor would later remove a source that no
            // longer exists.
            d->state->delayed.erase(d->request.id);
            if (!d->state->gone) sendNotify(d->state, d->request);
            return G_SOURCE_REMOVE;
        }, new Delayed{state_, request}, +[](gpointer data) { delete static_cast<Delayed*>(data); });
    }

    // Stops only a delayed post whose timer has not fired; a notification already sent stays on
    // screen.
    void withdrawPending(const std::string& id) override { cancelDelayed(id); }

    void onClick(std::function<void(const std::string&)> handler) override { state_->click = std::move(handler); }

private:
    void cancelDelayed(const std::string& id) {
        auto it = state_->delayed.find(id);
        if (it == state_->delayed.end()) return;
        g_source_remove(it->second);
        state_->delayed.erase(it);
    }

    StatePtr state_;
};

}  // namespace

// Contacts nothing yet: the bus is fetched on the first authorization request or the first post
// that is due.
std::unique_ptr<Notifier> makeDBusNotifier(const DBusNotifierConfig& config) {
    return std::make_unique<DBusNotifier>(config);
}

}  // namespace jev

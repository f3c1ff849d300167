// Wake-ups and shutdowns as logind announces them: PrepareForSleep(false) after a resume and
// PrepareForShutdown(true) before a power-off or reboot. Only signals from the owner of org.freedesktop.login1
// are heard.
#include <gio/gio.h>

#include <memory>

#include "platform/log.h"
#include "platform/real/system_bus.h"
#include "platform/session_events.h"

namespace jev {

namespace {

struct EventsState {
    std::string address;
    GDBusConnection* connection = nullptr;
    bool connectStarted = false;
    std::function<void()> wake, end;
    guint sleepSubscription = 0, shutdownSubscription = 0;

    // Unsubscribing needs the connection, so both subscriptions go before its reference does. An
    // id of 0 means none was made.
    ~EventsState() {
        if (!connection) return;
        if (sleepSubscription) g_dbus_connection_signal_unsubscribe(connection, sleepSubscription);
        if (shutdownSubscription) g_dbus_connection_signal_unsubscribe(connection, shutdownSubscription);
        g_object_unref(connection);
    }
};

using Weak = std::weak_ptr<EventsState>;

// The subscription's user data: the state, weakly, freed by GDBus with the subscription.
void freeWeak(gpointer data) { delete static_cast<Weak*>(data); }

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
              gpointer data) {
    auto state = static_cast<Weak*>(data)->lock();
    // The type is checked first because g_variant_get requires a value that matches its format
    // string.
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    // Has to be a gboolean, which is as wide as an int; GVariant would write past a C++ bool.
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    const std::string name = signal;
    // Copies: a handler may replace itself while it runs.
    if (name == "PrepareForSleep" && !starting) {
        // The flag is true before sleep and false after it, so only the false one is a wake-up;
        // for a shutdown only the true one counts.
        if (auto wake = state->wake) wake();
    } else if (name == "PrepareForShutdown" && starting) {
        if (auto end = state->end) end();
    }
}

// Each subscription gets its own weak pointer, because freeWeak deletes one per subscription; a
// shared one would be deleted twice.
guint subscribe(const std::shared_ptr<EventsState>& state, const char* signal) {
    return g_dbus_connection_signal_subscribe(state->connection, "org.freedesktop.login1",
                                              "org.freedesktop.login1.Manager", signal, "/org/freedesktop/login1",
                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, new Weak(state), freeWeak);
}

class LogindSessionEvents final : public SessionEvents {
public:
    explicit LogindSessionEvents(std::string address) : state_(std::make_shared<EventsState>()) {
        state_->address = std::move(address);
    }

    // Replaces an earlier handler. The signal looks the handler up when it arrives, so one set
    // after connecting needs no new subscription.
    void onWake(std::function<void()> handler) override {
        state_->wake = std::move(handler);
        listen();
    }
    void onSessionEnd(std::function<void()> handler) override {
        state_->end = std::move(handler);
        listen();
    }

private:
    void listen() {
        // Both setters come through here, and the first one starts the connection for both
        // signals. The flag is set before the answer arrives, so a second call cannot subscribe
        // twice.
        if (state_->connectStarted) return;
        state_->connectStarted = true;
        Weak weak = state_;
        systembus::connect(state_->address, [weak](GDBusConnection* connection, const std::string& error) {
            auto state = weak.lock();
            // The object may be gone by the time the bus answers; the connection's reference then
            // belongs to nobody else and is dropped here.
            if (!state) {
                if (connection) g_object_unref(connection);
                return;
            }
            if (!connection) {
                logLine("[platform] no system bus, so wake-ups and shutdowns go unheard: " + error);
                return;
            }
            // Stored before subscribing, since subscribe() reads it from the state, which now owns
            // the reference.
            state->connection = connection;
            state->sleepSubscription = subscribe(state, "PrepareForSleep");
            state->shutdownSubscription = subscribe(state, "PrepareForShutdown");
        });
    }

    std::shared_ptr<EventsState> state_;
};

}  // namespace

std::unique_ptr<SessionEvents> makeLogindSessionEvents(std::string systemBusAddress) {
    return std::make_unique<LogindSessionEvents>(std::move(systemBusAddress));
}

}  // namespace jev

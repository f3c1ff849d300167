// Holding off idle suspend with logind's inhibitor locks: Inhibit("idle", "Jev Domo", <reason>, "block")
// answers a file descriptor; the lock lasts while it is open. Only "idle" is ever asked for: the operator's own
// suspend (lid, menu, power key) stays free.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/log.h"
#include "platform/power.h"
#include "platform/real/system_bus.h"

namespace jev {

namespace {

constexpr const char* kWho = "Jev Domo";

struct Lock {
    std::string reason;
    int fd = -1;  // -1 until logind answers (or when it refused)
};

// Shared with D-Bus replies that may arrive after the inhibitor is gone; they hold it weakly. An
// entry in locks means the handle is still held, and late replies check there before they keep a
// descriptor.
struct InhibitorState {
    std::string address;
    GDBusConnection* connection = nullptr;
    bool connecting = false;
    std::vector<InhibitHandle> waiting;  // held before the connection was up
    std::map<InhibitHandle, Lock> locks;

    // Closing the descriptors is what ends the locks at logind; no further call is needed.
    ~InhibitorState() {
        for (auto& [handle, lock] : locks)
            if (lock.fd >= 0) ::close(lock.fd);
        if (connection) g_object_unref(connection);
    }
};

using Weak = std::weak_ptr<InhibitorState>;

// D-Bus strings must be valid UTF-8, and GVariant does not accept anything else. Bad bytes are
// replaced so that an odd reason does not cost the lock.
std::string validUtf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

// Needs an open connection in the state. Returns at once; the descriptor is filled in when logind
// answers.
void askLogind(const std::shared_ptr<InhibitorState>& state, InhibitHandle handle) {
    auto it = state->locks.find(handle);
    if (it == state->locks.end()) return;  // released before the bus was up
    // Travels through GLib as a raw pointer; the callback takes it into a unique_ptr first, so
    // every return path frees it.
    struct Call {
        Weak state;
        InhibitHandle handle;
    };
    g_dbus_connection_call_with_unix_fd_list(
        state->connection, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit", g_variant_new("(ssss)", "idle", kWho, validUtf8(it->second.reason).c_str(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GUnixFDList* fds = nullptr;
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
            int fd = -1;
            std::string failure;
            if (!reply) {
                failure = systembus::takeError(error);
            } else {
                // The "h" in the reply is not a descriptor but a position in the list that came
                // with it: index 0 in a list of one is valid, index 1 is not.
                gint32 index = -1;
                g_variant_get(reply, "(h)", &index);
                g_variant_unref(reply);
                if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds)) {
                    fd = g_unix_fd_list_get(fds, index, &error);  // our own duplicate
                    if (fd < 0) failure = systembus::takeError(error);
                } else {
                    failure = "logind answered without a lock";
                }
            }
            // The list closes its own descriptors when freed; the duplicate in fd is unaffected.
            if (fds) g_object_unref(fds);

            auto state = call->state.lock();
            // Handles only count up and are not reused, so a missing entry means this very hold
            // was released.
            if (!state || state->locks.count(call->handle) == 0) {
                // Released (or the inhibitor gone) while logind answered: let the lock go at once.
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd < 0) {
                logLine("[keep-awake] logind did not grant the idle lock: " + failure);
                return;
            }
            // From here on release() or the state's destructor closes it.
            state->locks[call->handle].fd = fd;
        },
        new Call{state, handle});
}

// Only one attempt runs at a time. Holds that come in meanwhile just join the waiting list and are
// served by the attempt under way.
void connectAndAsk(const std::shared_ptr<InhibitorState>& state) {
    if (state->connecting) return;
    state->connecting = true;
    Weak weak = state;
    systembus::connect(state->address, [weak](GDBusConnection* connection, const std::string& error) {
        auto state = weak.lock();
        if (!state) {
            if (connection) g_object_unref(connection);
            return;
        }
        state->connecting = false;
        std::vector<InhibitHandle> waiting;
        waiting.swap(state->waiting);
        if (!connection) {
            // Nothing holds the machine awake then; the work goes on regardless.
            logLine("[keep-awake] no system bus, so idle sleep is not held off: " + error);
            return;
        }
        // The state takes over the connection's reference; its destructor, or hold() on finding it
        // closed, gives it back.
        state->connection = connection;
        for (InhibitHandle handle : waiting) askLogind(state, handle);
    });
}

class LogindIdleInhibitor final : public IdleInhibitor {
public:
    explicit LogindIdleInhibitor(std::string address) : state_(std::make_shared<InhibitorState>()) {
        state_->address = std::move(address);
    }

    // The handle is returned before logind has agreed, so holding one does not prove that sleep is
    // being held off.
    InhibitHandle hold(const std::string& reason) override {
        const InhibitHandle handle = next_++;
        state_->locks[handle] = Lock{reason, -1};
        // A closed connection cannot carry the request; dropping it makes the branch below connect
        // afresh.
        if (state_->connection && g_dbus_connection_is_closed(state_->connection)) {
            g_object_unref(state_->connection);
            state_->connection = nullptr;
        }
        if (state_->connection) {
            askLogind(state_, handle);
        } else {
            state_->waiting.push_back(handle);
            connectAndAsk(state_);
        }
        return handle;
    }

    // Unknown handles and second releases do nothing. Before logind has answered there is no
    // descriptor yet; erasing the entry makes the late reply close its own.
    void release(InhibitHandle handle) override {
        auto it = state_->locks.find(handle);
        if (it == state_->locks.end()) return;
        if (it->second.fd >= 0) ::close(it->second.fd);
        state_->locks.erase(it);
    }

private:
    std::shared_ptr<InhibitorState> state_;
    InhibitHandle next_ = 1;
};

}  // namespace

std::unique_ptr<IdleInhibitor> makeLogindIdleInhibitor(std::string systemBusAddress) {
    return std::make_unique<LogindIdleInhibitor>(std::move(systemBusAddress));
}

}  // namespace jev

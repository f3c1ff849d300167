/*
 * Starts a dbus-daemon as a child process and puts an object on that bus which answers Inhibit
 * with pipe descriptors. A FakeLogind connects to the bus address, takes the well-known name and
 * registers its object; each incoming call is recorded in State and then answered, refused or
 * parked. The test keeps a lock's read end, and end of file there shows that the lock is gone. The
 * bus has to be running before a FakeLogind is made.
 */
#include "support/fake_logind.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace jev::test {

namespace {

// Takes over the error: the message is copied before the error is freed, so callers must not use
// the pointer again.
std::string takeError(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Opens a connection of its own on each call, so each caller has a separate unique name on the
// bus. The caller owns the returned reference.
GDBusConnection* connectTo(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) throw std::runtime_error("cannot connect to the private bus: " + takeError(error));
    return connection;
}

// The null destination makes the signal a broadcast. The floating variant is consumed by the emit
// call and needs no unref.
void emitOn(GDBusConnection* connection, const char* signal, bool value) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", signal, g_variant_new("(b)", value), &error))
        throw std::runtime_error("cannot emit " + std::string(signal) + ": " + takeError(error));
    // Emitting only queues the message. The flush waits until it is written, which matters to
    // emitAsStranger, as it closes its connection right after.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg name="what" type="s" direction="in"/>
      <arg name="who" type="s" direction="in"/>
      <arg name="why" type="s" direction="in"/>
      <arg name="mode" type="s" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
    </method>
    <signal name="PrepareForSleep"><arg name="start" type="b"/></signal>
    <signal name="PrepareForShutdown"><arg name="start" type="b"/></signal>
  </interface>
</node>)";

}  // namespace

// ---- Private bus -----------------------------------------------------------------------------------------

PrivateBus::PrivateBus() {
    // The socket is created inside the temporary folder, and the policy lets a client own any
    // name, which the fake needs to claim org.freedesktop.login1.
    const std::string config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.path().string() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    const auto configFile = dir_.write("bus.conf", config);
    const std::string configArg = "--config-file=" + configFile.string();
    // With --nofork the spawned pid is the daemon itself, so the destructor can signal it. The
    // address goes to descriptor 1, which is the pipe read below.
    const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--print-address=1", nullptr};
    GError* error = nullptr;
    GPid pid = 0;
    gint out = -1;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would not leave the child for the destructor's
    // waitpid.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &pid, nullptr, &out, nullptr, &error))
        throw std::runtime_error("cannot start dbus-daemon: " + takeError(error));
    pid_ = pid;
    std::string line;
    char c = 0;
    while (true) {
        // The ten seconds limit the wait for each byte, not for the whole line. Reading single
        // bytes stops exactly at the line feed.
        struct pollfd p {out, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0 || ::read(out, &c, 1) != 1) break;
        if (c == '\n') break;
        line += c;
    }
    ::close(out);
    if (line.empty()) throw std::runtime_error("dbus-daemon printed no address");
    address_ = line;
}

PrivateBus::~PrivateBus() {
    // The guard also keeps kill from getting -1, which would signal every process the user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// ---- Fake logind -----------------------------------------------------------------------------------------

struct FakeLogind::State {
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    // Grows in step with readEnds: the same index means the same Inhibit call in both.
    std::vector<Inhibit> calls;
    std::vector<int> readEnds;  // one per call: the lock's read end, -1 while unanswered or when refused
    bool refusing = false;
    bool holding = false;
    // Parked calls, each with its index in calls. An invocation must be answered exactly once,
    // since returning a result or an error consumes it.
    std::vector<std::pair<GDBusMethodInvocation*, std::size_t>> waiting;

    void answer(GDBusMethodInvocation* invocation, std::size_t call) {
        // Checked when the answer is given, not when the call arrives: a call parked earlier is
        // refused too if refuse(true) comes before answerWaiting(). Its read end stays -1.
        if (refusing) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Permission denied");
            return;
        }
        int ends[2];
        // Close-on-exec keeps programs started by the test from inheriting a write end, which
        // would make a lock look held after its owner let go.
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        GUnixFDList* list = g_unix_fd_list_new();
        const gint index = g_unix_fd_list_append(list, ends[1], nullptr);
        ::close(ends[1]);  // the list holds its own copy until the reply is sent
        readEnds[call] = ends[0];
        // The "h" value is the position in the descriptor list, here 0, not a descriptor number.
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
        g_object_unref(list);
    }
};

FakeLogind::FakeLogind(const std::string& busAddress) : state_(std::make_unique<State>()) {
    state_->connection = connectTo(busAddress);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (!reply) throw std::runtime_error("cannot own org.freedesktop.login1: " + takeError(error));
    g_variant_unref(reply);

    state_->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!state_->node) throw std::runtime_error(takeError(error));
    // Lambdas without captures convert to the C callbacks GDBus expects, so the state has to
    // travel through the user data pointer.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
            auto* state = static_cast<State*>(data);
            const gchar *what, *who, *why, *mode;
            // The "&s" format borrows the strings from the parameters; the Inhibit record then
            // makes its own copies, which outlive the call.
            g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
            state->calls.push_back(Inhibit{what, who, why, mode});
            // Reserves the slot before any answer, so refused and parked calls keep the indices
            // aligned.
            state->readEnds.push_back(-1);
            const std::size_t call = state->calls.size() - 1;
            if (state->holding) {
                state->waiting.emplace_back(invocation, call);
                return;
            }
            state->answer(invocation, call);
        },
        nullptr, nullptr, {}};
    // GDBus keeps the raw State pointer and gets no function to free it. The state stays at one
    // address behind state_ and must outlive the registration.
    state_->registration = g_dbus_connection_register_object(state_->connection, "/org/freedesktop/login1",
                                                             state_->node->interfaces[0], &vtable, state_.get(),
                                                             nullptr, &error);
    if (!state_->registration) throw std::runtime_error(takeError(error));
}

FakeLogind::~FakeLogind() {
    // Parked calls are answered while the connection is still open, so their callers get an error
    // in place of waiting for a timeout.
    for (auto& [invocation, call] : state_->waiting)
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "going away");
    g_dbus_connection_unregister_object(state_->connection, state_->registration);
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
    g_dbus_node_info_unref(state_->node);
    for (int fd : state_->readEnds)
        if (fd >= 0) ::close(fd);
}

std::vector<FakeLogind::Inhibit> FakeLogind::calls() const { return state_->calls; }

bool FakeLogind::released(std::size_t index) const {
    // An unknown index, a refused call and an unanswered one all count as not released, since no
    // lock was handed out.
    if (index >= state_->readEnds.size() || state_->readEnds[index] < 0) return false;
    char byte;
    // With every write end closed, reading the pipe answers end of file; while one is open, it would block.
    return ::read(state_->readEnds[index], &byte, 1) == 0;
}

std::size_t FakeLogind::heldCount() const {
    // After three calls, with the first refused, the second lock closed and the third still open,
    // the result is 1.
    std::size_t held = 0;
    for (std::size_t i = 0; i < state_->readEnds.size(); ++i)
        if (state_->readEnds[i] >= 0 && !released(i)) ++held;
    return held;
}

void FakeLogind::refuse(bool refusing) { state_->refusing = refusing; }
// Turning this off does not answer calls already parked; they still need answerWaiting().
void FakeLogind::holdAnswers(bool holding) { state_->holding = holding; }

void FakeLogind::answerWaiting() {
    // The list is moved out before answering, so State holds no invocation that has already been
    // consumed. The holding flag is untouched, and later calls go on being parked.
    auto waiting = std::move(state_->waiting);
    state_->waiting.clear();
    for (auto& [invocation, call] : waiting) state_->answer(invocation, call);
}

std::size_t FakeLogind::waitingCount() const { return state_->waiting.size(); }

void FakeLogind::emit(const char* signal, bool value) { emitOn(state_->connection, signal, value); }

void emitAsStranger(const std::string& busAddress, const char* signal, bool value) {
    // A second connection has a different unique name, so a receiver can tell this sender from the
    // owner of org.freedesktop.login1.
    GDBusConnection* connection = connectTo(busAddress);
    emitOn(connection, signal, value);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

}  // namespace jev::test

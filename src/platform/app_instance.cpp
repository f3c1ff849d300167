/*
 * Translates GApplication signals, exported actions and two Unix signals into the callbacks of
 * Events. run() sorts the launch's request first: actions go to an instance that is already
 * running, or wait in pendingActions_ while the GLib loop starts here. The first activate or open
 * then passes through launchOnce(), which calls launched and drains those actions, so links and
 * waiting actions come after the launch. The handlers carry a raw `this`, which is why the
 * destructor detaches them.
 */
#include "platform/app_instance.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <utility>

#include "platform/log.h"

namespace jev {

namespace {

AppInstance* instanceOf(gpointer data) { return static_cast<AppInstance*>(data); }

}  // namespace

AppInstance::AppInstance(GApplication* app, Events events) : app_(G_APPLICATION(g_object_ref(app))), events_(std::move(events)) {
    // Held for the whole run: the application stays resident with no window open.
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication* a, gpointer self) {
        g_application_hold(a);
        instanceOf(self)->startedUp();
    }), this);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) { instanceOf(self)->activated(); }), this);
    // GLib lends `files` for the emission only, so the URIs are copied into strings; each one from
    // g_file_get_uri is an allocation to free.
    g_signal_connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer self) {
        std::vector<std::string> uris;
        for (int i = 0; i < count; ++i) {
            char* uri = g_file_get_uri(files[i]);
            if (uri) uris.emplace_back(uri);
            g_free(uri);
        }
        instanceOf(self)->opened(uris);
    }), this);
    // Actions other programs may ask for: `gapplication action <id> ask-selection`.
    for (const char* name : {kAskSelectionAction, kRememberSelectionAction}) {
        GSimpleAction* action = g_simple_action_new(name, nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
            instanceOf(self)->actionActivated(g_action_get_name(G_ACTION(a)));
        }), this);
        g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
        g_object_unref(action);
    }
}

AppInstance::~AppInstance() {
    // The application may outlive this object. The actions' handlers are not connected on app_, so
    // this call misses them; removing the actions below takes them away.
    g_signal_handlers_disconnect_by_data(app_, this);
    for (const char* name : {kAskSelectionAction, kRememberSelectionAction}) g_action_map_remove_action(G_ACTION_MAP(app_), name);
    g_object_unref(app_);
}

int AppInstance::run(const std::vector<std::string>& request) {
    std::vector<std::string> links, actions;
    for (const auto& entry : request) {
        if (entry == std::string("--") + kAskSelectionAction || entry == std::string("--") + kRememberSelectionAction)
            actions.push_back(entry.substr(2));
        else
            links.push_back(entry);
    }
    if (!actions.empty()) {
        // The running instance takes the actions over D-Bus; without one they wait for this launch.
        GError* error = nullptr;
        // Whether the application is remote is known once it is registered, hence this step ahead
        // of g_application_run. In a first instance it emits startup right here, so startedUp()
        // runs before the loop does.
        if (g_application_register(app_, nullptr, &error) && g_application_get_is_remote(app_)) {
            for (const auto& name : actions) g_action_group_activate_action(G_ACTION_GROUP(app_), name.c_str(), nullptr);
            // Activating a remote action just queues a D-Bus message, and the process may end soon
            // after the return, so the queue is flushed first.
            if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            logLine("[platform] handed the selection over to the running instance");
            return 0;
        }
        if (error) g_error_free(error);
        pendingActions_ = actions;
    }
    // SIGINT is the operator's Quit, SIGTERM the end of the session.
    const guint sigint = g_unix_signal_add(SIGINT, +[](gpointer self) -> gboolean {
        instanceOf(self)->signalled(QuitReason::operatorQuit);
        return G_SOURCE_CONTINUE;
    }, this);
    const guint sigterm = g_unix_signal_add(SIGTERM, +[](gpointer self) -> gboolean {
        instanceOf(self)->signalled(QuitReason::sessionEnd);
        return G_SOURCE_CONTINUE;
    }, this);
    // GApplication takes argv[0] as the program name. What follows decides the signal: no link
    // gives activate, one or more give open.
    std::vector<std::string> args{g_get_prgname() ? g_get_prgname() : "jevdomo"};
    for (const auto& uri : links) args.push_back(uri);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here on.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    running_ = true;
    const int status = g_application_run(app_, static_cast<int>(args.size()), argv.data());
    running_ = false;
    g_source_remove(sigint);
    g_source_remove(sigterm);
    if (primary_) return status;
    // Never started here: either the instance already running took the request, or the application could not
    // register on the session bus (GLib has said why).
    if (status == 0) logLine("[platform] another instance is already running; handed over to it");
    return status;
}

void AppInstance::quit() {
    if (running_) g_application_quit(app_);
}

void AppInstance::startedUp() {
    primary_ = true;
    if (g_application_get_application_id(app_) && !g_application_get_dbus_connection(app_))
        logLine("[platform] no session bus: another instance of this program is not kept out");
}

// The flag is set ahead of the callback, so a nested activate or open cannot launch twice.
void AppInstance::launchOnce() {
    if (launched_) return;
    launched_ = true;
    if (events_.launched) events_.launched();
    for (const auto& name : std::exchange(pendingActions_, {})) actionActivated(name);
}

void AppInstance::activated() {
    if (!launched_) {
        launchOnce();
        return;
    }
    if (events_.reopen) events_.reopen();
}

// A first launch with links gets open and no activate, so it has to launch here too, before the
// links are delivered.
void AppInstance::opened(const std::vector<std::string>& uris) {
    launchOnce();
    if (events_.opened && !uris.empty()) events_.opened(uris);
}

void AppInstance::signalled(QuitReason reason) {
    if (events_.quitRequested) events_.quitRequested(reason);
}

void AppInstance::actionActivated(const std::string& name) {
    if (events_.action) events_.action(name);
}

}  // namespace jev

// The WebKitGTK 4.1 web view.
//
// Message trust: WebKitGTK exposes window.webkit.messageHandlers.<name> to every frame and does not say which
// frame posted. A user script injected into the top frame only, at document start, replaces postMessage on
// the top frame's handler objects with a wrapper that puts each value into an envelope carrying this view's
// secret (kept in the wrapper's closure, out of the page's reach) and the frame's own address. A sub-frame
// posts through its own, unwrapped handler objects, so its messages arrive without the secret and are marked
// as not coming from the main frame. A frame of the page's own origin can reach the top frame's objects and
// therefore counts as the page itself, which the same-origin rule already makes it.
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "platform/crypto.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"
#include "platform/main_loop.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace jev {

namespace {

// The URI scheme claimed in makeContext, where a load of it is answered by schemeRequest with an
// error.
constexpr const char* kScheme = "jevdomo";
// The property name under which the bridge script stores the secret in an envelope. installBridge
// writes it and scriptMessage looks it up, so both sides have to use this same constant. The name
// is not the secret; the value is.
constexpr const char* kEnvelopeSecret = "__jevFrameSecret";

// Called once per view, in the constructor. The result stays in secret_ for the life of the view,
// because bridge scripts built at different times must carry the value that scriptMessage compares
// against.
std::string randomSecret() { return crypto::randomHex(24); }

// JSON quoting doubles as JavaScript quoting here: the result includes the surrounding quotes, so
// a value like a"b becomes "a\"b" and can be pasted straight into script source. The input must be
// valid UTF-8, since dump() throws on anything else.
std::string jsString(const std::string& s) { return nlohmann::json(s).dump(); }

// Gives JSON text in each case, never an empty string: a missing value, undefined, and a value
// that has no JSON form all become null. The string "hi" comes back with its quotes, as "hi". The
// caller keeps ownership of the value.
std::string valueToJson(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return "null";
    char* json = jsc_value_to_json(value, 0);
    if (!json) return "null";
    std::string out = json;
    g_free(json);
    return out;
}

// Splits an address into protocol, host and port so that two addresses can be compared. An empty
// or unusable address gives a default SecurityOrigin.
SecurityOrigin originOf(const std::string& uri) {
    SecurityOrigin origin;
    if (uri.empty()) return origin;
    WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(uri.c_str());
    if (!o) return origin;
    if (const char* p = webkit_security_origin_get_protocol(o)) origin.protocol = p;
    if (const char* h = webkit_security_origin_get_host(o)) origin.host = h;
    origin.port = webkit_security_origin_get_port(o);
    if (origin.port == 0) {
        if (origin.protocol == "http") origin.port = 80;
        else if (origin.protocol == "https") origin.port = 443;
    }
    webkit_security_origin_unref(o);
    return origin;
}

// A stray jevdomo: load (one the policy let through) never reaches the desktop: it fails here.
void schemeRequest(WebKitURISchemeRequest* request, gpointer) {
    // The request has to be finished one way or the other, or the load would hang. The error is a
    // local object, freed after the call that reports it.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "jevdomo: links are not pages");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Builds a context whose website data either lives in memory or goes to WebKit's default store on
// disk. The caller owns the returned reference; webContext keeps it in GtkContext until that is
// destroyed.
WebKitWebContext* makeContext(bool ephemeral) {
    WebKitWebContext* context = nullptr;
    if (ephemeral) {
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
        context = webkit_web_context_new_with_website_data_manager(data);
        // The context holds its own reference to the data manager, so the one from the constructor
        // is dropped here.
        g_object_unref(data);
    } else {
        context = webkit_web_context_new();
    }
    webkit_web_context_register_uri_scheme(context, kScheme, schemeRequest, nullptr, nullptr);
    // No-access means that content under this scheme cannot reach pages of other schemes.
    webkit_security_manager_register_uri_scheme_as_no_access(webkit_web_context_get_security_manager(context), kScheme);
    return context;
}

GtkWebViewImpl* implOf(gpointer data) { return static_cast<GtkWebViewImpl*>(data); }

// Async completions hold a weak token, so a view that went away first is never touched.
struct Pending {
    // Checked before a callback runs. The initialisers of this struct are positional, so a new or
    // moved field means changing each place that creates a Pending.
    LifeToken::Weak alive;
    GtkWebViewImpl* self;
    // One of the three callbacks is filled in per operation: script for evaluate and callAsync,
    // flag for addCookie and snapshotPNG, done for clearData. An empty one means the caller does
    // not want to know.
    std::function<void(const ScriptResult&)> script;
    std::function<void(bool)> flag;
    std::function<void()> done;
    // Used by snapshotPNG alone: where the image is to be written once it arrives.
    std::string path;
};

// Shared end of evaluate and callAsync. The flag async must match the call that started the
// operation, because each WebKit call has its own finish function.
void scriptFinished(GObject* source, GAsyncResult* result, gpointer data, bool async) {
    // The Pending was handed to WebKit as a raw pointer; taking it into a unique_ptr first frees
    // it on each way out, including the early return for a view that is gone.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    JSCValue* value = async ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)
                            : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    ScriptResult out;
    if (!value) {
        // The message is copied into the result before the error is freed below. A cancelled
        // script ends up here too, since the destructor cancels what is still running.
        out = ScriptResult::failure(error ? error->message : "the script failed");
    } else {
        out = ScriptResult::value(valueToJson(value));
        g_object_unref(value);
    }
    if (error) g_error_free(error);
    // Checked after the finish call and the clean-up, so those happen even when the view is gone
    // and nobody is left to tell.
    if (!pending->alive.alive() || !pending->script) return;
    pending->script(out);
}

// Shared between scriptDialog and the answer callback it hands out. The two flags record which
// came first, the return of the application's handler or the answer, and that decides who drops
// the extra reference on the dialog.
struct DialogState {
    LifeToken::Weak alive;
    WebKitScriptDialog* dialog;
    bool handlerReturned = false;
    bool answered = false;
};

}  // namespace

GtkContext::~GtkContext() {
    if (app) g_object_unref(app);
    if (ephemeralContext) g_object_unref(ephemeralContext);
    if (persistentContext) g_object_unref(persistentContext);
}

// Makes the context for the given mode on first use and returns the same one afterwards, so views
// of one mode share cookies, caches and other website data. The caller gets a borrowed pointer;
// GtkContext keeps the reference.
WebKitWebContext* GtkContext::webContext(bool ephemeral) {
    // A reference to the member, not a copy of the pointer: the assignment below must land in
    // ephemeralContext or persistentContext, or a new context would be built on each call.
    WebKitWebContext*& slot = ephemeral ? ephemeralContext : persistentContext;
    if (!slot) {
        slot = makeContext(ephemeral);
        // Connected once per context, not per view, because WebKit announces downloads on the
        // context. The handler finds the owning view again through the object data its constructor
        // set, and cancels a download that belongs to no view or to one whose GtkWebViewImpl has
        // been destroyed.
        g_signal_connect(slot, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
            WebKitWebView* view = webkit_download_get_web_view(download);
            if (!view) {
                webkit_download_cancel(download);
                return;
            }
            auto* impl = static_cast<GtkWebViewImpl*>(g_object_get_data(G_OBJECT(view), "jev-web-view"));
            if (impl) impl->downloadStarted(download);
            else webkit_download_cancel(download);
        }), nullptr);
    }
    return slot;
}

GtkWebViewImpl::GtkWebViewImpl(std::shared_ptr<GtkContext> context, const WebViewOptions& options)
    : context_(std::move(context)), options_(options), secret_(randomSecret()) {
    // Handed to most asynchronous calls of this view, so the destructor can cancel them together.
    cancellable_ = g_cancellable_new();
    ucm_ = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    // Compositing off: a software-drawn view costs far less memory and needs no GPU.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, options.inspectable);
    webkit_settings_set_enable_fullscreen(settings, options.elementFullscreen);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (const char* console = g_getenv("JEV_DOMO_WEB_CONSOLE"); console && std::string(console) == "1")
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    // A null relatedView, or one that is not a GtkWebViewImpl, gives null here and the view gets a
    // context of its own mode. With a related view the ephemeral option is not consulted, since
    // the context comes from that view.
    auto* related = dynamic_cast<GtkWebViewImpl*>(options.relatedView);
    if (related) {
        // Shares the related view's web process (and so its web context).
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view(), "settings", settings,
                                             "user-content-manager", ucm_, nullptr));
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_->webContext(options.ephemeral),
                                             "settings", settings, "user-content-manager", ucm_, nullptr));
    }
    g_object_unref(settings);
    // A new widget starts with a floating reference. Sinking it makes this object an owner, so the
    // widget survives being taken out of its window; the destructor gives the reference back.
    g_object_ref_sink(view_);
    // The way back from the GTK widget to this object, used by the download handler in webContext.
    // The destructor clears it under the same key.
    g_object_set_data(G_OBJECT(view_), "jev-web-view", this);
    // Zero or a negative zoom counts as not set and becomes 1.0.
    webkit_web_view_set_zoom_level(view_, options.zoom > 0 ? options.zoom : 1.0);

    // A view without a background of its own shows what lies under it. GTK has no window colour under a
    // web view, so the under-page colour is that colour: it fills the window until the first page has
    // painted (no light flash before a dark page) and behind a page that leaves its background clear.
    GdkRGBA background{1, 1, 1, 1};
    // Without transparentBackground the view is opaque white. With it, the under-page colour is
    // used if it is given and parses; an empty or unreadable colour leaves the view fully clear.
    if (options.transparentBackground) {
        background = GdkRGBA{0, 0, 0, 0};
        GdkRGBA under{};
        if (!options.underPageBackground.empty() && gdk_rgba_parse(&under, options.underPageBackground.c_str()))
            background = under;
    }
    webkit_web_view_set_background_color(view_, &background);

    // The handlers below are plain functions that get this object as their user data. The
    // destructor disconnects them by that same pointer, so a handler connected with other data
    // needs its own disconnect.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
        return implOf(self)->decidePolicy(d, t);
    }), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
        implOf(self)->loadChanged(e);
    }), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, char* uri, GError* error, gpointer self) {
        return implOf(self)->loadFailed(e, uri, error);
    }), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer self) {
        implOf(self)->processTerminated(r);
    }), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer self) {
        return implOf(self)->scriptDialog(d);
    }), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* r, gpointer self) {
        return implOf(self)->fileChooser(r);
    }), this);
    // Connected to run after the widget's own drawing, so drawn() is called when the content has
    // been painted and not just before.
    g_signal_connect_after(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) {
        return implOf(self)->drawn();
    }), this);
    // A page's request for a new window opens nothing: the navigation policy has already been asked.
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
        return nullptr;
    }), this);
    // Needs view_, ucm_ and secret_ to be set. No handler has been added yet, so this first script
    // carries an empty list of names, and with no address loaded nothing is evaluated.
    installBridge();
    // Zero or less turns the motion script off: neither its handler nor its script is installed.
    if (context_->config.motionRestSeconds > 0) {
        const std::string motion = motionScript(context_->config.motionRestSeconds, context_->config.motionFramesPerSecond);
        // Its word on the operator comes through a handler of its own world: pages can neither see nor post to it.
        const std::string signal = std::string("script-message-received::") + kMotionHandler;
        // Connected before the handler is registered, so no message is missed. A value that is not
        // a boolean is ignored rather than converted.
        g_signal_connect(ucm_, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            if (value && jsc_value_is_boolean(value)) implOf(self)->motionChanged(jsc_value_to_boolean(value));
        }), this);
        webkit_user_content_manager_register_script_message_handler_in_world(ucm_, kMotionHandler, kMotionWorld);
        WebKitUserScript* script = webkit_user_script_new_for_world(motion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kMotionWorld,
                                                                    nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm_, script);
        webkit_user_script_unref(script);
    }
}

// The order matters: first stop what could still call back (timer, asynchronous calls, signals),
// then tell the context, then release scripts and widgets. Completions of cancelled calls may
// still arrive later; they find the life token dead and only free their Pending.
GtkWebViewImpl::~GtkWebViewImpl() {
    cancelLoadTimer();
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(ucm_, this);
    context_->pageGone(this);
    // These handlers were connected with a Closure as their data, not with this object, so the
    // disconnect by data above does not match them. Disconnecting also frees the Closure.
    for (const auto& [name, id] : handlerSignals_) g_signal_handler_disconnect(ucm_, id);
    g_object_set_data(G_OBJECT(view_), "jev-web-view", nullptr);
    // Each script in the map still carries the reference from its creation, kept so that
    // removeUserScript could name it to the content manager.
    for (auto& [name, scripts] : userScripts_)
        for (auto* s : scripts) webkit_user_script_unref(s);
    if (bridgeScript_) webkit_user_script_unref(bridgeScript_);
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_));
    // The container's reference goes first, then the widget is destroyed while view_ still holds
    // one, and the last unref comes after both.
    if (parent) gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    g_object_unref(ucm_);
}

// The wrapper for every handler name registered so far; rebuilt when names change (it takes effect with
// the next load; the page shown now gets the new names through a direct evaluation). The window keeps each
// wrapped handler object: WebKit makes the handler objects lazily and lets the garbage collector take one that
// nothing holds, and its next access then answers a fresh, unwrapped object whose messages carry no envelope.
void GtkWebViewImpl::installBridge() {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    // With handlers a and b the script gets names=["a","b"]. It skips an object already marked
    // __jevWrapped, because it can run twice in one page and a second wrapping would put an
    // envelope inside an envelope. The original postMessage is taken before it is replaced, and
    // the replacement is neither writable nor configurable. names[i] is read while the loop is
    // still at that i, as the inner function is called at once.
    const std::string source =
        "(function(){var s=" + jsString(secret_) + ",k=" + jsString(kEnvelopeSecret) + ",names=" + names.dump() +
        ";var w=window.webkit,ns=w&&w.messageHandlers;if(!ns)return;var apply=Reflect.apply,define=Object.defineProperty,"
        "loc=window.location;for(var i=0;i<names.length;i++){var h=ns[names[i]];if(!h||h.__jevWrapped)continue;"
        "(function(h){var post=h.postMessage;try{define(h,'postMessage',{value:function(v){var e={};e[k]=s;"
        "e.href=String(loc.href);e.body=v;return apply(post,h,[e]);},writable:false,configurable:false});"
        "define(h,'__jevWrapped',{value:true});define(window,'__jevHandler_'+names[i],{value:h});}catch(x){}})(h);}})();";
    // The content manager removes a script by its pointer, which is why the last one is kept.
    // Removing just this one leaves the user scripts and the motion script installed.
    if (bridgeScript_) {
        webkit_user_content_manager_remove_script(ucm_, bridgeScript_);
        webkit_user_script_unref(bridgeScript_);
    }
    bridgeScript_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, bridgeScript_);
    // The injected script runs at the next document start, so a page already shown gets the same
    // source now. There is no address before the first load, hence no page to evaluate it in.
    if (!currentURI().empty()) evaluate(source);
}

// A load of given HTML has no time limit, so a timer left from an earlier loadURL must go, or it
// would stop this page and report the old address. Without a base address WebKit uses about:blank.
void GtkWebViewImpl::loadHTML(const std::string& html, const std::string& baseURI) {
    cancelLoadTimer();
    webkit_web_view_load_html(view_, html.c_str(), baseURI.empty() ? nullptr : baseURI.c_str());
}

// Loads at once, or with ignoreCache clears the caches first and loads when that is done. The
// clearing covers the data manager's caches, which other views of the same context share.
void GtkWebViewImpl::loadURL(const std::string& uri, const LoadOptions& options) {
    cancelLoadTimer();
    // Captures copies of the address and options, since with ignoreCache it runs after this method
    // has returned and the caller's arguments may be gone.
    auto start = [this, uri, options] {
        webkit_web_view_load_uri(view_, uri.c_str());
        if (options.timeoutSeconds > 0) startLoadTimer(uri, options.timeoutSeconds);
    };
    if (!options.ignoreCache) {
        start();
        return;
    }
    const LifeToken::Weak life = life_.weak();
    clearData(webdata::caches, [life, start] {
        if (life.alive()) start();
    });
}

// One timer per view. A limit of 2.5 seconds becomes 2500 ms; fractions of a millisecond are cut
// off.
void GtkWebViewImpl::startLoadTimer(const std::string& uri, double seconds) {
    timedURI_ = uri;
    loadTimer_ = g_timeout_add(static_cast<guint>(seconds * 1000), +[](gpointer self) -> gboolean {
        auto* impl = implOf(self);
        // The source ends itself by returning G_SOURCE_REMOVE, so its id is cleared before
        // anything else: a cancelLoadTimer reached from the failure handler must not remove it a
        // second time.
        impl->loadTimer_ = 0;
        const std::string uri = impl->timedURI_;
        // Stopping makes WebKit report a cancelled load, which loadFailed keeps to itself. The
        // time-out is therefore reported once, from here, and the flag keeps the closing finished
        // event from counting as success.
        webkit_web_view_stop_loading(impl->view_);
        impl->loadFailedThisLoad_ = true;
        if (impl->failed_) impl->failed_(uri, "The page did not load in time.");
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkWebViewImpl::cancelLoadTimer() {
    if (loadTimer_) g_source_remove(loadTimer_);
    loadTimer_ = 0;
}

// The timer goes too, or it would later report a time-out for a load that was ended on purpose.
void GtkWebViewImpl::stopLoading() {
    cancelLoadTimer();
    webkit_web_view_stop_loading(view_);
}

std::string GtkWebViewImpl::currentURI() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void GtkWebViewImpl::evaluate(const std::string& script) {
    // The null completion becomes an empty std::function, which scriptFinished tests before
    // calling; errors of the script are dropped with it.
    evaluate(script, nullptr);
}

// The result is the value of the last expression in the script, run in the page's own script
// world. The completion is called later from the main loop, and not at all if the view is gone by
// then.
void GtkWebViewImpl::evaluate(const std::string& script, std::function<void(const ScriptResult&)> completion) {
    auto* pending = new Pending{life_.weak(), this, std::move(completion), {}, {}, {}};
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        cancellable_, +[](GObject* s, GAsyncResult* r, gpointer d) { scriptFinished(s, r, d, false); },
                                        pending);
}

// Here the text is the body of an async function: it hands back its result with return and may use
// await, and the completion waits until the promise settles. A rejected promise arrives as a
// failure.
void GtkWebViewImpl::callAsync(const std::string& body, std::function<void(const ScriptResult&)> completion) {
    auto* pending = new Pending{life_.weak(), this, std::move(completion), {}, {}, {}};
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                                                   nullptr, cancellable_,
                                                   +[](GObject* s, GAsyncResult* r, gpointer d) { scriptFinished(s, r, d, true); },
                                                   pending);
}

// Takes effect with the next document, not in the page already shown. One id may cover several
// scripts, which are then removed together.
void GtkWebViewImpl::addUserScript(const UserScript& script) {
    WebKitUserScript* s = webkit_user_script_new(
        script.source.c_str(), script.topFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, s);
    userScripts_[script.id].push_back(s);
}

void GtkWebViewImpl::addUserStyleSheet(const std::string& css) {
    // The content manager holds the sheet from here on.
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(ucm_, sheet);
    webkit_user_style_sheet_unref(sheet);
}

void GtkWebViewImpl::removeUserScript(const std::string& id) {
    auto it = userScripts_.find(id);
    if (it == userScripts_.end()) return;
    // Taking a script out stops it from running in later documents; what it has already done in
    // the current page stays.
    for (auto* s : it->second) {
        webkit_user_content_manager_remove_script(ucm_, s);
        webkit_user_script_unref(s);
    }
    userScripts_.erase(it);
}

// Adding a name again just swaps the function. The signal and the registration stay as they are,
// since a second connection would deliver each message twice.
void GtkWebViewImpl::addScriptMessageHandler(const std::string& name, std::function<void(const ScriptMessage&)> handler) {
    const bool known = handlers_.count(name) > 0;
    handlers_[name] = std::move(handler);
    if (known) return;
    // Connected before registering, so no message can arrive unheard.
    const std::string signal = "script-message-received::" + name;
    // The signal does not pass the name of the handler it was sent to, so the name travels with
    // the connection. GLib deletes the Closure through the destroy function given below when the
    // handler is disconnected.
    struct Closure {
        GtkWebViewImpl* self;
        std::string name;
    };
    auto* closure = new Closure{this, name};
    handlerSignals_[name] = g_signal_connect_data(
        ucm_, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto* c = static_cast<Closure*>(data);
            c->self->scriptMessage(c->name, webkit_javascript_result_get_js_value(result));
        }),
        closure, +[](gpointer data, GClosure*) { delete static_cast<Closure*>(data); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(ucm_, name.c_str());
    installBridge();
}

// The name leaves handlers_ before installBridge runs, so the rebuilt script no longer lists it.
// Unknown names are ignored.
void GtkWebViewImpl::removeScriptMessageHandler(const std::string& name) {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return;
    handlers_.erase(it);
    webkit_user_content_manager_unregister_script_message_handler(ucm_, name.c_str());
    if (auto s = handlerSignals_.find(name); s != handlerSignals_.end()) {
        g_signal_handler_disconnect(ucm_, s->second);
        handlerSignals_.erase(s);
    }
    installBridge();
}

// Turns a posted value into a ScriptMessage. A value without the right secret is passed on as it
// came, with the whole value as its body and with frameURI and origin left at their defaults; with
// the secret, the envelope is opened and its parts are used.
void GtkWebViewImpl::scriptMessage(const std::string& handler, JSCValue* value) {
    auto it = handlers_.find(handler);
    // A message may still arrive for a name that has just been removed; it is dropped.
    if (it == handlers_.end()) return;
    ScriptMessage message;
    message.handler = handler;
    message.pageURI = currentURI();
    message.bodyJson = valueToJson(value);
    if (value && jsc_value_is_object(value) && jsc_value_object_has_property(value, kEnvelopeSecret)) {
        JSCValue* secret = jsc_value_object_get_property(value, kEnvelopeSecret);
        // Only a string is accepted as the secret. Another type leaves s null, which counts as not
        // signed, and g_free accepts that null.
        char* s = jsc_value_is_string(secret) ? jsc_value_to_string(secret) : nullptr;
        const bool signedByTop = s && crypto::constantTimeEqual(secret_, s);
        g_free(s);
        g_object_unref(secret);
        if (signedByTop) {
            JSCValue* body = jsc_value_object_get_property(value, "body");
            JSCValue* href = jsc_value_object_get_property(value, "href");
            message.bodyJson = valueToJson(body);
            char* h = jsc_value_is_string(href) ? jsc_value_to_string(href) : nullptr;
            message.frameURI = h ? h : "";
            g_free(h);
            g_object_unref(body);
            g_object_unref(href);
            message.origin = originOf(message.frameURI);
            // A message the previous page posted just before the view moved on is not the shown page's.
            message.isMainFrame = message.origin == originOf(message.pageURI);
        }
    }
    auto handlerCopy = it->second;  // the handler may remove itself
    handlerCopy(message);
}

void GtkWebViewImpl::addCookie(const std::string& name, const std::string& value, const std::string& host,
                               const std::string& path, bool httpOnly, std::function<void(bool)> completion) {
    // The cookie goes into the store of the view's data manager, so other views of the same
    // context see it as well.
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view_);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
    // A maximum age of -1 makes it a session cookie, without an expiry date.
    SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), host.c_str(), path.c_str(), -1);
    soup_cookie_set_http_only(cookie, httpOnly);
    auto* pending = new Pending{life_.weak(), this, {}, std::move(completion), {}, {}};
    webkit_cookie_manager_add_cookie(cookies, cookie, cancellable_, +[](GObject* source, GAsyncResult* result, gpointer d) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(d));
        GError* error = nullptr;
        const bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (!ok) logLine(std::string("[platform] the web view refused a cookie: ") + (error ? error->message : "unknown"));
        if (error) g_error_free(error);
        if (!!pending->alive.alive() && pending->flag) pending->flag(ok);
    }, pending);
    soup_cookie_free(cookie);
}

// Translates the application's own bits into WebKit's, one by one, because the two sets are
// separate enumerations; a new kind needs a line here or it is silently left out. The clearing
// affects the whole data manager, not just this view.
void GtkWebViewImpl::clearData(unsigned kinds, std::function<void()> completion) {
    unsigned types = 0;
    if (kinds & webdata::memoryCache) types |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE;
    if (kinds & webdata::diskCache) types |= WEBKIT_WEBSITE_DATA_DISK_CACHE;
    if (kinds & webdata::offlineApplicationCache) types |= WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE;
    if (kinds & webdata::serviceWorkerRegistrations) types |= WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS;
    if (kinds & webdata::domCache) types |= WEBKIT_WEBSITE_DATA_DOM_CACHE;
    if (kinds & webdata::cookies) types |= WEBKIT_WEBSITE_DATA_COOKIES;
    if (kinds & webdata::localStorage) types |= WEBKIT_WEBSITE_DATA_LOCAL_STORAGE;
    auto* pending = new Pending{life_.weak(), this, {}, {}, std::move(completion), {}};
    // The time span of 0 means data of whatever age, not just recent data.
    webkit_website_data_manager_clear(webkit_web_view_get_website_data_manager(view_), WebKitWebsiteDataTypes(types), 0,
                                      cancellable_, +[](GObject* source, GAsyncResult* result, gpointer d) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(d));
        // The outcome is not looked at: done runs after a failed clearing too, so a loadURL with
        // ignoreCache still goes ahead and loads.
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        if (!!pending->alive.alive() && pending->done) pending->done();
    }, pending);
}

void GtkWebViewImpl::setZoom(double level) { webkit_web_view_set_zoom_level(view_, level); }

double GtkWebViewImpl::zoom() const { return webkit_web_view_get_zoom_level(view_); }

// Asked before a navigation and again when the response arrives. The application's response_ or
// navigation_ callback decides, and without one the answer is allow. Returning TRUE tells WebKit
// that the decision has been made here.
gboolean GtkWebViewImpl::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* r = webkit_response_policy_decision_get_response(rd);
        NavigationResponse response;
        if (const char* uri = webkit_uri_response_get_uri(r)) response.uri = uri;
        if (const char* mime = webkit_uri_response_get_mime_type(r)) response.mimeType = mime;
        response.isMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(rd);
        // Responses that did not come over HTTP have no headers and keep isHTTP at its default. A
        // header sent several times is added once per occurrence, in order.
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(r)) {
            response.isHTTP = true;
            soup_message_headers_foreach(headers, +[](const char* name, const char* value, gpointer out) {
                static_cast<NavigationResponse*>(out)->headers.emplace_back(name, value);
            }, &response);
        }
        const NavigationDecision d = response_ ? response_(response) : NavigationDecision::allow;
        if (d == NavigationDecision::allow) {
            // Allowed, but of a type WebKit cannot display: it becomes a download instead of a
            // failed page.
            if (!webkit_response_policy_decision_is_mime_type_supported(rd)) webkit_policy_decision_download(decision);
            else webkit_policy_decision_use(decision);
        } else if (d == NavigationDecision::download) {
            webkit_policy_decision_download(decision);
        } else {
            // WebKit reports a load turned away here as interrupted by a policy change, which
            // loadFailed does not pass on as a page failure.
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    NavigationAction nav;
    if (const char* uri = webkit_uri_request_get_uri(request)) nav.uri = uri;
    nav.isNewWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    nav.isUserGesture = webkit_navigation_action_is_user_gesture(action);
    const NavigationDecision d = navigation_ ? navigation_(nav) : NavigationDecision::allow;
    switch (d) {
        case NavigationDecision::allow:
            // A new window has nowhere to open (see "create"); the page stays as it is.
            if (nav.isNewWindow) webkit_policy_decision_ignore(decision);
            else webkit_policy_decision_use(decision);
            break;
        case NavigationDecision::cancel: webkit_policy_decision_ignore(decision); break;
        case NavigationDecision::download: webkit_policy_decision_download(decision); break;
    }
    return TRUE;
}

void GtkWebViewImpl::loadChanged(WebKitLoadEvent event) {
    switch (event) {
        // A new load starts with a clean record, so a failure of the previous one cannot hide its
        // result.
        case WEBKIT_LOAD_STARTED: loadFailedThisLoad_ = false; break;
        case WEBKIT_LOAD_COMMITTED:
            if (committed_) committed_(currentURI());
            break;
        case WEBKIT_LOAD_FINISHED: {
            // WebKit sends the finished event after a failed load as well. The flag set by
            // loadFailed or by the timer keeps finished_ from being called for it.
            const bool failed = loadFailedThisLoad_;
            loadFailedThisLoad_ = false;
            if (failed) break;
            cancelLoadTimer();
            // The first-paint callback waits for a draw that follows a successful load; earlier
            // draws are ignored because the flag is still false. The queued draw makes sure one
            // comes even if the page has nothing new to paint.
            if (firstPaint_) {
                waitingForPaint_ = true;
                gtk_widget_queue_draw(GTK_WIDGET(view_));
            }
            if (finished_) finished_(currentURI());
            break;
        }
        default: break;
    }
}

gboolean GtkWebViewImpl::loadFailed(WebKitLoadEvent, const char* uri, GError* error) {
    loadFailedThisLoad_ = true;
    // A load we (or a newer load) stopped, or one the policy turned away, is not a failure of the page.
    const bool stopped = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    // Returns before cancelLoadTimer on purpose: when a newer load has pushed this one out, the
    // timer may already belong to the newer load.
    if (stopped) return TRUE;
    cancelLoadTimer();
    if (failed_) failed_(uri ? uri : "", error ? error->message : "the page did not load");
    return TRUE;  // no WebKit error page: the application shows its own
}

// The page is gone but the view object remains. The timer is cancelled so that the same end is not
// reported a second time as a time-out. A reason other than the two tested is called a crash.
void GtkWebViewImpl::processTerminated(WebKitWebProcessTerminationReason reason) {
    cancelLoadTimer();
    std::string why = "crashed";
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "exceeded its memory limit";
    else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) why = "was ended";
    if (gone_) gone_(why);
}

gboolean GtkWebViewImpl::scriptDialog(WebKitScriptDialog* dialog) {
    if (!scriptDialog_) return FALSE;  // WebKit's own answer: alert answered, confirm false, prompt cancelled
    ScriptDialog request;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: request.kind = ScriptDialogKind::alert; break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: request.kind = ScriptDialogKind::confirm; break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: request.kind = ScriptDialogKind::prompt; break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: request.kind = ScriptDialogKind::beforeUnload; break;
    }
    if (const char* m = webkit_script_dialog_get_message(dialog)) request.message = m;
    if (request.kind == ScriptDialogKind::prompt)
        if (const char* t = webkit_script_dialog_prompt_get_default_text(dialog)) request.defaultText = t;
    request.pageURI = currentURI();
    // Never close the dialog inside this handler (WebKit crashes): an answer given now is only set; one
    // given later is set, then the dialog closed.
    webkit_script_dialog_ref(dialog);
    auto state = std::make_shared<DialogState>(DialogState{life_.weak(), dialog});
    const ScriptDialogKind kind = request.kind;
    scriptDialog_(request, [state, kind](const ScriptDialogAnswer& answer) {
        // The callback can be copied and called again; the shared state makes the first answer
        // count and ignores the rest, which would otherwise drop the reference twice.
        if (state->answered) return;
        state->answered = true;
        // An alert has nothing to set and just needs closing. A prompt answered without text is
        // left unset.
        if (kind == ScriptDialogKind::confirm || kind == ScriptDialogKind::beforeUnload)
            webkit_script_dialog_confirm_set_confirmed(state->dialog, answer.confirmed);
        else if (kind == ScriptDialogKind::prompt && answer.text)
            webkit_script_dialog_prompt_set_text(state->dialog, answer.text->c_str());
        if (state->handlerReturned) {
            webkit_script_dialog_close(state->dialog);
            webkit_script_dialog_unref(state->dialog);
        }
    });
    // From here on an answer has to close the dialog itself. If the answer already came, the
    // callback has only set it, and the reference is dropped here.
    state->handlerReturned = true;
    if (state->answered) webkit_script_dialog_unref(dialog);
    return TRUE;
}

// Returning TRUE keeps WebKit from showing its own file chooser. With no callback set the request
// is cancelled, so the page is not left waiting.
gboolean GtkWebViewImpl::fileChooser(WebKitFileChooserRequest* request) {
    if (!fileChooser_) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }
    FileChooserRequest ask;
    ask.multiple = webkit_file_chooser_request_get_select_multiple(request);
    // The list ends with a null pointer, and is itself null when the page asks for no particular
    // types.
    if (const char* const* types = webkit_file_chooser_request_get_mime_types(request))
        for (; *types; ++types) ask.mimeTypes.emplace_back(*types);
    // Keeps the request valid until the application answers, which may be long after this handler
    // has returned. The callback drops it after the first answer.
    g_object_ref(request);
    // The flag sits behind a shared pointer because std::function may be copied, and the copies
    // have to agree that the request has been answered.
    fileChooser_(ask, [request, used = std::make_shared<bool>(false)](const std::vector<std::filesystem::path>& files) {
        if (*used) return;
        *used = true;
        if (files.empty()) {
            webkit_file_chooser_request_cancel(request);
        } else {
            // WebKit expects an array of C strings closed by a null pointer. The pointers belong
            // to the paths in files, so the array is good for this call and no longer.
            std::vector<const char*> list;
            for (const auto& f : files) list.push_back(f.c_str());
            list.push_back(nullptr);
            webkit_file_chooser_request_select_files(request, list.data());
        }
        g_object_unref(request);
    });
    return TRUE;
}

// Called from the context's download signal. The destination is asked for when WebKit has a
// suggested name; without a download_ callback the download is cancelled there.
void GtkWebViewImpl::downloadStarted(WebKitDownload* download) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, char* suggested, gpointer self) -> gboolean {
        auto* impl = implOf(self);
        if (!impl->download_) {
            webkit_download_cancel(d);
            return TRUE;
        }
        DownloadRequest request;
        if (WebKitURIRequest* r = webkit_download_get_request(d)) request.uri = webkit_uri_request_get_uri(r);
        request.suggestedName = suggested ? suggested : "";
        // Held for the application's answer, which may come after the signal handler has returned
        // TRUE. Each answer path ends in the matching unref, and the shared flag lets just the
        // first answer through.
        g_object_ref(d);
        impl->download_(request, [d, used = std::make_shared<bool>(false)](const std::optional<std::filesystem::path>& path) {
            if (*used) return;
            *used = true;
            if (path) {
                // The application has already settled on this path, so an existing file there is
                // replaced instead of failing the download.
                webkit_download_set_allow_overwrite(d, TRUE);
                webkit_download_set_destination(d, path->c_str());
            } else {
                webkit_download_cancel(d);
            }
            g_object_unref(d);
        });
        return TRUE;
    }), this);
    // A download that fails later is dropped silently.
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer) {}), nullptr);
}

// The view passes itself along so that the context can tell its pages apart; the destructor
// reports the same pointer through pageGone.
void GtkWebViewImpl::motionChanged(bool operatorThere) { context_->pageMotion(this, operatorThere); }

// Runs in the script world of the motion script, not in the page's. The typeof test makes the call
// do nothing, rather than raise an error, in a document where the function does not exist. No
// completion is given, so the result is dropped.
void GtkWebViewImpl::caretAfresh(int nudgeMs) {
    const std::string call = std::string("typeof ") + kMotionCaret + " === 'function' && " + kMotionCaret + "(" +
                             std::to_string(nudgeMs) + ")";
    webkit_web_view_evaluate_javascript(view_, call.c_str(), static_cast<gssize>(call.size()), kMotionWorld, nullptr, nullptr,
                                        nullptr, nullptr);
}

// Runs after each draw of the widget but acts once: it needs loadChanged to have asked for a paint
// and a callback that has not been used yet.
gboolean GtkWebViewImpl::drawn() {
    if (waitingForPaint_ && firstPaint_) {
        waitingForPaint_ = false;
        // The callback is taken out of the member first, so further draws cannot call it again. It
        // then runs from the main loop, outside GTK's drawing, and the guard skips it if the view
        // has been destroyed in between.
        auto handler = std::move(firstPaint_);
        firstPaint_ = nullptr;
        onMain(life_.guard([handler] {
            handler();
        }));
    }
    // FALSE lets other handlers of the draw signal go on.
    return FALSE;
}

// Captures the visible part of the page, not its full length. done gets true only when the picture
// was taken and the PNG was also written.
void GtkWebViewImpl::snapshotPNG(const std::filesystem::path& png, std::function<void(bool)> done) {
    auto* pending = new Pending{life_.weak(), this, {}, std::move(done), {}, png.string()};
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable_,
                                 +[](GObject* source, GAsyncResult* result, gpointer d) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(d));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool ok = false;
        if (surface) {
            ok = cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
            cairo_surface_destroy(surface);
        }
        if (error) g_error_free(error);
        if (!!pending->alive.alive() && pending->flag) pending->flag(ok);
    }, pending);
}

// Makes the slot's view on the first call. Later calls return that view and ignore their
// arguments, so new options or another window have no effect while it exists.
WebView& GtkWebViewSlot::create(const std::shared_ptr<GtkContext>& context, GtkWindow* window, const WebViewOptions& options) {
    if (view) return *view;
    view = std::make_unique<GtkWebViewImpl>(context, options);
    // A GtkWindow holds a single child, so whatever it shows now has to leave before the web view
    // can be added.
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window))) gtk_container_remove(GTK_CONTAINER(window), old);
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    gtk_widget_show(view->widget());
    return *view;
}

}  // namespace jev

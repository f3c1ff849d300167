/*
 * Acts as a web view without WebKit: it keeps what the application loads, injects and evaluates,
 * and answers from the shared script. Loads go through startLoad, which numbers them with
 * loadGeneration_ and runs the policy, commit and finish callbacks from the main loop. Methods
 * such as navigate, postMessage and crashWebProcess play the page's or engine's side and call the
 * handlers the application set. Where no handler is set for a dialog, file chooser or download, a
 * default answer is sent through onMain. Deferred work is tied to life_, since the view may be
 * destroyed before it runs.
 */
#include "platform/headless/context.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

const char* decisionName(NavigationDecision d) {
    switch (d) {
        case NavigationDecision::allow: return "allow";
        case NavigationDecision::cancel: return "cancel";
        case NavigationDecision::download: return "download";
    }
    return "?";
}

}  // namespace

HeadlessWebView::HeadlessWebView(std::shared_ptr<HeadlessContext> context, std::string prefix,
                                 const WebViewOptions& options)
    : context_(std::move(context)), prefix_(std::move(prefix)), options_(options), zoom_(options.zoom) {}

HeadlessWebView::~HeadlessWebView() = default;

void HeadlessWebView::record(const std::string& entry) { context_->record(prefix_ + "." + entry); }

void HeadlessWebView::loadHTML(const std::string& html, const std::string& baseURI) {
    // Only the title is recorded, not the page. The policy handler later sees baseURI as the
    // address.
    record("loadHTML " + headlessHTMLTitle(html));
    html_ = html;
    startLoad(baseURI, true);
}

void HeadlessWebView::loadURL(const std::string& uri, const LoadOptions& options) {
    record("loadURL " + uri + (options.ignoreCache ? " ignoreCache" : ""));
    // Otherwise the text of an earlier loadHTML would remain beside the new address.
    html_.clear();
    startLoad(uri, true);
}

void HeadlessWebView::stopLoading() {
    record("stopLoading");
    ++loadGeneration_;  // a load on its way is dropped
}

// A load runs on the main loop, as WebKit's would: the policy is asked, then the main frame commits and the
// load finishes (or fails as the script says). A newer load drops an older one still on its way.
void HeadlessWebView::startLoad(const std::string& uri, bool askPolicy) {
    // Two quick loads get numbers 1 and 2; when the first one's turn comes, 1 no longer equals 2
    // and it ends without a callback.
    const std::uint64_t generation = ++loadGeneration_;
    const LifeToken::Weak life = life_.weak();
    onMain([this, life, generation, uri, askPolicy] {
        // The life check has to come first: loadGeneration_ belongs to the view and must not be
        // read once the view is gone.
        if (!life.alive() || generation != loadGeneration_) return;
        if (askPolicy && navigation_) {
            NavigationAction action;
            action.uri = uri;
            action.isMainFrame = true;
            const NavigationDecision d = navigation_(action);
            // The handler may have destroyed the view or begun another load, so both checks are
            // repeated after it returns, and again after committed_.
            if (!life.alive() || generation != loadGeneration_) return;
            // A download decision ends the load just as cancel does: currentURI_ keeps its old
            // value and nothing commits.
            if (d != NavigationDecision::allow) {
                record(std::string("policy ") + decisionName(d) + " " + uri);
                return;
            }
        }
        currentURI_ = uri;
        if (committed_) committed_(uri);
        if (!life.alive() || generation != loadGeneration_) return;
        // Looked up after the commit, so a scripted failure comes after committed_ and leaves
        // currentURI_ at the failed address.
        if (auto error = context_->script.loadFailureFor(uri)) {
            record("loadFailed " + uri);
            if (failed_) failed_(uri, *error);
            return;
        }
        if (finished_) finished_(uri);
    });
}

void HeadlessWebView::evaluate(const std::string& script) {
    record("evaluate " + headlessScriptHead(script));
    scripts_.push_back(script);
}

void HeadlessWebView::evaluate(const std::string& script, std::function<void(const ScriptResult&)> completion) {
    evaluate(script);
    // The rule is taken at the call, not at delivery, so one-time answers go to scripts in the
    // order they were evaluated.
    ScriptResult result = context_->script.scriptResultFor(script);
    onMain(life_.guard([result, completion = std::move(completion)] {
        if (completion) completion(result);
    }));
}

// Uses the same script rules as evaluate, matched against the function body.
void HeadlessWebView::callAsync(const std::string& body, std::function<void(const ScriptResult&)> completion) {
    record("callAsync " + headlessScriptHead(body));
    scripts_.push_back(body);
    ScriptResult result = context_->script.scriptResultFor(body);
    onMain(life_.guard([result, completion = std::move(completion)] {
        if (completion) completion(result);
    }));
}

// Ids are not checked for duplicates: adding one twice keeps two scripts, and removeUserScript
// then drops both.
void HeadlessWebView::addUserScript(const UserScript& script) {
    record("addUserScript " + script.id);
    userScripts_.push_back(script);
}

void HeadlessWebView::addUserStyleSheet(const std::string& css) {
    record("addUserStyleSheet");
    userStyleSheets_.push_back(css);
}

void HeadlessWebView::removeUserScript(const std::string& id) {
    record("removeUserScript " + id);
    for (auto it = userScripts_.begin(); it != userScripts_.end();) {
        // erase returns the next element, so the iterator advances only when nothing was removed.
        if (it->id == id)
            it = userScripts_.erase(it);
        else
            ++it;
    }
}

void HeadlessWebView::addScriptMessageHandler(const std::string& name,
                                              std::function<void(const ScriptMessage&)> handler) {
    record("addScriptMessageHandler " + name);
    // A second handler under the same name replaces the first.
    handlers_[name] = std::move(handler);
}

void HeadlessWebView::removeScriptMessageHandler(const std::string& name) {
    record("removeScriptMessageHandler " + name);
    handlers_.erase(name);
}

void HeadlessWebView::addCookie(const std::string& name, const std::string& value, const std::string& host,
                                const std::string& path, bool httpOnly, std::function<void(bool)> completion) {
    // The value is a secret: kept for the test, never recorded or logged.
    record("addCookie " + name + " host=" + host + " path=" + path + (httpOnly ? " httpOnly" : ""));
    cookies_.push_back(Cookie{name, value, host, path, httpOnly});
    onMain(life_.guard([completion = std::move(completion)] {
        if (completion) completion(true);
    }));
}

// Records the request and reports completion; cookies_ and html_ are left as they are.
void HeadlessWebView::clearData(unsigned kinds, std::function<void()> completion) {
    record("clearData " + std::to_string(kinds));
    onMain(life_.guard([completion = std::move(completion)] {
        if (completion) completion();
    }));
}

void HeadlessWebView::setZoom(double level) {
    record("setZoom " + headlessNumber(level));
    zoom_ = level;
}

// Plays a page posting to a named handler; false means no handler has that name.
bool HeadlessWebView::postMessage(const ScriptMessage& message) {
    auto it = handlers_.find(message.handler);
    if (it == handlers_.end()) return false;
    auto handler = it->second;  // the handler may remove itself
    handler(message);
    return true;
}

// Plays a navigation begun by the page. Without a policy handler it is allowed.
NavigationDecision HeadlessWebView::navigate(const NavigationAction& action) {
    const NavigationDecision d = navigation_ ? navigation_(action) : NavigationDecision::allow;
    record(std::string("navigate ") + action.uri + " -> " + decisionName(d));
    // An unset isMainFrame counts as the main frame. A new window or a subframe returns its
    // decision without loading here. The policy has just been asked, so startLoad is told not to
    // ask again.
    if (d == NavigationDecision::allow && !action.isNewWindow && action.isMainFrame.value_or(true))
        startLoad(action.uri, false);
    return d;
}

// Only asks and records: the decision neither starts a load nor stops one.
NavigationDecision HeadlessWebView::respond(const NavigationResponse& response) {
    const NavigationDecision d = response_ ? response_(response) : NavigationDecision::allow;
    record(std::string("response ") + response.uri + " -> " + decisionName(d));
    return d;
}

void HeadlessWebView::runScriptDialog(const ScriptDialog& dialog,
                                      std::function<void(const ScriptDialogAnswer&)> answer) {
    if (scriptDialog_) {
        // The handler now owns the answer callback and has to call it itself; no default follows.
        scriptDialog_(dialog, std::move(answer));
        return;
    }
    // What WebKit does without a handler of ours: alert answered, confirm refused, prompt cancelled.
    onMain(life_.guard([answer = std::move(answer)] {
        if (answer) answer(ScriptDialogAnswer{});
    }));
}

void HeadlessWebView::chooseFiles(const FileChooserRequest& request,
                                  std::function<void(const std::vector<std::filesystem::path>&)> answer) {
    if (fileChooser_) {
        fileChooser_(request, std::move(answer));
        return;
    }
    onMain(life_.guard([answer = std::move(answer)] {
        // An empty list stands for a chooser closed without a choice.
        if (answer) answer({});
    }));
}

void HeadlessWebView::startDownload(const DownloadRequest& request,
                                    std::function<void(const std::optional<std::filesystem::path>&)> answer) {
    record("download " + request.uri);
    if (download_) {
        download_(request, std::move(answer));
        return;
    }
    onMain(life_.guard([answer = std::move(answer)] {
        // No path means the download has no destination.
        if (answer) answer(std::nullopt);
    }));
}

void HeadlessWebView::crashWebProcess(const std::string& reason) {
    record("webProcessGone " + reason);
    // Drops a load still on its way. It comes before gone_ so that a reload started by that
    // handler gets a newer number and survives.
    ++loadGeneration_;
    if (gone_) gone_(reason);
}

// Returns a copy of the names, so the caller may add or remove handlers while going through them.
std::vector<std::string> HeadlessWebView::messageHandlerNames() const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

}  // namespace jev

/*
 * Drives a GApplication through AppInstance without a display and notes what is asked of it in the
 * shared context's record. Events come back through lambdas that capture this: the launch callback
 * first leaves onLaunched_, while the fire functions write their entry and then call a handler if
 * one is set. A quit request goes through terminate_, whose callback ends in quit(0); quit itself
 * does not consult terminate_. Menu rows picked by id or by accelerator both end in activateRow,
 * which applies one set of refusals.
 */
#include <gio/gio.h>

#include <fstream>

#include "platform/headless/context.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

const char* policyName(ActivationPolicy policy) {
    return policy == ActivationPolicy::regular ? "regular" : "accessory";
}

}  // namespace

HeadlessAppHost::HeadlessAppHost(std::shared_ptr<HeadlessContext> context)
    : context_(std::move(context)),
      terminate_([this] { quit(0); }, [this](const std::string& note) { context_->record(note); }) {
    const std::string& id = context_->applicationId;
    // GApplication takes a null id but rejects an empty one, so an empty applicationId becomes
    // null.
    GApplication* app = g_application_new(id.empty() ? nullptr : id.c_str(), G_APPLICATION_HANDLES_OPEN);
    instance_ = std::make_unique<AppInstance>(
        app, AppInstance::Events{[this] {
                                     // Moved out and cleared before the call, so a launch event
                                     // that comes again, even during the callback, finds nothing
                                     // to run.
                                     if (!onLaunched_) return;
                                     auto launched = std::move(onLaunched_);
                                     onLaunched_ = nullptr;
                                     launched();
                                 },
                                 [this] { fireReopen(); }, [this](const std::vector<std::string>& uris) { fireOpenURLs(uris); },
                                 [this](const std::string& name) { fireAction(name); },
                                 [this](QuitReason reason) { requestQuit(reason); }});
    g_object_unref(app);
}

HeadlessAppHost::~HeadlessAppHost() = default;

int HeadlessAppHost::run(std::function<void()> onLaunched) {
    context_->record("app.run");
    // A quit() made before run() still counts: nothing is launched and the status given then is
    // returned.
    if (quit_) return exitStatus_;
    onLaunched_ = std::move(onLaunched);
    const int status = instance_->run(context_->links);
    // The primary instance reports the status given to quit(); any other returns what its own run
    // produced.
    return instance_->primary() ? exitStatus_ : status;
}

void HeadlessAppHost::quit(int exitStatus) {
    // The first quit wins: after quit(3), a later quit(0) changes neither the status nor the
    // record.
    if (quit_) return;
    quit_ = true;
    exitStatus_ = exitStatus;
    context_->record("app.quit " + std::to_string(exitStatus));
    instance_->quit();
}

void HeadlessAppHost::requestQuit(QuitReason reason) { terminate_.request(reason); }

void HeadlessAppHost::onShouldTerminate(std::function<TerminateReply(QuitReason)> delegate) {
    terminate_.setDelegate(std::move(delegate));
}

void HeadlessAppHost::replyToTerminate(bool terminate) { terminate_.reply(terminate); }

bool HeadlessAppHost::terminateReplyPending() const { return terminate_.replyPending(); }

void HeadlessAppHost::activate(bool ignoringOtherApps) {
    context_->record(ignoringOtherApps ? "app.activate ignoringOtherApps" : "app.activate");
    active_ = true;
}

bool HeadlessAppHost::isActive() const { return active_ || context_->keyWindow != nullptr; }

void HeadlessAppHost::setActivationPolicy(ActivationPolicy policy) {
    context_->record(std::string("app.setActivationPolicy ") + policyName(policy));
    policy_ = policy;
}

void HeadlessAppHost::requestAttention(bool critical) {
    context_->record(critical ? "app.requestAttention critical" : "app.requestAttention");
}

void HeadlessAppHost::setAppIcon(const std::optional<std::filesystem::path>& image) {
    context_->record("app.setAppIcon " + (image ? image->string() : std::string("none")));
    appIcon_ = image;
}

bool HeadlessAppHost::canLoadImage(const std::filesystem::path& image) const {
    // Without an image library: a PNG signature, or an SVG root element near the start.
    std::ifstream in(image, std::ios::binary);
    if (!in) return false;
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than 4096 bytes would otherwise keep the zero padding, and the size test
    // below would count it.
    head.resize(static_cast<std::size_t>(in.gcount()));
    // rfind from position 0 is a prefix test. The signature is 8 bytes long, so a file holding
    // nothing else is refused.
    if (head.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return head.size() > 8;
    return head.find("<svg") != std::string::npos;
}

void HeadlessAppHost::setMainMenu(const MenuModel& menu) {
    context_->record("app.setMainMenu " + std::to_string(menu.flatten().size()) + " rows");
    mainMenu_ = menu;
}

void HeadlessAppHost::fireReopen() {
    context_->record("app.reopen");
    if (reopen_) reopen_();
}

void HeadlessAppHost::fireOpenURLs(const std::vector<std::string>& uris) {
    // A link may carry a token in its query or fragment: the record names only the scheme, host and path.
    std::string entry = "app.openURLs";
    for (const auto& uri : uris) entry += " " + uri.substr(0, uri.find_first_of("?#"));
    context_->record(entry);
    if (openURLs_) openURLs_(uris);
}

void HeadlessAppHost::fireAction(const std::string& name) {
    context_->record("app.action " + name);
    if (action_) action_(name);
}

void HeadlessAppHost::setActive(bool active) {
    active_ = active;
    // isActive() also looks at the key window, so that has to be given up too or the host would
    // still count as active.
    if (!active) context_->giveKeyTo(nullptr);
}

bool HeadlessAppHost::activateRow(const MenuItem& row) {
    if (!row.enabled || row.hidden || row.separator || row.action.empty()) return false;
    context_->record("app.menuAction " + row.id);
    static const char* const editing[] = {"cut", "copy", "paste", "selectAll"};
    for (const char* e : editing)
        if (row.action == e) return true;  // the focused web view's own business
    if (menuAction_) menuAction_(MenuActivation{row.id, row.action, row.argument});
    return true;
}

bool HeadlessAppHost::chooseMenuItem(const std::string& id) {
    const MenuItem* row = mainMenu_.find(id);
    return row && activateRow(*row);
}

bool HeadlessAppHost::pressAccelerator(const std::string& accelerator) {
    // Rows without a shortcut hold an empty accelerator, so an empty argument would match the
    // first of them.
    if (accelerator.empty()) return false;
    // The first row with exactly this text decides: if it is disabled the press returns false, and
    // later rows are not tried.
    for (const MenuItem* row : mainMenu_.flatten())
        if (row->accelerator == accelerator) return activateRow(*row);
    return false;
}

}  // namespace jev

/*
 * Plays the tray, alerts, file panels, clipboard, hot key and key capture without a desktop, and
 * builds the whole headless PlatformGui. Calls made by the application are written to the shared
 * context's record and kept in members, while methods such as click, press and feed act as the
 * user and report whether anything took the input. Where an answer is needed, it is read from the
 * context's script at the moment of the call, and the completion is handed to onMain instead of
 * being run inside the call. The objects made by build share one context, so the record shows
 * their calls in a single order.
 */
#include "platform/headless/context.h"
#include "platform/log.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

// An unset mark reads "none"; "?" is reached only by a value outside the enumerators.
const char* markName(const std::optional<StatusMark>& mark) {
    if (!mark) return "none";
    switch (*mark) {
        case StatusMark::fine: return "fine";
        case StatusMark::working: return "working";
        case StatusMark::dreaming: return "dreaming";
        case StatusMark::attention: return "attention";
        case StatusMark::stopped: return "stopped";
    }
    return "?";
}

}  // namespace

// --- Tray ----------------------------------------------------------------------------------------------

HeadlessTray::HeadlessTray(std::shared_ptr<HeadlessContext> context)
    : context_(std::move(context)), hostAvailable_(context_->script.trayHostAvailable) {}

void HeadlessTray::record(const std::string& entry) { context_->record("tray." + entry); }

void HeadlessTray::show() {
    record("show");
    shown_ = true;
}

void HeadlessTray::remove() {
    record("remove");
    shown_ = false;
}

void HeadlessTray::setIcon(const TrayIconState& state) {
    ++iconSets_;
    // A breathing glyph changes its opacity several times a second: only a change of look is logged.
    TrayIconState look = state, before = icon_;
    // Both copies get the same opacity, so the comparison below ignores it. Going from opacity 0.4
    // to 0.6 with the rest unchanged logs nothing, though icon_ still takes the 0.6.
    look.opacity = before.opacity = 1.0;
    const bool first = iconSets_ == 1;
    icon_ = state;
    // The first icon is logged even if it equals the default state, so the record shows that an
    // icon was set at all.
    if (!first && look == before) return;
    std::string entry = std::string("setIcon ") + markName(state.mark);
    if (!state.colour.empty()) entry += " " + state.colour;
    if (state.capturePaused) entry += " paused";
    if (state.breathing) entry += " breathing";
    record(entry);
}

void HeadlessTray::setTitle(const std::string& title) {
    record("setTitle " + title);
    title_ = title;
}

void HeadlessTray::setMenu(const MenuModel& menu) {
    record("setMenu " + std::to_string(menu.flatten().size()) + " rows");
    menu_ = menu;
    ++menuSets_;
}

// The item setters change the stored menu in place. An unknown id is still recorded but alters no
// row, and the next setMenu replaces whatever was changed here.
void HeadlessTray::setItemTitle(const std::string& id, const std::string& title) {
    record("setItemTitle " + id + " " + title);
    if (auto* row = menu_.find(id)) row->title = title;
}

void HeadlessTray::setItemHidden(const std::string& id, bool hidden) {
    record("setItemHidden " + id + (hidden ? " true" : " false"));
    if (auto* row = menu_.find(id)) row->hidden = hidden;
}

void HeadlessTray::setItemChecked(const std::string& id, bool checked) {
    record("setItemChecked " + id + (checked ? " true" : " false"));
    if (auto* row = menu_.find(id)) row->checked = checked;
}

void HeadlessTray::setItemEnabled(const std::string& id, bool enabled) {
    record("setItemEnabled " + id + (enabled ? " true" : " false"));
    if (auto* row = menu_.find(id)) row->enabled = enabled;
}

bool HeadlessTray::click(const std::string& id) {
    const MenuItem* row = menu_.find(id);
    // A click counts only where a user could make one: the tray is shown and the row is visible,
    // enabled and has an action. Refused clicks leave no entry in the record.
    if (!shown_ || !row || !row->enabled || row->hidden || row->separator || row->action.empty()) return false;
    record("click " + id);
    // Built before the callback, and row is not read after it, so a handler may call setMenu and
    // replace the row.
    const MenuActivation activation{row->id, row->action, row->argument};
    if (activate_) activate_(activation);
    return true;
}

void HeadlessTray::openMenu(const MenuOpenInfo& info) {
    record("menuWillOpen");
    if (willOpen_) willOpen_(info);
}

void HeadlessTray::closeMenu() {
    record("menuDidClose");
    if (didClose_) didClose_();
}

void HeadlessTray::setHostAvailable(bool available) {
    // Only a change is passed on; repeating the current state neither records nor notifies. Both
    // copies of the state are updated before the callback, so a handler that looks at either sees
    // the new value.
    if (available == hostAvailable_) return;
    hostAvailable_ = available;
    context_->trayHost = available;
    record(available ? "host available" : "host gone");
    if (hostChanged_) hostChanged_(available);
}

// --- Alerts --------------------------------------------------------------------------------------------

HeadlessAlerts::HeadlessAlerts(std::shared_ptr<HeadlessContext> context) : context_(std::move(context)) {}

// Decides the answer at once from the first matching script rule, or from the alert's safe button
// when no rule matches. Only the delivery to completion is left to onMain.
void HeadlessAlerts::show(const AlertSpec& given, std::function<void(const AlertAnswer&)> completion) {
    AlertSpec spec = given;
    // Done before the spec is kept and the rules are read, so a scripted "OK" also finds its
    // button on an alert given without any.
    if (spec.buttons.empty()) spec.buttons = {"OK"};
    shown_.push_back(spec);

    AlertAnswer answer;
    answer.fieldText = spec.textField ? spec.textField->initial : std::string();
    std::string note;
    if (auto rule = context_->script.takeAlertAnswer(spec.title)) {
        if (rule->button) {
            // The loop runs to the end, so if two buttons share a label the later index is chosen.
            for (std::size_t i = 0; i < spec.buttons.size(); ++i)
                if (spec.buttons[i] == *rule->button) answer.button = static_cast<int>(i);
            // A scripted button the alert does not have is the test's mistake: say so loudly.
            if (answer.button < 0) note = " (scripted \"" + *rule->button + "\" is not a button of this alert)";
        } else {
            answer.button = rule->index;
        }
        // A matching rule replaces the field's initial text even when its own text is empty.
        // Without a text field the rule's text is ignored.
        if (spec.textField) answer.fieldText = rule->fieldText;
    } else {
        answer.button = spec.safeButton;
    }
    // Covers indexes from the script and from safeButton alike: with two buttons, index 5 becomes
    // -1 and is recorded as "(none)".
    if (answer.button >= static_cast<int>(spec.buttons.size()) || answer.button < -1) answer.button = -1;
    const std::string chosen = answer.button >= 0 ? spec.buttons[static_cast<std::size_t>(answer.button)] : "(none)";
    context_->record("alert " + spec.title + " -> " + chosen + note);

    onMain([answer, completion = std::move(completion)] {
        if (completion) completion(answer);
    });
}

// --- File panels ---------------------------------------------------------------------------------------

HeadlessFilePanels::HeadlessFilePanels(std::shared_ptr<HeadlessContext> context) : context_(std::move(context)) {}

// Takes the next scripted answer for any kind of panel: the three callers share one queue, so
// answers must be scripted in the order the panels open. An empty queue and an empty list both
// mean cancelled.
std::vector<std::filesystem::path> HeadlessFilePanels::answer(const std::string& kind, const FilePanelSpec& spec,
                                                               bool single) {
    shown_.push_back(spec);
    std::vector<std::filesystem::path> paths = context_->script.takeFilePanelAnswer().value_or(
        std::vector<std::filesystem::path>{});
    // Cut before the entry is written, so the record matches what the caller gets. Three paths
    // starting with /a give "/a" for a single choice and "/a (+2)" otherwise.
    if (single && paths.size() > 1) paths.resize(1);
    std::string result = paths.empty() ? std::string("cancelled") : paths.front().string();
    if (paths.size() > 1) result += " (+" + std::to_string(paths.size() - 1) + ")";
    context_->record("panel." + kind + " " + spec.title + " -> " + result);
    return paths;
}

void HeadlessFilePanels::openFiles(const FilePanelSpec& spec,
                                   std::function<void(const std::vector<std::filesystem::path>&)> completion) {
    auto paths = answer("openFiles", spec, !spec.multiple);
    onMain([paths, completion = std::move(completion)] {
        if (completion) completion(paths);
    });
}

void HeadlessFilePanels::chooseFolder(const FilePanelSpec& spec,
                                      std::function<void(const std::vector<std::filesystem::path>&)> completion) {
    auto paths = answer("chooseFolder", spec, !spec.multiple);
    onMain([paths, completion = std::move(completion)] {
        if (completion) completion(paths);
    });
}

void HeadlessFilePanels::saveFile(const FilePanelSpec& spec,
                                  std::function<void(const std::optional<std::filesystem::path>&)> completion) {
    auto paths = answer("saveFile", spec, true);
    std::optional<std::filesystem::path> chosen;
    // A cancelled panel leaves chosen unset, which is how completion tells it from a real path.
    if (!paths.empty()) chosen = paths.front();
    onMain([chosen, completion = std::move(completion)] {
        if (completion) completion(chosen);
    });
}

// --- Clipboard -----------------------------------------------------------------------------------------

HeadlessClipboard::HeadlessClipboard(std::shared_ptr<HeadlessContext> context) : context_(std::move(context)) {}

void HeadlessClipboard::setText(const std::string& text, bool secret) {
    // The text itself is never recorded: it may be a key or a password.
    context_->record(secret ? "clipboard.setText secret" : "clipboard.setText " + std::to_string(text.size()) + " bytes");
    text_ = text;
    secret_ = secret;
}

void HeadlessClipboard::readSelection(std::function<void(const SelectionContents&)> completion) {
    context_->record("clipboard.readSelection");
    // Copied now, so a change to the script between this call and the completion does not affect
    // the answer.
    SelectionContents contents = context_->script.selection;
    onMain([contents, completion = std::move(completion)] {
        if (completion) completion(contents);
    });
}

// --- Hot key and key capture ---------------------------------------------------------------------------

HeadlessHotKey::HeadlessHotKey(std::shared_ptr<HeadlessContext> context) : context_(std::move(context)) {}

bool HeadlessHotKey::supported() const { return context_->script.hotKeySupported; }

// Refuses when hot keys are unsupported or the script lists the combination as taken.
bool HeadlessHotKey::bind(const KeyCombo& combo) {
    bool ok = supported();
    for (const auto& taken : context_->script.takenHotKeys)
        if (taken == combo) ok = false;
    context_->record("hotKey.bind " + std::to_string(combo.keyval) + " " + std::to_string(combo.mods) +
                     (ok ? " -> ok" : " -> refused"));
    // The old binding goes even when the new one is refused, so after a failed bind no press is
    // accepted.
    bound_.reset();
    if (ok) bound_ = combo;
    return ok;
}

void HeadlessHotKey::unbind() {
    context_->record("hotKey.unbind");
    bound_.reset();
}

bool HeadlessHotKey::press(const KeyCombo& combo) {
    // Key value and modifiers have to equal the bound combination; anything else returns false and
    // is not recorded.
    if (!bound_ || !(*bound_ == combo)) return false;
    context_->record("hotKey.pressed");
    if (pressed_) pressed_();
    return true;
}

HeadlessKeyCapture::HeadlessKeyCapture(std::shared_ptr<HeadlessContext> context) : context_(std::move(context)) {}

// One handler at a time: a second start replaces the first without a stop in between.
void HeadlessKeyCapture::start(std::function<bool(const KeyPress&)> handler) {
    context_->record("keyCapture.start");
    handler_ = std::move(handler);
}

void HeadlessKeyCapture::stop() {
    context_->record("keyCapture.stop");
    handler_ = nullptr;
}

// Returns the handler's own verdict on the key, or false when no capture is running.
bool HeadlessKeyCapture::feed(const KeyPress& key) {
    if (!handler_) return false;
    auto handler = handler_;  // the handler may stop the capture
    return handler(key);
}

// --- The backend ---------------------------------------------------------------------------------------

namespace {

PlatformGui build(std::shared_ptr<HeadlessContext> context) {
    PlatformGui gui;
    gui.host = std::make_unique<HeadlessAppHost>(context);
    gui.windows = std::make_unique<HeadlessWindowSystem>(context);
    gui.screens = std::make_unique<HeadlessScreens>(context);
    gui.tray = std::make_unique<HeadlessTray>(context);
    gui.alerts = std::make_unique<HeadlessAlerts>(context);
    gui.filePanels = std::make_unique<HeadlessFilePanels>(context);
    gui.clipboard = std::make_unique<HeadlessClipboard>(context);
    gui.hotKey = std::make_unique<HeadlessHotKey>(context);
    gui.keyCapture = std::make_unique<HeadlessKeyCapture>(context);
    // The GUI holds the context as well, so the record and script state outlive any single part
    // that is destroyed.
    gui.backendState = context;
    return gui;
}

}  // namespace

PlatformGui makeHeadlessGui(HeadlessScript& script) { return build(std::make_shared<HeadlessContext>(script)); }

// Makes its own script, which starts with no scripted answers, for callers that do not supply one.
PlatformGui makeHeadlessGui(const std::string& applicationId, const std::vector<std::string>& links) {
    auto owned = std::make_shared<HeadlessScript>();
    auto context = std::make_shared<HeadlessContext>(*owned);
    // The context keeps the script alive for as long as it lives itself; the local pointer ends
    // with this function.
    context->owned = owned;
    // Has to be set before build(), because the HeadlessAppHost constructor reads it to create the
    // GApplication.
    context->applicationId = applicationId;
    context->links = links;
    return build(std::move(context));
}

}  // namespace jev

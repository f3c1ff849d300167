// The global shortcut: its stored shape, its label, the recorder's refusals, and the switch that grabs it, with
// the headless desktop's hot key standing in for the X server's.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ask/ask_shortcut.h"
#include "ask_panel_rig.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
using Kind = RecordStep::Kind;

// Short names keep the table rows readable. They are bit flags joined with |, so C | A is one mods
// value holding both control and alt.
constexpr std::uint32_t C = keymod::control, A = keymod::alt, S = keymod::shift, M = keymod::super;
// Function keys have consecutive keyvals, so four past F1 is F5.
constexpr std::uint32_t kF5 = keyval::f1 + 4;

// Builds a key event with its last field left empty. The keyval and the chars are given separately
// because they can disagree: shift-A arrives as keyval 'A' with chars "a".
KeyPress press(std::uint32_t keyval, std::uint32_t mods, std::string chars) { return {keyval, mods, std::move(chars), ""}; }

// Feeds one key per row straight to recordKey, with no app or page involved. The rows mark the
// borders of the rule: a function key may stand alone or with shift, a letter needs more than
// shift, and super counts only together with another modifier such as control. Escape cancels
// whatever modifiers are held, and a key without printable text is ignored without an error.
TEST(AskShortcut, TheRecordersDecisions) {
    struct Case {
        const char* name;
        KeyPress key;
        Kind kind;
        std::string label;  // accept: the label; refuse: the error
        // Defaulted, so that rows which do not accept can stop after the label. These fields are
        // compared for accepted keys alone.
        std::uint32_t code = 0, mods = 0;
        std::string chars;
    } cases[] = {
        {"control-alt-space", press(keyval::space, C | A, " "), Kind::accept, "\u2303\u2325Space", keyval::space, C | A, " "},
        {"F5 alone", press(kF5, 0, ""), Kind::accept, "F5", kF5, 0, ""},
        {"F5 with shift", press(kF5, S, ""), Kind::accept, "\u21E7F5", kF5, S, ""},
        {"the letter A alone", press('a', 0, "a"), Kind::refuse, kNoModifierRefusal},
        {"shift-A", press('A', S, "a"), Kind::refuse, kNoModifierRefusal},
        {"super-K", press('k', M, "k"), Kind::refuse, kCommandAloneRefusal},
        {"shift-super-K", press('K', S | M, "k"), Kind::refuse, kCommandAloneRefusal},
        {"control-super-K", press('k', C | M, "k"), Kind::accept, "\u2303\u2318K", 'k', C | M, "k"},
        {"all four with K", press('K', C | A | S | M, "k"), Kind::accept, "\u2303\u2325\u21E7\u2318K", 'k', C | A | S | M, "k"},
        {"control-alt-ü", press(0xfc, C | A, "\u00FC"), Kind::accept, "\u2303\u2325\u00DC", 0xfc, C | A, "\u00FC"},
        {"Escape", press(keyval::escape, 0, "\x1B"), Kind::cancel, ""},
        {"Escape with modifiers", press(keyval::escape, C | A, "\x1B"), Kind::cancel, ""},
        {"a key that types nothing", press(0xffe1, C, ""), Kind::ignore, ""},
        {"a tab", press(0xff09, C, "\t"), Kind::ignore, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordStep step = recordKey(c.key);
        // An assertion, since the checks below depend on the kind. A mismatch ends the whole test,
        // so later rows are not run.
        ASSERT_EQ(step.kind, c.kind);
        if (c.kind == Kind::refuse) {
            EXPECT_EQ(step.error, c.label);
        }
        if (c.kind != Kind::accept) continue;
        EXPECT_EQ(step.shortcut.label(), c.label);
        // The code is the unshifted letter even when shift was held: the "all four" row presses
        // 'K' and expects 'k'. The label shows the capital, as with code 0xfc, whose label ends in
        // U+00DC.
        EXPECT_EQ(step.shortcut.code, c.code);
        EXPECT_EQ(step.shortcut.mods, c.mods);
        EXPECT_EQ(step.shortcut.chars, c.chars);
    }
}

// Reading never fails: a value with a missing field, a wrong type or a number out of range gives
// the standard shortcut as a whole, not a mix of stored and default fields.
TEST(AskShortcut, AStoredShortcutOfAnotherShapeReadsAsTheStandardOne) {
    const Json good{{"code", 'k'}, {"mods", C | M}, {"key", "K"}, {"chars", "k"}};
    EXPECT_EQ(shortcutFromStored(good), (Shortcut{'k', C | M, "K", "k"}));
    // A round trip through the stored form. Zero mods and empty chars are valid values, not signs
    // of a damaged entry.
    EXPECT_EQ(shortcutFromStored(storedShortcut(Shortcut{kF5, 0, "F5", ""})), (Shortcut{kF5, 0, "F5", ""}));
    // The number cases matter most: 1.5 and -1 are not unsigned integers, and 4294967296 is 2^32,
    // one more than 32 bits hold, which a plain narrowing would turn into 0.
    const Json bad[] = {Json(), Json::array(), Json("x"), Json{{"code", 'k'}, {"mods", C}, {"key", "K"}},
                        Json{{"code", "107"}, {"mods", C}, {"key", "K"}, {"chars", "k"}},
                        Json{{"code", 'k'}, {"mods", 1.5}, {"key", "K"}, {"chars", "k"}},
                        Json{{"code", 'k'}, {"mods", -1}, {"key", "K"}, {"chars", "k"}},
                        Json{{"code", 4294967296ll}, {"mods", C}, {"key", "K"}, {"chars", "k"}},
                        Json{{"code", 'k'}, {"mods", C}, {"key", 5}, {"chars", "k"}}};
    for (const auto& stored : bad) EXPECT_EQ(shortcutFromStored(stored), Shortcut::standard()) << stored;
    EXPECT_EQ(shortcutFromStored(std::nullopt), Shortcut::standard());
    EXPECT_EQ(Shortcut::standard().label(), "\u2303\u2325Space");
}

// Drives the switch from both ends: message() plays the page, capture() and hotKey() play the
// desktop, and report() is the last state sent back to the page. The casts are to references, so a
// platform without the headless parts throws std::bad_cast instead of giving null. The optional
// script sets up the desktop, for example with a combination already taken.
struct ShortcutRig {
    AskRig rig;
    explicit ShortcutRig(const std::function<void(HeadlessScript&)>& script = {}) : rig(script) {}
    HeadlessHotKey& hotKey() { return dynamic_cast<HeadlessHotKey&>(*rig.f.platform->hotKey); }
    HeadlessKeyCapture& capture() { return dynamic_cast<HeadlessKeyCapture&>(*rig.f.platform->keyCapture); }
    Defaults& defaults() { return rig.f.app->defaults(); }
    const Json& report() { return rig.ask->lastShortcutReport(); }
    void message(const Json& body) { rig.ask->shortcutMessage(body); }
};

TEST(AskShortcut, TurnedOnTheStandardShortcutIsGrabbed) {
    ShortcutRig r;
    r.rig.ask->setOn(true);
    ASSERT_TRUE(r.hotKey().bound());
    EXPECT_EQ(*r.hotKey().bound(), (KeyCombo{keyval::space, C | A}));
    // An empty message changes nothing and just asks for the state, which refreshes report().
    r.message(Json::object());
    EXPECT_EQ(r.report(), (Json{{"label", "\u2303\u2325Space"}, {"standard", true}, {"recording", false}, {"error", ""},
                                {"available", true}}));
    r.rig.ask->setOn(false);
    EXPECT_FALSE(r.hotKey().bound());
}

// One recording runs through two refusals to an accepted key. A refusal leaves the capture running
// with its error in the report. Acceptance ends the capture, stores the shortcut, grabs it and
// clears the error.
TEST(AskShortcut, RecordingRefusesKeepsGoingAndStoresTheAcceptedKey) {
    ShortcutRig r;
    r.rig.ask->setOn(true);
    r.message({{"record", true}});
    EXPECT_FALSE(r.hotKey().bound()) << "the old shortcut does nothing while recording";
    EXPECT_TRUE(r.capture().feed(press('a', 0, "a")));
    EXPECT_EQ(r.report()["error"], kNoModifierRefusal);
    EXPECT_TRUE(r.report()["recording"].get<bool>());
    // A page drawn again meanwhile asks for the state: the recording goes on, and says so.
    r.message(Json::object());
    EXPECT_TRUE(r.report()["recording"].get<bool>());
    EXPECT_TRUE(r.capture().isCapturing());
    EXPECT_TRUE(r.capture().feed(press('k', M, "k")));
    EXPECT_EQ(r.report()["error"], kCommandAloneRefusal);
    EXPECT_TRUE(r.capture().feed(press('k', C | M, "k")));
    EXPECT_FALSE(r.capture().isCapturing());
    EXPECT_EQ(r.defaults().value(kShortcutKey), (Json{{"code", 'k'}, {"mods", C | M}, {"key", "K"}, {"chars", "k"}}));
    EXPECT_EQ(*r.hotKey().bound(), (KeyCombo{'k', C | M}));
    EXPECT_EQ(r.report(), (Json{{"label", "\u2303\u2318K"}, {"standard", false}, {"recording", false}, {"error", ""},
                                {"available", true}}));

    // Reset: the standard one again, stored as nothing.
    r.message({{"reset", true}});
    // The standard shortcut is represented by the absence of a stored value, so a reset removes
    // the entry.
    EXPECT_FALSE(r.defaults().value(kShortcutKey));
    EXPECT_EQ(*r.hotKey().bound(), (KeyCombo{keyval::space, C | A}));
}

// Three ways to end a recording without a change: the standard key again, Escape, and the page's
// cancel message. Since recording lets go of the grab, each must also take it back, which is why
// the binding is checked every time.
TEST(AskShortcut, RecordingTheSameOrEscapeChangesNothing) {
    ShortcutRig r;
    r.rig.ask->setOn(true);
    r.message({{"record", true}});
    r.capture().feed(press(keyval::space, C | A, " "));
    // Accepting the standard combination writes no entry.
    EXPECT_FALSE(r.defaults().value(kShortcutKey));
    EXPECT_EQ(*r.hotKey().bound(), (KeyCombo{keyval::space, C | A}));

    r.message({{"record", true}});
    // Control is held here to show that Escape cancels with modifiers too, instead of being
    // recorded.
    r.capture().feed(press(keyval::escape, C, "\x1B"));
    EXPECT_FALSE(r.capture().isCapturing());
    EXPECT_FALSE(r.defaults().value(kShortcutKey));
    EXPECT_EQ(*r.hotKey().bound(), (KeyCombo{keyval::space, C | A}));

    r.message({{"record", true}});
    r.message({{"cancel", true}});
    EXPECT_FALSE(r.capture().isCapturing());
    EXPECT_EQ(*r.hotKey().bound(), (KeyCombo{keyval::space, C | A}));
}

// The key passes recordKey's rules but the grab fails. The error names the combination that was
// tried, while the label, the defaults and the binding stay with the old one.
TEST(AskShortcut, AShortcutAnotherProgramHoldsKeepsTheOldOne) {
    ShortcutRig r([](HeadlessScript& s) { s.takenHotKeys = {KeyCombo{'k', C | A}}; });
    r.rig.ask->setOn(true);
    r.message({{"record", true}});
    r.capture().feed(press('k', C | A, "k"));
    EXPECT_EQ(r.report()["error"], "\u2303\u2325K is taken by another app. Try another.");
    EXPECT_EQ(r.report()["label"], "\u2303\u2325Space");
    EXPECT_FALSE(r.defaults().value(kShortcutKey));
    EXPECT_EQ(*r.hotKey().bound(), (KeyCombo{keyval::space, C | A}));
}

// Recording works while the switch is off, but the accepted key is just remembered. Turning the
// switch on grabs it, with mods 0 for a bare F5.
TEST(AskShortcut, RecordedWhileOffItIsGrabbedWhenTurnedOn) {
    ShortcutRig r;
    r.message({{"record", true}});
    r.capture().feed(press(kF5, 0, ""));
    EXPECT_FALSE(r.hotKey().bound());
    r.rig.ask->setOn(true);
    EXPECT_EQ(*r.hotKey().bound(), (KeyCombo{kF5, 0}));
}

// Here a failed grab is not treated as a conflict: the recorded key is kept and shown without an
// error, and the page learns of the lack from "available".
TEST(AskShortcut, WithoutGlobalShortcutsThePageIsToldAndNothingIsGrabbed) {
    ShortcutRig r([](HeadlessScript& s) { s.hotKeySupported = false; });
    r.rig.ask->setOn(true);
    EXPECT_FALSE(r.hotKey().bound());
    r.message(Json::object());
    EXPECT_EQ(r.report()["available"], false);
    r.message({{"record", true}});
    r.capture().feed(press(kF5, 0, ""));
    EXPECT_EQ(r.report()["error"], "") << "a choice is kept for a desktop that has global shortcuts";
    EXPECT_EQ(r.report()["label"], "F5");
}

TEST(AskShortcut, ThePressOpensThePanelAndThenAsksItToClose) {
    ShortcutRig r;
    r.rig.ask->setOn(true);
    ASSERT_TRUE(r.hotKey().press(KeyCombo{keyval::space, C | A}));
    // The press is handled through the main queue, so it is drained before the panel is looked at.
    pumpMainPending();
    ASSERT_NE(r.rig.window(), nullptr);
    EXPECT_TRUE(r.rig.ask->panel().isVisible());
    ASSERT_TRUE(r.hotKey().press(KeyCombo{keyval::space, C | A}));
    pumpMainPending();
    // The second press asks the page to close by running a script in it, so the script is checked,
    // not the window's visibility. The first half of the expression keeps the call harmless while
    // the page has no jevAsk object.
    const auto& scripts = r.rig.web()->scripts();
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), "window.jevAsk && window.jevAsk.close()"), scripts.end());
}

}  // namespace
}  // namespace jev::test

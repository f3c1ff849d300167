/*
 * Builds the Telegram page from one body and one script resource, with the wording, the button and
 * the way back chosen by the view's flags.
 */
#include "pages/setup/telegram_page.h"

#include "app/escape.h"
#include "app/platform_words.h"
#include "pages/setup/setup_page_text.h"

namespace jev::Pages {

SetupShellPage telegramPage(const TelegramView& view) {
    const std::string name = escapeHTML(view.jev);
    // Either flag puts "checked" and no "hidden" into the body; with neither, it is the other way
    // round.
    const bool shown = view.fromSettings || view.restoring;
    SetupShellPage page;
    page.page = SetupPage::telegram;
    // A restore decides the title and the lead even when the page was opened from Settings.
    page.title = name + (view.restoring ? " was on Telegram." : ", in your pocket.");
    page.eyebrow = "On your phone";
    page.lead = view.restoring ? "Your backup remembers the channel, but not the key to it: a bot token travels encrypted and " + name +
                                     " generated a new key when it installed. Paste the token again to bring it back, or leave it "
                                     "and reconnect from Settings whenever you like."
                               : "Message " + name + " from Telegram, from anywhere. " + name +
                                     " runs a private bot that only you can talk to. Your messages go through Telegram to " + name +
                                     " on " + PlatformWords::kThisComputer + ".";
    page.body = setupResource("telegram-body");
    fill(page.body, {{"__JEV_BOT__", escapeHTML(view.botUsername)},
                     {"__JEV_JEV__", name},
                     {"__JEV_TG_ON__", shown ? "checked" : ""},
                     {"__JEV_TG_HIDDEN__", shown ? "" : "hidden"}});
    page.script = setupResource("telegram-script");
    // Takes the raw name, since HTML entities are not decoded inside a script and the escaped form
    // would reach it literally.
    fill(page.script, {{"__JEV_NAME_JS__", singleQuotedScript(view.jev)}});
    // Only the label differs; both lead to the same address.
    page.primaryTitle = view.fromSettings ? "Done" : "Skip for now";
    page.primaryURL = "jevdomo://telegram-continue";
    if (view.back) page.backURL = "jevdomo://surfaces";
    return page;
}

}  // namespace jev::Pages

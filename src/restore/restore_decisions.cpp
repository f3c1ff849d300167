/*
 * Turns a backup's describe answer and replies from the runtime into what the restore pages show
 * and what set-up takes over. The view builders read the JSON through the answer helpers of
 * backup_archives.h, where a missing or mistyped key counts as absent, and put ready sentences,
 * titles and links into plain view values. The adopt functions lay a backup's model and identity
 * over current values and return the result, leaving it to the caller to store it. The later
 * functions check reply types by hand before reading, since the JSON library throws on a wrong
 * type. No changing state is kept between calls; the disk is touched only when the backup page
 * adds a pending archive that was not listed.
 */
#include "restore/restore_decisions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <locale>
#include <regex>
#include <sstream>

#include "app/platform_words.h"
#include "app/text.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev {

namespace {

constexpr const char* kMiddleDot = " \u00b7 ";

// The separator goes in only once some text is there, so one item stands alone and an empty list
// gives "". Items "1.5 MB" and "written today" come out as "1.5 MB · written today". Callers push
// only items that have words, because an empty one after the first would still bring its
// separator.
std::string joinItems(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += kMiddleDot;
        out += item;
    }
    return out;
}

std::string labelOr(const Json& answer, const char* fallback) {
    const std::string jev = answerText(answer, "jev");
    return jev.empty() ? fallback : jev;
}

}  // namespace

// The locale is set on this one stream, so the program's global locale stays as it was.
// std::locale("") throws when the environment names a locale the system does not have; the catch
// then gives plain digits.
std::string formatCount(std::int64_t n) {
    try {
        std::ostringstream out;
        out.imbue(std::locale(""));
        out << n;
        return out.str();
    } catch (const std::exception&) {
        return std::to_string(n);
    }
}

// 1,572,864 bytes gives "1.5 MB". Even the largest 64-bit count needs fewer than 20 characters
// here, so the buffer cannot cut the text.
std::string megabytesOneDecimal(std::int64_t bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return buf;
}

// Fills the view in reading order: names, the line under them, what comes back, the notes, then
// the button. Two facts steer the wording: whether the checksums were verified, and whether there
// is an installation to restore into. The label read first is used in the later sentences, so it
// has to be settled before them.
RestorePreviewView restorePreviewView(const Json& answer, bool restorable, bool settingsHeld,
                                      const FriendlyStamp& friendly) {
    RestorePreviewView v;
    v.label = labelOr(answer, "a Jev");
    v.name = answerText(answer, "name");
    if (v.name.empty()) v.name = "this backup";

    const Json checksum = answerObject(answer, "checksum");
    const bool verified = answerBool(checksum, "verified");
    std::string checksumWords;
    // Verified is asked first and wins. Checked without verified means the comparison was made and
    // failed; neither means it could not be made. The last two share the "warn" dot and differ in
    // words only.
    if (verified) {
        const std::int64_t total = answerWhole(checksum, "total");
        checksumWords = "all " + std::to_string(total) + " checksum" + (total == 1 ? "" : "s") + " match";
        v.dot = "live";
    } else if (answerBool(checksum, "checked")) {
        checksumWords = "SOME FILES DO NOT MATCH the manifest";
        v.dot = "warn";
    } else {
        checksumWords = "checksums could not be checked";
        v.dot = "warn";
    }
    std::vector<std::string> meta;
    const std::int64_t bytes = answerWhole(answer, "bytes");
    // An absent size reads as 0 and is left out rather than shown as "0.0 MB".
    if (bytes >= 1) meta.push_back(megabytesOneDecimal(bytes));
    const std::string writtenAt = answerText(answer, "written_at");
    if (!writtenAt.empty()) {
        // An empty std::function throws when called, so it is tested first. With no function, or a
        // time it cannot word, the backup's own text is shown unchanged.
        auto words = friendly ? friendly(writtenAt) : std::nullopt;
        meta.push_back("written " + words.value_or(writtenAt));
    }
    meta.push_back(checksumWords);
    v.meta = joinItems(meta);

    const Json counts = answerObject(answer, "counts");
    const std::string memories = formatCount(answerWhole(counts, "memories"));
    // A snapshot gets a line without the count of links. The memories line appears in both cases,
    // even at 0, whereas the files line further down needs at least one.
    if (answerText(answer, "kind") == "snapshot") {
        v.checks.push_back({{memories, true}, {" memories, from a snapshot of the database alone", false}});
    } else {
        v.checks.push_back({{memories, true},
                            {" memories, and the ", false},
                            {formatCount(answerWhole(counts, "edges")), true},
                            {" links between them", false}});
    }
    v.checks.push_back({{v.label + "'s name, your name, and how " + v.label + " speaks to you", false}});
    v.checks.push_back({{"Knowledge areas, sleep schedule, and the tools " + v.label + " lives in", false}});
    const std::int64_t files = answerWhole(counts, "files");
    if (files >= 1)
        v.checks.push_back({{formatCount(files), true}, {" files you gave " + v.label + " directly", false}});

    // An absent object at either level reads as absent keys below it, so the count falls to 0 and
    // no note is made.
    const std::int64_t secrets =
        answerWhole(answerObject(answerObject(answer, "not_included"), "encryption_key"), "encrypted_secrets");
    if (secrets >= 1) {
        // With the label Nova, 1 gives "1 thing Nova will ask for." and 3 gives "3 things Nova
        // will ask for."
        v.notes.push_back({{{std::to_string(secrets) + " thing" + (secrets == 1 ? "" : "s") + " " + v.label +
                                 " will ask for.",
                             true},
                            {" Stored credentials travel as ciphertext and the key that reads them is not in this "
                             "file, on purpose. You will reconnect them once, afterwards.",
                             false}},
                           false});
    }
    if (answerBool(answer, "sealed")) {
        v.notes.push_back({{{"Sealed, and opened with your password.", true},
                            {" Everything " + v.label +
                                 " remembers is inside, including the conversations it read. Without the password "
                                 "this file is unreadable to anyone.",
                             false}},
                           false});
    } else {
        // This is the one note here whose closing flag is true; the others pass false.
        v.notes.push_back({{{"This file holds the text, in the clear.", true},
                            {" The coding conversations " + v.label +
                                 " read are inside the archive, not just a reference to them. That is what makes a "
                                 "restore complete, and it is worth knowing before you decide where the file is kept.",
                             false}},
                           true});
    }
    // The sentence about settings goes in only when some are held, so the page does not promise to
    // skip questions that set-up will still ask.
    if (!restorable) {
        std::string rest =
            " A restore fills a Jev, and there is not one on " + PlatformWords::kThisComputer + " yet, so the next few screens build one and then "
            "this archive goes straight into it.";
        if (settingsHeld)
            rest += " " + v.label +
                    "'s name, your name and your settings come from this file, so setup will not ask for them again.";
        rest += " The one thing it cannot carry is your key, so that screen still asks.";
        v.notes.push_back({{{v.label + " gets installed first.", true}, {rest, false}}, false});
    }
    v.lead = verified ? (restorable ? "Checked and readable. Here is what comes back."
                                    : "Checked and readable. Here is what it holds.")
                      : "Read, but not fully checked. Here is what it claims to hold.";
    // Title and link hang on the same condition and must change together: without an installation
    // the button leads to set-up instead of the run.
    v.primaryTitle = restorable ? "Restore " + v.label : "Choose a password";
    v.primaryURL = restorable ? "jevdomo://restore-run" : "jevdomo://restore-setup";
    return v;
}

// The answer describes the pending archive alone, so its label and memory count go only on the row
// that matches it. Other rows are worded from the file name, date and size.
RestoreBackupView restoreBackupView(const Json& answer, const std::vector<ListedArchive>& archives,
                                    const std::optional<fs::path>& pending, bool restorable, BackupDate now) {
    RestoreBackupView v;
    v.label = labelOr(answer, "your Jev");
    const Json counts = answerObject(answer, "counts");
    const std::int64_t memories = answerWhole(counts, "memories");
    const bool verified = answerBool(answerObject(answer, "checksum"), "verified");

    // Two spellings of one file must match. The first test compares the text of the paths without
    // touching the disk, so "/b/./x.zip" equals "/b/x.zip". The second catches an archive listed
    // through a link, and works only when the pending path is itself canonical.
    auto same = [](const ListedArchive& a, const fs::path& p) {
        return a.path.lexically_normal() == p.lexically_normal() || (a.canonical && *a.canonical == p);
    };
    std::vector<ListedArchive> rows = archives;
    if (pending && std::none_of(rows.begin(), rows.end(), [&](const auto& a) { return same(a, *pending); })) {
        ListedArchive first;
        first.path = *pending;
        first.canonical = *pending;
        // With the error code, file_size reports failure instead of throwing. The size then stays
        // unset and the row shows none, while the row itself remains.
        std::error_code ec;
        first.date = backupDate(*pending);
        auto size = fs::file_size(*pending, ec);
        if (!ec) first.bytes = static_cast<std::int64_t>(size);
        rows.insert(rows.begin(), first);
    }
    // Cut after the insertion, so a pending archive added at the front keeps its place. With four
    // listed and one added, the last listed row drops out.
    if (rows.size() > 4) rows.resize(4);
    for (const auto& a : rows) {
        RestoreBackupRow row;
        row.path = a.path;
        row.selected = pending && same(a, *pending);
        row.title = row.selected ? v.label : backupName(a.path);
        std::vector<std::string> meta;
        if (a.date != kDistantPast) meta.push_back(backupDateWords(a.date, now));
        if (row.selected && memories >= 1) meta.push_back(formatCount(memories) + " memories");
        if (a.bytes && *a.bytes >= 1) {
            char buf[64];
            // Rounded to whole megabytes but never below 1: 300,000 bytes is about 0.29 and shows
            // "1 MB", while 2,726,298 bytes is about 2.6 and shows "3 MB".
            std::snprintf(buf, sizeof buf, "%.0f MB", std::max(1.0, static_cast<double>(*a.bytes) / 1048576.0));
            meta.push_back(buf);
        }
        row.meta = joinItems(meta);
        v.rows.push_back(std::move(row));
    }
    v.checked = verified ? "Checked and readable" : "Read, but not every file could be checked";
    v.holds = memories < 1 ? "Your names and settings" : formatCount(memories) + " memories, your names and settings";
    v.dot = verified ? "live" : "attention";
    v.primaryTitle = "Restore " + v.label;
    v.primaryURL = restorable ? "jevdomo://restore-run" : "jevdomo://restore-setup";
    return v;
}

// Both sentences begin with a space because they are made to follow other text directly. Without a
// written time the first stays unset; the second is filled either way, depending on whether the
// backup names a recovery key.
RestorePasswordView restorePasswordView(const Json& answer, bool wrong, const FriendlyStamp& friendly) {
    RestorePasswordView v;
    v.label = labelOr(answer, "your Jev");
    v.wrong = wrong;
    const std::string writtenAt = answerText(answer, "written_at");
    if (!writtenAt.empty()) {
        auto words = friendly ? friendly(writtenAt) : std::nullopt;
        v.writtenSentence = " It was written " + words.value_or(writtenAt) + ".";
    }
    const std::string keySetAt = answerText(answer, "recovery_key_set_at");
    if (!keySetAt.empty()) {
        // Keeps the day of an ISO time: "2031-04-05T09:00:00Z" becomes "2031-04-05". A text of 10
        // bytes or fewer is used whole.
        const std::string date = keySetAt.size() > 10 ? prefixCharacters(keySetAt, 10) : keySetAt;
        v.keySentence = " If you have forgotten it, type the recovery key " + v.label + " showed you (made on " + date +
                        ") instead.";
    } else {
        v.keySentence = " It was written before " + v.label + " had a recovery key, so only that password opens it.";
    }
    return v;
}

// Every refusal returns the current settings untouched, so a caller may store the result without
// asking whether anything was adopted.
RestoreHost::ModelSettings adoptBackupModel(const RestoreHost::ModelSettings& current, const Json& answer) {
    // The const operator[] must not be given a key that is absent, so contains comes before each
    // such read.
    if (!answer.is_object() || !answer.contains("model") || !answer["model"].is_object()) return current;
    const Json& model = answer["model"];
    const std::string provider = answerText(model, "provider");
    if (provider.empty()) return current;
    // A provider that is neither of the two named nor the backup's own is kept. With "ollama"
    // current and "lmstudio" in the backup, nothing changes.
    if (current.provider != "jev" && current.provider != "anthropic" && current.provider != provider) return current;
    RestoreHost::ModelSettings next = current;
    next.provider = provider;
    if (next.baseURL.empty() && model.contains("base_url") && model["base_url"].is_string())
        next.baseURL = model["base_url"].get<std::string>();
    if (next.model.empty() && model.contains("model") && model["model"].is_string())
        next.model = model["model"].get<std::string>();
    return next;
}

// Works in layers on its own copy, and the order decides who wins: settings replace, then the
// onboarding answers replace those, then the persona settings fill what is left. An empty value
// never erases one already held.
RestoreHost::Identity adoptRestoreIdentity(RestoreHost::Identity id, const Json& settings, const Json& onboarding) {
    auto setting = [&](const char* key) -> std::optional<std::string> {
        const std::string v = trimWhitespaceAndNewlines(answerText(settings, key));
        if (v.empty()) return std::nullopt;
        return v;
    };
    if (auto v = setting("JEV_DISPLAY_NAME")) id.jevName = *v;
    if (auto v = setting("JEV_OPERATOR_NAME")) id.operatorName = *v;
    if (auto v = setting("JEV_OPERATOR_ABOUT")) id.operatorAbout = *v;
    if (auto v = setting("JEV_ADMIN_EMAIL")) id.adminEmail = *v;
    if (auto v = setting("LLM_PROVIDER")) id.provider = *v;
    // Must stay before the onboarding answers: a tagline only fills the gap, and an
    // "operator_about" there still replaces it.
    if (id.operatorAbout.empty())
        if (auto v = setting("JEV_TAGLINE")) id.operatorAbout = *v;
    if (auto v = answerText(onboarding, "operator_name"); !v.empty()) id.operatorName = v;
    if (auto v = answerText(onboarding, "operator_about"); !v.empty()) id.operatorAbout = v;
    if (auto v = answerText(onboarding, "operator_persona"); !v.empty()) id.operatorPersona = v;
    if (onboarding.is_object() && onboarding.contains("operator_persona_also") &&
        onboarding["operator_persona_also"].is_array()) {
        const auto& list = onboarding["operator_persona_also"];
        // All or nothing: one element that is not text leaves the field as it was. all_of is true
        // for an empty list, hence the separate test. ["a","b"] is stored as "a,b".
        const bool allTexts = std::all_of(list.begin(), list.end(), [](const Json& v) { return v.is_string(); });
        if (!list.empty() && allTexts) {
            std::string joined;
            for (const auto& v : list) joined += (joined.empty() ? "" : ",") + v.get<std::string>();
            id.operatorPersonaAlso = joined;
        }
    }
    if (id.operatorPersona.empty())
        if (auto v = setting("JEV_OPERATOR_PERSONA")) id.operatorPersona = *v;
    if (id.operatorPersonaAlso.empty())
        if (auto v = setting("JEV_OPERATOR_PERSONA_ALSO")) id.operatorPersonaAlso = *v;
    return id;
}

std::optional<std::string> restoreAccountProblem(const std::string& email, const std::string& password,
                                                 bool termsAccepted, const std::string& displayName) {
    static const std::regex address(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
    if (!std::regex_match(email, address))
        return "Add the email address you want to use when signing into " + displayName + ".";
    if (characterCount(password) < 8) return std::string("Choose a Jev password with at least 8 characters.");
    if (!termsAccepted) return std::string("Please agree to the Jev terms to continue.");
    return std::nullopt;
}

// ---- The restore run ----

std::vector<HeldPreference> heldPreferenceWrites(const nlohmann::json& preferences) {
    std::vector<HeldPreference> out;
    if (!preferences.is_object()) return out;
    // Appends a preference only when it is present and of the accepted type, so the order of the
    // calls below is the order of the result.
    auto take = [&](const char* key, auto accepts) {
        auto it = preferences.find(key);
        if (it != preferences.end() && accepts(*it)) out.push_back({key, *it});
    };
    // One element that is not text rejects the whole list; an empty list is accepted and carried.
    take("jevGrantedImportSources", [](const nlohmann::json& v) {
        if (!v.is_array()) return false;
        for (const auto& e : v)
            if (!e.is_string()) return false;
        return true;
    });
    take("jevLanternTextZoom", [](const nlohmann::json& v) { return v.is_number(); });
    take("jevKeepDockIcon", [](const nlohmann::json& v) { return v.is_boolean(); });
    take("jevOpenAtLogin", [](const nlohmann::json& v) { return v.is_boolean(); });
    return out;
}

// " Nova " gives "Nova MCP", and a blank name gives "Jev MCP".
std::string ownerKeyLabel(const std::string& jevName) {
    const std::string name = trimWhitespaceAndNewlines(jevName);
    return (name.empty() ? std::string("Jev") : name) + " MCP";
}

std::optional<std::string> nonEmptyText(const std::optional<nlohmann::json>& reply, const char* key) {
    if (!reply || !reply->is_object()) return std::nullopt;
    auto it = reply->find(key);
    // The type test must come before get, which throws on a value that is not text.
    if (it == reply->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::string restoreFailureText(const std::string& detail) {
    return detail.empty() ? "The restore did not finish." : detail;
}

bool repliesTelegramChannel(const std::optional<nlohmann::json>& reply) {
    if (!reply || !reply->is_object()) return false;
    const nlohmann::json* list = nullptr;
    // The first key holding a list settles it: an empty "connections" list still means "items" is
    // not looked at. The pointer refers into the reply and is used only while that reply lives.
    for (const char* key : {"connections", "items"}) {
        auto it = reply->find(key);
        if (it != reply->end() && it->is_array()) {
            list = &*it;
            break;
        }
    }
    if (!list) return false;
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        auto kind = item.find("kind");
        if (kind != item.end() && kind->is_string() && kind->get<std::string>() == "telegram") return true;
    }
    return false;
}

std::vector<std::string> restoredToolIds(const std::vector<std::string>& backupSurfaces,
                                         const std::set<std::string>& available) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    // Availability is tested first, and insert reports true only the first time an id is seen.
    // From b, a, b, x with a and b available, the result is b, a.
    for (const auto& id : backupSurfaces)
        if (available.count(id) && seen.insert(id).second) ids.push_back(id);
    return ids;
}

// Names are compared exactly; any other provider, an empty one included, gets the last sentence.
std::string restoreModelWords(const std::string& provider) {
    if (provider == "jev") return "Thinks on sponsored credit.";
    if (provider == "ollama" || provider == "lmstudio") return "Thinks on " + PlatformWords::kThisComputer + ".";
    return "Thinks with your own model.";
}

bool recoveryKeyOwed(const std::optional<nlohmann::json>& reply) {
    if (!reply || !reply->is_object()) return false;
    auto it = reply->find("owed");
    if (it == reply->end() || !it->is_string()) return false;
    // Reads the text in place without a copy. get_ref throws on another type, so it relies on the
    // is_string test above.
    const auto& owed = it->get_ref<const std::string&>();
    return owed == "make" || owed == "unsaved";
}

// A missing value means on, but a present one must be exactly "1": "0", "true" and an empty text
// all turn it off.
bool telegramOn(const std::optional<std::string>& envValue) { return !envValue || *envValue == "1"; }

}  // namespace jev

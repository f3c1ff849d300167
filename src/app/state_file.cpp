// Support folders, the runtime's .env and the application's state file. Nothing here is cached: each call
// reads the environment or the file afresh, so a value changed by the runtime's scripts is seen at once.
#include <sys/stat.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/pretty_json.h"
#include "app/text.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

constexpr const char* kStateFileName = ".jev-domo-state.json";

// One line of .env: the key and value it gives, if any.
std::optional<std::pair<std::string, std::string>> parseEnvLine(std::string_view raw) {
    std::string line = trimSpacesAndTabs(raw);
    if (line.empty() || line[0] == '#') return std::nullopt;
    if (line.find('=') == std::string::npos) return std::nullopt;
    // Leading "=" signs would leave an empty key: they are dropped.
    std::size_t start = line.find_first_not_of('=');
    if (start == std::string::npos) return std::nullopt;
    std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) return std::nullopt;
    std::string value = line.substr(eq + 1);
    if (value.empty()) return std::nullopt;
    return std::make_pair(line.substr(start, eq - start), value);
}

std::string trimQuotes(const std::string& value) {
    std::size_t b = value.find_first_not_of("\"'");
    if (b == std::string::npos) return "";
    std::size_t e = value.find_last_not_of("\"'");
    return value.substr(b, e - b + 1);
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> nonEmptyString(const Json& object, const char* key) {
    auto v = stringMember(object, key);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

std::string modeText(int mode) {
    if (mode < 0) return "-1";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%o", mode);
    return buf;
}

}  // namespace

std::string seededEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path JevDomoApp::applicationSupportURL() const { return jev::applicationSupportURL(); }
fs::path JevDomoApp::operatorHomeURL() const { return jev::operatorHomeURL(); }

std::optional<std::string> JevDomoApp::envValue(const std::string& key) const {
    if (!deployDir) return std::nullopt;
    auto text = readFile(*deployDir / ".env", nullptr, nullptr, kSmallFileReadLimit);
    // The file is UTF-8 text: one that is not reads as unreadable, so no key is taken from it.
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    std::size_t pos = 0;
    while (pos <= text->size()) {
        std::size_t nl = text->find('\n', pos);
        std::string_view line(text->data() + pos, (nl == std::string::npos ? text->size() : nl) - pos);
        pos = (nl == std::string::npos) ? text->size() + 1 : nl + 1;
        if (line.empty()) continue;
        auto kv = parseEnvLine(line);
        if (kv && kv->first == key) return trimQuotes(kv->second);
    }
    return std::nullopt;
}

std::string JevDomoApp::domoRuntimeMode() const {
    auto mode = envValue("JEV_DOMO_RUNTIME");
    return (!mode || *mode == "native") ? "native" : "docker";
}

std::string JevDomoApp::bundledAppVersion() const {
    if (auto text = readFile(resourcesDir() / "jev-template" / "VERSION")) {
        std::string v = trimWhitespaceAndNewlines(*text);
        if (!v.empty()) return v;
    }
    std::string built = buildVersion();
    return built.empty() ? "0.0.0" : built;
}

std::optional<fs::path> JevDomoApp::stateFileURL() const {
    if (!deployDir) return std::nullopt;
    return *deployDir / kStateFileName;
}

void JevDomoApp::updateStateFile(const Json& updates) {
    auto url = stateFileURL();
    if (!url) return;
    std::string error;
    bool missing = false;
    auto text = readFile(*url, &error, &missing, kSmallFileReadLimit);
    Json object = Json::object();
    if (text) {
        Json parsed = Json::parse(*text, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) object = std::move(parsed);
    } else if (!missing) {
        // The file is there but cannot be read: replacing it would throw away the saved token and everything
        // else it holds, so the merge is refused.
        logLine("[state] could not read " + url->string() + " (" + error + "); the merge was not written");
        return;
    }
    for (auto it = updates.begin(); it != updates.end(); ++it) object[it.key()] = it.value();
    writeStateFilePrivately(object, *url);
}

bool JevDomoApp::writeStateFilePrivately(const Json& object, const fs::path& to) {
    ::chmod(to.parent_path().c_str(), 0700);
    std::string bytes;
    try {
        bytes = prettyJson(object);
    } catch (const std::exception& e) {
        logLine("[state] could not write " + to.string() + ": " + e.what());
        return false;
    }
    std::string error;
    if (!writeFileAtomicPrivate(to, bytes, &error)) {
        logLine("[state] could not write " + to.string() + ": " + error);
        return false;
    }
    if (::chmod(to.c_str(), 0600) != 0) {
        logLine("[state] could not write " + to.string() + ": " + std::strerror(errno));
        return false;
    }
    std::optional<unsigned> mode;
    if (readModeForTesting) {
        mode = readModeForTesting(to);
    } else {
        struct stat st {};
        if (::stat(to.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }
    if (mode && *mode == 0600) return true;
    logLine("[state] " + to.string() + " holds the MCP token at mode " + modeText(mode ? int(*mode) : -1) +
            ", expected 600");
    return false;
}

std::optional<std::string> JevDomoApp::readSavedMcpToken() {
    auto url = stateFileURL();
    if (!url) return std::nullopt;
    auto text = readFile(*url, nullptr, nullptr, kSmallFileReadLimit);
    if (!text) return std::nullopt;
    Json state = Json::parse(*text, nullptr, false);
    if (state.is_discarded() || !state.is_object()) return std::nullopt;
    auto token = stringMember(state, "mcp_token");
    if (!token || isBlank(*token)) return std::nullopt;

    // The values the state file brings back go to their owners.
    SavedSetupValues saved;
    saved.jevName = nonEmptyString(state, "jev_name");
    saved.operatorName = nonEmptyString(state, "operator_name");
    Json personaValue = state.contains("operator_persona") ? state["operator_persona"] : Json();
    saved.operatorPersona = sanitizedPersona(personaValue);
    Json alsoValue = state.contains("operator_persona_also") ? state["operator_persona_also"] : Json();
    saved.operatorPersonaAlso = sanitizedPersonaList(alsoValue, saved.operatorPersona.value_or(""));
    saved.adminAccountEmail = nonEmptyString(state, "admin_email");
    if (auto run = stringMember(state, "pending_web_import_run_id"); run && !isBlank(*run)) {
        auto total = state.find("pending_web_import_total");
        saved.pendingWebChatImport = SavedSetupValues::PendingImport{
            *run, stringMember(state, "pending_web_import_provider").value_or(""),
            (total != state.end() && total->is_number_integer()) ? total->get<std::int64_t>() : 0};
    }
    if (auto sid = state.find("birth_session_id"); sid != state.end() && sid->is_number_integer() &&
                                                   sid->get<std::int64_t>() >= 1)
        saved.birthSessionID = sid->get<std::int64_t>();
    saved.birthQuestionID = nonEmptyString(state, "birth_question_id");
    saved.birthQuestionText = stringMember(state, "birth_question_text").value_or("");
    auto awaiting = state.find("birth_awaiting_soul");
    saved.birthAwaitingSoul = awaiting != state.end() && awaiting->is_boolean() && awaiting->get<bool>();
    setup().restoreSavedValues(saved);

    std::optional<double> modelCheckSeconds;
    if (auto secs = state.find("model_check_seconds"); secs != state.end() && secs->is_number())
        modelCheckSeconds = secs->get<double>();
    models().restoreSavedValues(nonEmptyString(state, "provider"), modelCheckSeconds);

    termsAcceptedVersion = stringMember(state, "terms_accepted_version").value_or("");
    termsAcceptedAt = stringMember(state, "terms_accepted_at").value_or("");

    auto complete = state.find("onboarding_complete");
    onboardingComplete = (complete != state.end() && complete->is_boolean()) ? complete->get<bool>() : true;
    if (!onboardingComplete) {
        if (auto stage = nonEmptyString(state, "onboarding_stage")) {
            setup().setCurrentSetupPage(*stage);
            setup().restoreUseWithDraft(state);
        }
    }
    return token;
}

void JevDomoApp::clearOnboardingIdentity() {
    reports().forgetHealthReportInstallID();
    std::string seededProvider = seededEnv("JEV_DOMO_SEED_PROVIDER");
    models().chooseProvider(seededProvider.empty() ? "jev" : seededProvider, seededEnv("JEV_DOMO_SEED_API_KEY"),
                            seededEnv("JEV_DOMO_SEED_BASE_URL"), seededEnv("JEV_DOMO_SEED_MODEL"));
    setSessionCookieHeader(std::nullopt);
    // With the identity forgotten the assistant is "Jev" again, and the summary says so.
    setup().forgetOnboarding(seededEnv("JEV_DOMO_SEED_ACCOUNT_EMAIL"), seededEnv("JEV_DOMO_SEED_ACCOUNT_PASSWORD"),
                             "Jev is running locally.");
}

std::string JevDomoApp::displayName() {
    std::string name = trimWhitespaceAndNewlines(setup().session().jevName);
    return name.empty() ? "Jev" : name;
}

std::optional<std::string> JevDomoApp::sessionCookieHeader() const {
    std::lock_guard<std::mutex> lock(sessionCookieLock_);
    return sessionCookieHeader_;
}

void JevDomoApp::setSessionCookieHeader(std::optional<std::string> header) {
    std::lock_guard<std::mutex> lock(sessionCookieLock_);
    sessionCookieHeader_ = std::move(header);
}

}  // namespace jev

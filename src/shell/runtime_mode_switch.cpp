/*
 * Switches the runtime's mode by editing the deploy folder's .env and then starting the runtime.
 * The text work is pure: lineKey tells which key a line sets, and rewrittenEnv builds the whole
 * new text from that. rewriteEnvLines adds the disk around it, and switchRuntimeMode passes both
 * keys in one call, so a single replacement of the file carries them. The start comes after the
 * write, since a failed write must end in the alert alone.
 */
#include "shell/runtime_mode_switch.h"

#include <sys/stat.h>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/alerts.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

// The key a line sets, if any.
std::optional<std::string> lineKey(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') return std::nullopt;
    // Leading "=" signs are skipped before the separator is sought, so "=A =1" gives the key "A";
    // a line of nothing but "=" gives none.
    const std::size_t start = line.find_first_not_of('=', first);
    if (start == std::string::npos) return std::nullopt;
    const std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) return std::nullopt;
    std::string key = line.substr(start, eq - start);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return key;
}

}  // namespace

std::string rewrittenEnv(const std::string& text, const EnvValues& values) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // A last line without a newline still counts as a line and gains one on output: "A=1\nB=2"
        // with A set to 9 becomes "A=9\nB=2\n".
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    std::vector<bool> written(values.size(), false);
    std::string out;
    for (const auto& line : lines) {
        const auto key = lineKey(line);
        // values.size() stands for "no key of ours", so such a line is copied through.
        std::size_t which = values.size();
        for (std::size_t i = 0; key && i < values.size(); ++i)
            if (values[i].first == *key) which = i;
        if (which == values.size()) {
            out += line + "\n";
        } else if (!written[which]) {
            out += values[which].first + "=" + values[which].second + "\n";
            written[which] = true;
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!written[i]) out += values[i].first + "=" + values[i].second + "\n";
    return out;
}

std::optional<std::string> rewriteEnvLines(const fs::path& env, const EnvValues& values) {
    std::string error;
    bool missing = false;
    auto text = readFile(env, &error, &missing);
    // A file that does not exist is no failure: the rewrite then starts from an empty text and
    // creates it.
    if (!text && !missing) return error.empty() ? std::string("The file could not be read.") : error;
    // .env holds the runtime's secrets: a new one is private, an existing one keeps the mode it has.
    unsigned mode = 0600;
    struct stat st {};
    // The mask drops the file-type bits and keeps the permissions; if stat fails, the private 0600
    // stands.
    if (text && ::stat(env.c_str(), &st) == 0) mode = st.st_mode & 07777;
    if (!writeFileAtomic(env, rewrittenEnv(text.value_or(""), values), mode, &error))
        return error.empty() ? std::string("The file could not be written.") : error;
    return std::nullopt;
}

void switchRuntimeMode(JevDomoApp& app, const RuntimeModeSwitch& to) {
    if (!app.supportFiles().deployDir()) return;
    const auto failure = rewriteEnvLines(*app.supportFiles().deployDir() / ".env", {{"JEV_DOMO_RUNTIME", to.mode},
                                                                  {"JEV_MIGRATE_FROM_DOCKER", to.migrateFlag}});
    if (failure) {
        logLine(std::string("[nav] runtime mode switch to ") + to.mode + " failed: " + *failure);
        AlertSpec alert;
        alert.title = to.failureTitle;
        alert.text = app.displayName() + to.failureSentence + *failure;
        alert.style = AlertStyle::warning;
        app.platform().alerts->show(alert, [](const AlertAnswer&) {});
        return;
    }
    app.shell().setStatus(to.status);
    app.setup().startJev();
}

}  // namespace jev

// Starting at login through an XDG autostart entry. The desktop's start-up settings switch an entry off by
// writing Hidden=true or X-GNOME-Autostart-enabled=false into it (or deleting it): those read as not registered,
// so the application can tell that the operator took it away.
#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/log.h"
#include "platform/login_item.h"
#include "platform/real/system_bus.h"

namespace jev {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> envNotBlank(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s = v;
    if (s.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
    return s;
}

// $XDG_CONFIG_HOME when set to an absolute path, else ~/.config (HOME, else the password database).
fs::path configHome() {
    if (auto xdg = envNotBlank("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return *xdg;
    if (auto home = envNotBlank("HOME")) return fs::path(*home) / ".config";
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir) / ".config";
    return fs::path("/");
}

// One argument of an Exec line, quoted as the desktop-entry rules ask: inside double quotes a double quote,
// backquote, dollar sign and backslash take a backslash; a percent sign is doubled so that it is no field code.
// (The key-file layer escapes the backslashes once more when the value is written.)
std::string quoteExecArgument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

class AutostartLoginItem final : public LoginItem {
public:
    AutostartLoginItem(std::string bundleIdentifier, fs::path executable)
        : bundleIdentifier_(std::move(bundleIdentifier)), executable_(std::move(executable)) {}

    LoginItemState status() const override {
        const fs::path file = entryPath();
        std::error_code ec;
        if (!fs::exists(file, ec)) return {LoginItemStatus::notRegistered, 0};
        GKeyFile* keys = g_key_file_new();
        GError* error = nullptr;
        const bool loaded = g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error);
        bool enabled = false;
        if (!loaded) {
            // The session would skip an entry it cannot read, so nothing starts at login.
            logLine("[platform] the autostart entry cannot be read: " + systembus::takeError(error));
        } else {
            enabled = !boolKey(keys, "Hidden", false) && boolKey(keys, "X-GNOME-Autostart-enabled", true);
        }
        g_key_file_free(keys);
        return {enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered, 0};
    }

    std::optional<std::string> registerItem() override {
        if (executable_.empty() || !executable_.is_absolute())
            return std::string("the application's own path is not known, so it cannot be started at login");
        const fs::path file = entryPath();
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec) return "could not create " + file.parent_path().string() + ": " + ec.message();

        GKeyFile* keys = g_key_file_new();
        const char* group = G_KEY_FILE_DESKTOP_GROUP;
        g_key_file_set_string(keys, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
        g_key_file_set_string(keys, group, G_KEY_FILE_DESKTOP_KEY_NAME, "Jev Domo");
        g_key_file_set_string(keys, group, G_KEY_FILE_DESKTOP_KEY_EXEC, quoteExecArgument(executable_.string()).c_str());
        g_key_file_set_boolean(keys, group, "X-GNOME-Autostart-enabled", TRUE);
        g_key_file_set_integer(keys, group, "X-GNOME-Autostart-Delay", 2);
        gsize length = 0;
        gchar* text = g_key_file_to_data(keys, &length, nullptr);
        g_key_file_free(keys);
        GError* error = nullptr;
        // Written whole through a temporary file and a rename.
        const bool written = g_file_set_contents(file.c_str(), text, static_cast<gssize>(length), &error);
        g_free(text);
        if (!written) return systembus::takeError(error);
        return std::nullopt;
    }

    std::optional<std::string> unregisterItem() override {
        std::error_code ec;
        fs::remove(entryPath(), ec);
        if (ec) return "could not remove " + entryPath().string() + ": " + ec.message();
        return std::nullopt;
    }

    // Linux has no common settings pane for start-up programs: the folder of the entries is what there is.
    void openSettings() override {
        const fs::path folder = entryPath().parent_path();
        std::error_code ec;
        fs::create_directories(folder, ec);
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
        if (uri && g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
            g_free(uri);
            return;
        }
        g_free(uri);
        logLine("[platform] could not open the autostart folder " + folder.string() + ": " +
                systembus::takeError(error));
    }

private:
    fs::path entryPath() const { return configHome() / "autostart" / (bundleIdentifier_ + ".desktop"); }

    static bool boolKey(GKeyFile* keys, const char* key, bool fallback) {
        GError* error = nullptr;
        const gboolean value = g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, key, &error);
        if (error) {
            g_error_free(error);
            return fallback;
        }
        return value;
    }

    std::string bundleIdentifier_;
    fs::path executable_;
};

}  // namespace

std::unique_ptr<LoginItem> makeAutostartLoginItem(std::string bundleIdentifier, std::filesystem::path executable) {
    return std::make_unique<AutostartLoginItem>(std::move(bundleIdentifier), std::move(executable));
}

}  // namespace jev

#pragma once
// The application's files: the support folder and the operator's home, the staged runtime's deploy folder with
// its .env, the bundled version, and the state file's place and private writing. It also keeps what the state
// file says of this installation: the saved runtime token and whether set-up finished.
//
// The deploy folder, the token and the set-up flag change on the main thread only. envValue may be called from
// any thread (the API client asks it for the port on every request).
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace jev {

// What a file is at one moment, as far as its content goes: the same identity means the same bytes, short of
// a rewrite in place within one nanosecond that keeps the size.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};
// None when the path names nothing (or cannot be examined).
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// The keys and values of a .env text (the first of a repeated key counts; quotes around a value are dropped).
// Text that is not UTF-8 gives nothing.
std::unordered_map<std::string, std::string> parseEnvText(const std::string& text);

class SupportFiles {
public:
    SupportFiles() = default;
    SupportFiles(const SupportFiles&) = delete;
    SupportFiles& operator=(const SupportFiles&) = delete;

    std::filesystem::path applicationSupportURL() const;
    std::filesystem::path operatorHomeURL() const;

    // The staged runtime's deploy folder (<support>/runtime/deploy/domo once prepared); none before.
    std::optional<std::filesystem::path> deployDir() const;
    void setDeployDir(std::optional<std::filesystem::path> dir);

    // A value of the deploy folder's .env, none when the folder, the file or the key is missing. The file is
    // read again whenever its identity (device, inode, size, modification time) changes, so an edit is seen by
    // the next call; an unchanged file is not read again.
    std::optional<std::string> envValue(const std::string& key) const;
    // "native" unless the .env's JEV_DOMO_RUNTIME says otherwise ("docker").
    std::string domoRuntimeMode() const;
    // The bundled runtime template's VERSION, else the build's version, else "0.0.0".
    std::string bundledAppVersion() const;

    // <deploy>/.jev-domo-state.json; none without a deploy folder.
    std::optional<std::filesystem::path> stateFileURL() const;
    // Writes the state object to `to` (pretty JSON), its folder 0700 and the file 0600; false (with a log line)
    // when it could not be written or its mode reads back as anything but 0600.
    bool writeStateFilePrivately(const nlohmann::json& object, const std::filesystem::path& to) const;

    // The runtime token the state file holds (kept here once read at launch or saved by set-up).
    const std::optional<std::string>& mcpToken() const { return mcpToken_; }
    void setMcpToken(std::optional<std::string> token) { mcpToken_ = std::move(token); }
    // A token is saved and not empty.
    bool tokenSaved() const { return mcpToken_ && !mcpToken_->empty(); }
    // Whether set-up finished (the state file's onboarding_complete; true unless it says otherwise).
    bool onboardingComplete() const { return onboardingComplete_; }
    void setOnboardingComplete(bool complete) { onboardingComplete_ = complete; }

    // Test seam: reads a file's mode back after the state file was written (the real one uses stat).
    void setModeReaderForTesting(std::function<std::optional<unsigned>(const std::filesystem::path&)> reader) {
        readModeForTesting_ = std::move(reader);
    }

private:
    struct EnvCache {
        std::filesystem::path file;
        FileIdentity identity;
        std::unordered_map<std::string, std::string> values;
    };

    mutable std::mutex lock_;  // the deploy folder and the .env cache
    std::optional<std::filesystem::path> deployDir_;
    mutable std::optional<EnvCache> envCache_;
    std::optional<std::string> mcpToken_;
    bool onboardingComplete_ = true;
    std::function<std::optional<unsigned>(const std::filesystem::path&)> readModeForTesting_;
};

}  // namespace jev

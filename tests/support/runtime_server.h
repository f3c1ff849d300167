#pragma once
// The real runtime server (jev-runtime) for tests: a fresh support-like folder per instance
// (<root>/runtime/deploy/domo/.env, <root>/native/data), free loopback ports, the test switch on by default
// (with a secret of its own, which control(), requests() and testHeaders() present), and small blocking HTTP
// helpers. The server is stopped (SIGTERM, then SIGKILL) when the object goes.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::test {

class TempDir;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    int status = 0;     // 0: no HTTP answer (see error)
    std::string error;  // why there was no answer
    std::string body;
    HeaderList headers;

    // First value of a header (case-insensitive name), empty when absent.
    std::string header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
    // The body parsed; a discarded value when it is not JSON.
    nlohmann::json json() const;
    // "jev_session=<value>" from the first Set-Cookie that carries it, empty when none.
    std::string sessionCookie() const;
};

class RuntimeServer {
public:
    struct Options {
        // JEV_RUNTIME_TEST_CONTROL=1 and JEV_RUNTIME_TEST_CONTROL_SECRET=testControlSecret() in the server's
        // environment.
        bool testControl = true;
        // In place of testControlSecret() ("": no secret at all, which leaves the switch off).
        std::optional<std::string> testSecret;
        bool start = true;        // start in the constructor
        std::string adminEmail = "admin@jev.test";
        std::string adminPassword = "correct horse battery staple";
        bool writeAdmin = true;  // put the account into the .env
        std::string uiToken = "ui-token-for-tests_0123456789";
        std::optional<std::string> version;  // written to <root>/runtime/VERSION
        std::optional<int> apiPort, mcpPort;  // fixed ports instead of free ones
        HeaderList extraEnvLines;             // more KEY=value lines for the .env
        std::vector<std::string> extraArgs;   // more command-line arguments
    };

    RuntimeServer();
    explicit RuntimeServer(Options options);
    ~RuntimeServer();
    RuntimeServer(const RuntimeServer&) = delete;
    RuntimeServer& operator=(const RuntimeServer&) = delete;

    // Starts the server and waits until /health answers; throws std::runtime_error (with the server's log)
    // when it does not come up. A restart keeps the folder, the data and the ports.
    void start();
    // Like start, but answers false (and keeps the exit status) when the server ends before listening.
    bool tryStart();
    void stop();
    void restart();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Exit status of the last process that ended (-1 when killed by a signal).
    int lastExitStatus() const { return lastExit_; }

    int apiPort() const { return apiPort_; }
    int mcpPort() const { return mcpPort_; }
    std::filesystem::path rootDir() const;
    std::filesystem::path deployDir() const;
    std::filesystem::path envFile() const;
    std::filesystem::path dataDir() const;
    std::filesystem::path logFile() const;
    // Everything the server wrote to stderr so far.
    std::string logText() const;
    const std::string& adminEmail() const { return options_.adminEmail; }
    const std::string& adminPassword() const { return options_.adminPassword; }
    const std::string& uiToken() const { return options_.uiToken; }

    static std::filesystem::path binaryPath();

    // One request on a fresh connection to the API port (or the MCP port). No headers besides `headers` and the
    // client's own (Host, Accept, User-Agent, Content-Length).
    HttpReply request(const std::string& method, const std::string& path, const std::string& body = "",
                      const HeaderList& headers = {}, double timeoutSeconds = 30) const;
    HttpReply mcpRequest(const std::string& method, const std::string& path, const std::string& body = "",
                         const HeaderList& headers = {}) const;
    // Sends the bytes as they are and reads the answer until the server closes or `timeoutSeconds` pass.
    HttpReply rawRequest(const std::string& bytes, double timeoutSeconds = 10) const;

    // The header that opens the test-control paths of this server.
    HeaderList testHeaders() const;
    // The secret that opens the test-control paths (the same for every server of this test process), and the
    // environment that switches them on for a server that a script starts.
    static const std::string& testControlSecret();
    static std::vector<std::pair<std::string, std::string>> testControlEnvironment();

    // POST /__test__/control; throws unless it answers 200.
    nlohmann::json control(const nlohmann::json& control) const;
    // GET /__test__/requests: the "requests" list.
    nlohmann::json requests() const;
    // Signs in with the administrator account; answers the "jev_session=<value>" pair (throws when none).
    std::string login() const;
    // Mints the application's key with a session; answers the raw key (throws when none).
    std::string issueOwnerKey(const std::string& cookie) const;
    // The operator kept this runtime's recovery key already (made and saved): nothing is owed, so no recovery-key
    // page holds the set-up steps that ask.
    void keepRecoveryKey() const;
    // A key of one tool (say "claude-code"), as the connect asks for it.
    std::string issueToolKey(const std::string& cookie, const std::string& surface) const;

private:
    void writeEnv() const;

    Options options_;
    std::unique_ptr<TempDir> root_;
    pid_t pid_ = -1;
    int lastExit_ = 0;
    int apiPort_ = 0;
    int mcpPort_ = 0;
};

}  // namespace jev::test

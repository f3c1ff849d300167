#pragma once
// Pieces of the local API client that the sign-in and its tests use besides JevDomoApp::requestJSON.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace jev {

class JevDomoApp;

// The two paths that mint a session: requests to them never carry the session cookie, and their answers are
// where the cookie is taken from.
inline constexpr std::array<std::string_view, 2> sessionMintPaths = {"/auth/login", "/auth/session-from-key"};
bool isSessionMintPath(std::string_view path);

// The one-shot recovery of a request: start the runtime and retry (an unreachable runtime during set-up), or
// sign in again and retry (401, 403). Made for each request; the retry is sent with `retried` set, so its own
// recovery is never eligible.
class SetupRecovery {
public:
    SetupRecovery(JevDomoApp& app, std::string path, bool eligible, bool mayStart, std::function<void()> retry)
        : app(app), path(std::move(path)), eligible(eligible), mayStart(mayStart), retry(std::move(retry)) {}

    JevDomoApp& app;
    const std::string path;
    const bool eligible;
    const bool mayStart;
    const std::function<void()> retry;

    // Offered a failed answer (`status` none: no HTTP answer). True when it took over: the retry will complete
    // the request.
    bool take(std::optional<int> status);
};

}  // namespace jev

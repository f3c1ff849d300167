#pragma once
// Small questions to the running stack that several parts of the application share: its version and health
// object straight from /health, and whether the memory engine is busy extracting, linking or dreaming.
// Every completion runs off the main thread (on a network thread); callers move to the main thread themselves.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev {

class RuntimeCore;
class HttpEngine;
using Json = nlohmann::json;

// The running stack's version when it differs from this build's (the stack probes; a test may count the asks).
class StackSkewSource {
public:
    virtual ~StackSkewSource() = default;
    // The running stack's version only when it differs from this build's, else none.
    virtual void checkStackSkew(std::function<void(std::optional<std::string>)> completion) = 0;
};

class StackProbes final : public StackSkewSource {
public:
    explicit StackProbes(RuntimeCore& core);
    ~StackProbes();
    StackProbes(const StackProbes&) = delete;
    StackProbes& operator=(const StackProbes&) = delete;

    // GET <health URL>, 5 s, no cookie: the answer's "app_version" when it is a non-empty text, else none (no
    // answer, an error, another shape). Status codes are not examined.
    void stackVersion(std::function<void(std::optional<std::string>)> completion);
    // The same request: the whole health object when its "app_version" is a non-empty text, else none.
    void stackHealthSnapshot(std::function<void(std::optional<Json>)> completion);
    void checkStackSkew(std::function<void(std::optional<std::string>)> completion) override;
    // True while the memory engine extracts or links ("/ingest/extraction-status") or dreams ("/jev/state");
    // false when the runtime is down or nothing answers.
    void memoryWorkActive(std::function<void(bool)> completion);

private:
    void fetchHealth(std::function<void(std::optional<Json>)> completion);

    RuntimeCore& core_;
    // Requests without the session cookie, on a client of their own; pending ones are dropped with it.
    std::shared_ptr<HttpEngine> session_;
};

}  // namespace jev

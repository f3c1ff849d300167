#pragma once
// A request to the runtime whose answer is handled on the main thread (first light's requests, 20 s each).
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/result.h"
#include "platform/main_loop.h"

namespace jev {

inline void requestOnMain(ApiClient& api, const std::string& path, const std::string& method, const nlohmann::json& body,
                          std::function<void(const Result<nlohmann::json>&)> handle) {
    constexpr double kTimeout = 20;
    api.requestJSON(path, method, body, std::nullopt, kTimeout, false,
                    [handle = std::move(handle)](Result<nlohmann::json> reply) mutable {
                        onMain([handle, reply = std::move(reply)]() mutable { handle(reply); });
                    });
}

}  // namespace jev

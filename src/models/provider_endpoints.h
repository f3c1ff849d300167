#pragma once
// Where the model providers live and the small requests they are sent: the provider table's addresses (each a
// setting), the Bearer endpoints of the OpenAI-compatible providers, and the one-question probe of every hosted
// provider with the test whether its reply carries an answer. Pure functions of their arguments.
#include <optional>
#include <string>

#include "app/http_engine.h"

namespace jev {

// The public API address of each hosted provider: scheme, host and port, no path (the provider's fixed path is
// appended). Each is a setting: JEV_DOMO_<PROVIDER>_API_URL when set and not blank, else the provider's published
// https host (tests point them at loopback).
struct ProviderAddresses {
    std::string anthropic = "https://api.anthropic.com";
    std::string google = "https://generativelanguage.googleapis.com";
    std::string openai = "https://api.openai.com";
    std::string openrouter = "https://openrouter.ai";
    std::string opencode = "https://opencode.ai";

    // The OpenAI-style bases with their fixed paths.
    std::string openaiBase() const;      // + "/v1"
    std::string openrouterBase() const;  // + "/api/v1"
    std::string opencodeBase() const;    // + "/zen/v1"

    bool operator==(const ProviderAddresses&) const = default;
};

// The addresses as the environment sets them.
ProviderAddresses providerAddressesFromEnvironment();

// The parts of an http or https URL; none when the text forms no such URL.
struct UrlParts {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // as written, IPv6 in brackets
    long port = 0;       // the default port of the scheme when none is written
};
std::optional<UrlParts> parseHttpURL(const std::string& url);

// The host of a URL as the Local only test takes it: "" when the text forms no URL or has no host.
std::string urlHost(const std::string& url);

// A key may travel to this URL: https, or http to a local host (JevLocalOnly::isLocal). A key never crosses
// the network in the clear.
bool keyMayTravelTo(const std::string& url);

namespace BearerModelEndpoints {
// GET base + "/models" ("/key" for openrouter's key check) with "Authorization: Bearer " + key as passed, for
// "openai", "opencode" and "openrouter" (exact ids); 60-second timeout. None for any other provider, when the
// URL forms none, or when the key may not travel to it.
std::optional<HttpRequest> request(const ProviderAddresses& addresses, const std::string& provider,
                                   const std::string& key, bool forKeyCheck);
}  // namespace BearerModelEndpoints

namespace ProviderKeyCheck {
inline constexpr double kTimeoutSeconds = 12;
// The request that tells whether a provider takes a key (exact ids): anthropic GET "/v1/models?limit=1" with
// "x-api-key" and "anthropic-version: 2023-06-01"; openai, opencode and openrouter their Bearer key-check
// endpoint; google GET "/v1beta/models?pageSize=1" with "x-goog-api-key". 12-second timeout. None for any other
// provider (the hosted model included), when the URL forms none, or when the key may not travel to it.
std::optional<HttpRequest> request(const ProviderAddresses& addresses, const std::string& provider,
                                   const std::string& key);
}  // namespace ProviderKeyCheck

namespace HostedModelProbe {

inline constexpr const char* kQuestion = "Reply with the single word: ready";
inline constexpr int kMaxOutputTokens = 1500;
inline constexpr double kTimeoutSeconds = 180;

// The one-question POST of a hosted provider ("jev", "anthropic", "google", "openai", "opencode", "openrouter",
// exact ids). None when the provider is another, the key or the model is empty, the URL forms none (the "jev"
// base must be http or https; a Google model name may not hold "/" once "models/" is dropped), or the key may not
// travel to the URL (keyMayTravelTo).
std::optional<HttpRequest> request(const ProviderAddresses& addresses, const std::string& provider,
                                   const std::string& key, const std::string& model, const std::string& baseURL);

// Whether a reply carries an answer: a 2xx JSON object without an "error" member holding a non-blank text in the
// Anthropic, OpenAI or Gemini shape (Gemini's thoughts skipped).
bool hasAnswer(const std::optional<std::string>& body, long status);

}  // namespace HostedModelProbe

}  // namespace jev

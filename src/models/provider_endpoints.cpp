/*
 * Turns a provider id, a key and the configured addresses into ready-to-send HTTP requests, and
 * judges the reply to the probe question. Each builder picks a URL and that provider's key header,
 * then puts the URL through parseHttpURL and keyMayTravelTo; when it cannot finish it returns
 * nothing, so a caller holding a request knows that its URL passed both tests. The judging works
 * on the status and body alone and is not told which provider replied. No state is kept between
 * calls.
 */
#include "models/provider_endpoints.h"


#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/local_only.h"
#include "app/text.h"
#include "app/url_text.h"
#include "platform/curl_calls.h"

namespace jev {

std::string ProviderAddresses::openaiBase() const { return openai + "/v1"; }
std::string ProviderAddresses::openrouterBase() const { return openrouter + "/api/v1"; }
std::string ProviderAddresses::opencodeBase() const { return opencode + "/zen/v1"; }

namespace {

void fromEnvironment(std::string& field, const char* name) {
    const char* value = std::getenv(name);
    if (!value || isBlank(value)) return;
    std::string text = trimWhitespaceAndNewlines(value);
    while (!text.empty() && text.back() == '/') text.pop_back();
    field = text;
}

// Copies one URL part out of libcurl's own buffer, which must be released with libcurl's free. A
// part the URL lacks reads as "", so callers test for empty.
std::string part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (libcurl().url_get(handle, which, &out, flags) != CURLUE_OK || !out) return "";
    std::string text(out);
    libcurl().free(out);
    return text;
}

}  // namespace

ProviderAddresses providerAddressesFromEnvironment() {
    ProviderAddresses a;
    fromEnvironment(a.anthropic, "JEV_DOMO_ANTHROPIC_API_URL");
    fromEnvironment(a.google, "JEV_DOMO_GOOGLE_API_URL");
    fromEnvironment(a.openai, "JEV_DOMO_OPENAI_API_URL");
    fromEnvironment(a.openrouter, "JEV_DOMO_OPENROUTER_API_URL");
    fromEnvironment(a.opencode, "JEV_DOMO_OPENCODE_API_URL");
    return a;
}

std::optional<UrlParts> parseHttpURL(const std::string& url) {
    // Without libcurl no address is read as one (and so none is trusted with a key).
    if (!libcurl().usable()) return std::nullopt;
    // The smart pointer releases the handle on every return below.
    std::unique_ptr<CURLU, decltype(&::curl_url_cleanup)> handle(libcurl().url(), libcurl().url_cleanup);
    // With flags 0 libcurl does not guess a scheme, so "example.com/v1" is refused instead of
    // being read as http.
    if (!handle || libcurl().url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts p;
    p.scheme = toLowerAscii(part(handle.get(), CURLUPART_SCHEME));
    if (p.scheme != "http" && p.scheme != "https") return std::nullopt;
    p.host = part(handle.get(), CURLUPART_HOST);
    if (p.host.empty()) return std::nullopt;
    const std::string port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    p.port = std::strtol(port.c_str(), nullptr, 10);
    return p;
}

std::string urlHost(const std::string& url) {
    const auto parts = parseHttpURL(url);
    return parts ? parts->host : std::string();
}

bool keyMayTravelTo(const std::string& url) {
    const auto parts = parseHttpURL(url);
    if (!parts) return false;
    return parts->scheme == "https" || JevLocalOnly::isLocal(parts->host);
}

namespace BearerModelEndpoints {

std::optional<HttpRequest> request(const ProviderAddresses& addresses, const std::string& provider,
                                   const std::string& key, bool forKeyCheck) {
    std::string base;
    if (provider == "openai") base = addresses.openaiBase();
    else if (provider == "opencode") base = addresses.opencodeBase();
    else if (provider == "openrouter") base = addresses.openrouterBase();
    else return std::nullopt;
    HttpRequest r;
    // The key check differs for openrouter alone: it asks ".../api/v1/key", while openai and
    // opencode ask "/models" whether or not a key is being checked.
    r.url = base + (forKeyCheck && provider == "openrouter" ? "/key" : "/models");
    if (!parseHttpURL(r.url) || !keyMayTravelTo(r.url)) return std::nullopt;
    r.method = "GET";
    r.timeoutSeconds = 60;
    r.headers.push_back("Authorization: Bearer " + key);
    return r;
}

}  // namespace BearerModelEndpoints

namespace ProviderKeyCheck {

std::optional<HttpRequest> request(const ProviderAddresses& addresses, const std::string& provider,
                                   const std::string& key) {
    std::optional<HttpRequest> r;
    if (provider == "anthropic") {
        r.emplace();
        r->url = addresses.anthropic + "/v1/models?limit=1";
        r->headers = {"x-api-key: " + key, "anthropic-version: 2023-06-01"};
    } else if (provider == "google") {
        r.emplace();
        r->url = addresses.google + "/v1beta/models?pageSize=1";
        r->headers = {"x-goog-api-key: " + key};
    } else {
        // The Bearer builder returns nothing for an unknown provider, which the test below passes
        // on. Its 60-second timeout is replaced by this check's shorter one.
        r = BearerModelEndpoints::request(addresses, provider, key, true);
    }
    if (!r || !parseHttpURL(r->url) || !keyMayTravelTo(r->url)) return std::nullopt;
    r->method = "GET";
    r->timeoutSeconds = kTimeoutSeconds;
    return r;
}

}  // namespace ProviderKeyCheck

namespace HostedModelProbe {

namespace {

// The nested braces matter: they build an array holding one object,
// [{"role":"user","content":"..."}], and not an array of pairs.
nlohmann::json chatMessages() {
    return nlohmann::json::array({{{"role", "user"}, {"content", kQuestion}}});
}

}  // namespace

// Each branch sets the URL, the key header and the body in the provider's own shape; the URL tests
// and the serialising are shared at the end. baseURL is read for "jev" alone, the others take
// their base from the addresses.
std::optional<HttpRequest> request(const ProviderAddresses& addresses, const std::string& provider,
                                   const std::string& key, const std::string& model, const std::string& baseURL) {
    if (key.empty() || model.empty()) return std::nullopt;
    HttpRequest r;
    r.method = "POST";
    r.timeoutSeconds = kTimeoutSeconds;
    r.headers.push_back("Content-Type: application/json");
    nlohmann::json body;
    if (provider == "jev") {
        std::string base = trimWhitespaceAndNewlines(baseURL);
        // This prefix test is case-sensitive and runs before anything is appended, so a base
        // without a scheme ends here.
        if (base.rfind("https://", 0) != 0 && base.rfind("http://", 0) != 0) return std::nullopt;
        if (!base.empty() && base.back() == '/') base.pop_back();
        r.url = base + "/chat/completions";
        r.headers.push_back("Authorization: Bearer " + key);
        body = {{"model", model}, {"messages", chatMessages()}, {"max_tokens", kMaxOutputTokens}};
    } else if (provider == "anthropic") {
        r.url = addresses.anthropic + "/v1/messages";
        r.headers.push_back("x-api-key: " + key);
        r.headers.push_back("anthropic-version: 2023-06-01");
        body = {{"model", model}, {"max_tokens", kMaxOutputTokens}, {"messages", chatMessages()}};
    } else if (provider == "google") {
        std::string name = model;
        // The name may come with its "models/" prefix, seven characters, which the URL below adds
        // again: "models/abc" and "abc" both give "/v1beta/models/abc:generateContent". A slash
        // still left would add a path segment and reach another endpoint, so it is refused.
        if (name.rfind("models/", 0) == 0) name = name.substr(7);
        if (name.find('/') != std::string::npos) return std::nullopt;
        // RFC 3986 path characters stay; everything else is escaped.
        const std::string path = percentEncodeKeeping(name, "-._~!$&'()*+,;=:@/");
        r.url = addresses.google + "/v1beta/models/" + path + ":generateContent";
        r.headers.push_back("x-goog-api-key: " + key);
        body = {{"contents", nlohmann::json::array({{{"parts", nlohmann::json::array({{{"text", kQuestion}}})}}})},
                {"generationConfig", {{"maxOutputTokens", kMaxOutputTokens}}}};
    } else if (provider == "openai" || provider == "openrouter" || provider == "opencode") {
        const std::string base = provider == "openai"       ? addresses.openaiBase()
                                 : provider == "openrouter" ? addresses.openrouterBase()
                                                            : addresses.opencodeBase();
        r.url = base + "/chat/completions";
        r.headers.push_back("Authorization: Bearer " + key);
        body = {{"model", model}, {"messages", chatMessages()}};
        // The same output limit goes under a different member name for openai than for the other
        // two.
        body[provider == "openai" ? "max_completion_tokens" : "max_tokens"] = kMaxOutputTokens;
    } else {
        return std::nullopt;
    }
    // Must stay after all the branches: it covers the "jev" base and the configured addresses
    // alike, and keeps a request already carrying the key from being returned for a plain http URL
    // on a host that is not local.
    if (!parseHttpURL(r.url) || !keyMayTravelTo(r.url)) return std::nullopt;
    try {
        r.body = body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a model id that is no valid UTF-8 cannot be sent
    }
    return r;
}

namespace {

// An array made only of objects; anything else gives nothing.
const nlohmann::json* objectArray(const nlohmann::json& object, const char* member) {
    // The pointer returned points into the caller's JSON, so that document must outlive it. An
    // empty array is returned as such, and the caller's loop then runs zero times.
    const auto it = object.find(member);
    if (it == object.end() || !it->is_array()) return nullptr;
    for (const auto& element : *it)
        if (!element.is_object()) return nullptr;
    return &*it;
}

// Anything but a string, null included, counts as absent, so get() below cannot throw on a wrong
// type.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* member) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(member);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// Gathers texts from all three reply shapes and passes if one of them is not blank. The wording is
// not compared with the question: "ready" and "Sure, ready!" both pass, while " " does not.
bool hasAnswer(const std::optional<std::string>& body, long status) {
    if (!body || status < 200 || status > 299) return false;
    // With exceptions switched off, a body that is not JSON yields a discarded value, which the
    // object test below rejects.
    const auto reply = nlohmann::json::parse(*body, nullptr, false);
    // The mere presence of "error" fails the reply, even with a 2xx status or a null value.
    if (!reply.is_object() || reply.contains("error")) return false;
    std::vector<std::string> texts;
    // Blocks of another "type" are passed over, so a reply holding no text block adds nothing
    // here.
    if (const auto* content = objectArray(reply, "content"))
        for (const auto& element : *content)
            if (stringMember(element, "type") == std::optional<std::string>("text"))
                if (auto text = stringMember(element, "text")) texts.push_back(*text);
    // A choice without a message object, or whose content is null, is skipped without failing the
    // others.
    if (const auto* choices = objectArray(reply, "choices"))
        for (const auto& element : *choices) {
            const auto message = element.find("message");
            if (message == element.end() || !message->is_object()) continue;
            if (auto text = stringMember(*message, "content")) texts.push_back(*text);
        }
    if (const auto* candidates = objectArray(reply, "candidates"))
        for (const auto& candidate : *candidates) {
            const auto content = candidate.find("content");
            if (content == candidate.end() || !content->is_object()) continue;
            const auto* parts = objectArray(*content, "parts");
            if (!parts) continue;
            for (const auto& p : *parts) {
                // Only a boolean true marks a part as a thought; a missing or differently typed
                // member leaves the part counted as answer text.
                const auto thought = p.find("thought");
                if (thought != p.end() && thought->is_boolean() && thought->get<bool>()) continue;
                if (auto text = stringMember(p, "text")) texts.push_back(*text);
            }
        }
    // One non-blank text is enough: {"", "ready"} passes, while an empty list fails.
    for (const auto& text : texts)
        if (!isBlank(text)) return true;
    return false;
}

}  // namespace HostedModelProbe

}  // namespace jev

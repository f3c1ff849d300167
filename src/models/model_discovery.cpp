/*
 * Forms the request for a provider's model list, reads the reply into ids and a status sentence,
 * and picks a default from them. The calls follow on from one another: missingCredential can end
 * the discovery early, listRequest builds the request, readListReply judges the reply through
 * parseDiscoveredModels, and suggestOnboardingDefault chooses. For Ollama, capabilitiesOf reads
 * one model's reply and capabilitySets gathers them into the thinking set that the choice uses in
 * place of guessing from names. Failures come back as an empty optional or as a sentence for the
 * page.
 */
#include "models/model_discovery.h"

#include <algorithm>
#include <cstdlib>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/platform_words.h"
#include "app/text.h"

namespace jev {

namespace JobModels {

// The pattern is compiled once and must stay in lower case, since it is matched against the
// lowered id. Short names need a character other than a letter or digit, or an end of the id, on
// both sides: "tts-1" matches, while "tts" inside a longer word does not. Longer names such as
// "embed" match anywhere.
bool notAJobModel(const std::string& id) {
    static const std::regex pattern(
        "embed|minilm|mpnet|rerank|(^|[^a-z0-9])(bge|e5|gte)([^a-z0-9]|$)|whisper|(^|[^a-z0-9])tts([^a-z0-9]|$)|"
        "transcribe|moderation|realtime|(^|[^a-z0-9])audio|dall-e|gpt-image|search|"
        "(^|[^a-z0-9])(davinci|babbage)([^a-z0-9]|$)");
    return std::regex_search(toLowerUnicode(id), pattern);
}

}  // namespace JobModels

namespace ModelDiscovery {

namespace {

using Json = nlohmann::json;

// These providers may be asked without a key, and their default is chosen by model size.
bool isLocalProvider(const std::string& provider) {
    return provider == "ollama" || provider == "lmstudio" || provider == "custom";
}

std::string withModelsPath(std::string base) { return base + (!base.empty() && base.back() == '/' ? "models" : "/models"); }

// The transport sentence of each provider.
std::string unreachable(const std::string& provider) {
    if (provider == "lmstudio")
        return "Couldn't reach LM Studio. Start its local server (LM Studio > Developer > Start Server) and check the port.";
    if (provider == "ollama") return "Couldn't reach Ollama. Make sure it's running, then check the endpoint.";
    if (provider == "custom") return "Couldn't reach that server. Check it's running and the URL is right.";
    return "Could not reach the provider. You can type a model id.";
}

// The token has to open the id before a colon, or follow a colon and then end the id or meet a
// hyphen. "r1:8b", "name:r1" and "name:r1-8b" match "r1"; "name-r1" does not.
bool containsToken(const std::string& id, const std::string& token) {
    return id.ends_with(":" + token) || id.find(":" + token + "-") != std::string::npos || id.starts_with(token + ":");
}

// A guess from the name, used when no capabilities are known: "qwen3:8b" counts as reasoning,
// "qwen2.5:7b" does not.
bool looksReasoning(const std::string& id) {
    const std::string lower = toLowerUnicode(id);
    for (const char* marker : {"qwen3", "deepseek-r1", "qwq", "marco-o1", "thinking", "reason"})
        if (lower.find(marker) != std::string::npos) return true;
    return containsToken(lower, "r1") || containsToken(lower, "o1");
}

}  // namespace

std::string localOnlySentence() {
    return "Local only is on, so the model list was not loaded from outside " + PlatformWords::kThisComputer +
           ". You can type a model id.";
}

std::string foundSentence(std::size_t count) { return std::to_string(count) + " models found."; }

// An address of blanks counts as missing for "custom". A key is demanded just from the hosted
// providers, so a custom server with an address goes on without one.
std::optional<std::string> missingCredential(const std::string& provider, const std::string& key,
                                             const std::string& baseUrl) {
    if (provider == "custom" && trimSpacesAndTabs(baseUrl).empty()) return std::string(kEnterServer);
    if (!isLocalProvider(provider) && key.empty()) return std::string(kEnterKey);
    return std::nullopt;
}

std::optional<HttpRequest> listRequest(const ProviderAddresses& addresses, const std::string& provider,
                                       const std::string& key, const std::string& baseUrl) {
    HttpRequest r;
    r.method = "GET";
    if (provider == "anthropic") {
        r.url = addresses.anthropic + "/v1/models?limit=100";
        r.headers = {"x-api-key: " + key, "anthropic-version: 2023-06-01"};
    } else if (provider == "openai" || provider == "opencode" || provider == "openrouter") {
        auto bearer = BearerModelEndpoints::request(addresses, provider, key, false);
        if (!bearer) return std::nullopt;
        r = std::move(*bearer);
    } else if (provider == "google") {
        r.url = addresses.google + "/v1beta/models?pageSize=200";
        r.headers = {"x-goog-api-key: " + key};
    } else if (provider == "ollama" || provider == "lmstudio") {
        // An empty address gets the provider's usual port. The two host names become the loopback
        // address, as in the model check, so that list and check reach the same server.
        std::string base = baseUrl;
        if (base.empty()) base = provider == "ollama" ? "http://127.0.0.1:11434/v1" : "http://127.0.0.1:1234/v1";
        replaceAll(base, "host.docker.internal", "127.0.0.1");
        replaceAll(base, "localhost", "127.0.0.1");
        // A local server is asked without a key, even when one is typed.
        r.url = withModelsPath(base);
    } else if (provider == "custom") {
        // The typed address is trimmed but its host name stays as it is; "localhost" is not
        // rewritten in this branch.
        r.url = withModelsPath(trimWhitespaceAndNewlines(baseUrl));
        // The operator's key goes only where it cannot be read on the way.
        if (!key.empty()) {
            if (!keyMayTravelTo(r.url)) return std::nullopt;
            r.headers.push_back("Authorization: Bearer " + key);
        }
    } else {
        return std::nullopt;
    }
    // Every branch that filled in a URL passes through here, so a mistyped address ends as no
    // request.
    if (!parseHttpURL(r.url)) return std::nullopt;
    // A second gate for all branches that put the key in a header. The Ollama and LM Studio
    // requests carry no headers, so a key typed there does not hold them back.
    if (!key.empty() && !r.headers.empty() && !keyMayTravelTo(r.url)) return std::nullopt;
    // Set at the end because the bearer branch replaces the whole request, which would overwrite a
    // timeout set earlier.
    r.timeoutSeconds = kListTimeoutSeconds;
    return r;
}

// Entries of an unexpected shape are skipped and the rest kept; a reply without the list gives an
// empty result, not an error.
std::vector<std::string> parseDiscoveredModels(const std::string& provider, const nlohmann::json& object) {
    std::vector<std::string> ids;
    const bool google = provider == "google";
    const auto list = object.is_object() ? object.find(google ? "models" : "data") : object.end();
    if (object.is_object() && list != object.end() && list->is_array()) {
        for (const Json& element : *list) {
            if (!element.is_object()) continue;
            if (google) {
                const auto methods = element.find("supportedGenerationMethods");
                // Google also lists models that cannot generate text this way. Comparing as JSON
                // values lets an element that is not a string simply fail to match.
                if (methods == element.end() || !methods->is_array() ||
                    std::find(methods->begin(), methods->end(), Json("generateContent")) == methods->end())
                    continue;
                const auto name = element.find("name");
                if (name == element.end() || !name->is_string()) continue;
                const std::string text = name->get<std::string>();
                // Google's names carry a prefix: "models/gemini-2.0-flash" becomes
                // "gemini-2.0-flash". A name without a slash is kept whole.
                const auto slash = text.rfind('/');
                ids.push_back(slash == std::string::npos ? text : text.substr(slash + 1));
            } else {
                const auto id = element.find("id");
                if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
            }
        }
    }
    // UTF-8 byte order is code point order.
    if (google) std::sort(ids.begin(), ids.end(), std::greater<>());
    else if (provider != "anthropic") std::sort(ids.begin(), ids.end());
    // Erasing keeps the order made above. Duplicate ids stay, and if nothing is left readListReply
    // says that no models were returned.
    std::erase_if(ids, [](const std::string& id) { return JobModels::notAJobModel(id); });
    return ids;
}

ListOutcome readListReply(const std::string& provider, const ProviderReply& reply) {
    ListOutcome out;
    // Comes first because a refused request has no provider answer to judge.
    if (reply.refusedLocalOnly) {
        out.status = localOnlySentence();
        return out;
    }
    const HttpResponse& r = reply.response;
    // Without an answer the status counts as 0, so the error branch cannot be taken and the
    // transport sentence is used.
    const long status = r.answered ? r.status : 0;
    if (status >= 400) {
        out.status = "Provider returned " + std::to_string(status) + ". Check your key, or type a model id.";
    } else if (r.answered) {
        // Bad JSON gives a discarded value instead of an exception and ends in the unreadable
        // sentence, as does valid JSON that is not an object.
        const Json object = Json::parse(r.body, nullptr, false);
        if (object.is_object()) {
            out.models = parseDiscoveredModels(provider, object);
            out.status = out.models.empty() ? std::string(kNoneReturned) : foundSentence(out.models.size());
        } else {
            out.status = kUnreadable;
        }
    } else {
        out.status = unreachable(provider);
    }
    // The status alone decides, not the body: a 200 whose list cannot be read still counts as a
    // check of the key. For the other providers this stays false whatever the status.
    out.verifiesKey = r.answered && status >= 200 && status <= 399 &&
                      (provider == "anthropic" || provider == "openai" || provider == "google");
    return out;
}

// Collects digits and dots until a "b" closes them; any other character throws them away. In
// "qwen2.5-coder:7b" the 2.5 is dropped at the hyphen and 7 is returned. The first number that
// closes wins, so "mixtral:8x7b" gives 7.
std::optional<double> modelSize(const std::string& id) {
    const std::string lower = toLowerUnicode(id);
    std::string number;
    bool beforeWasE = false;  // the character before the number text
    for (const char ch : lower) {
        if ((ch >= '0' && ch <= '9') || ch == '.') {
            number.push_back(ch);
            continue;
        }
        if (ch == 'b' && !number.empty()) {
            // A number led by "e", as in "gemma3n:e4b", is not taken as a size, and the search
            // stops for the whole id.
            if (beforeWasE) return std::nullopt;
            char* end = nullptr;
            const double value = std::strtod(number.c_str(), &end);
            // The whole text must be one positive number. "1.2.3" stops at the second dot and is
            // refused, and the scan goes on behind the "b".
            if (end && *end == '\0' && value > 0) return value;
            number.clear();
            beforeWasE = false;
            continue;
        }
        number.clear();
        beforeWasE = ch == 'e';
    }
    return std::nullopt;
}

std::string suggestOnboardingDefault(const std::string& provider, const std::vector<std::string>& models,
                                     const std::set<std::string>& thinking) {
    if (models.empty()) return "";
    std::vector<std::string> preferred;
    if (provider == "anthropic") preferred = {"claude-sonnet-4-6", "sonnet"};
    else if (provider == "google") preferred = {"flash"};
    else if (provider == "openai") preferred = {"gpt-4o", "gpt-4.1", "gpt-5", "gpt-4"};
    else if (provider == "opencode" || provider == "openrouter") preferred = {"sonnet", "flash", "mini"};
    // The preferred names form the outer loop, so their order beats the list's: for OpenAI any id
    // containing "gpt-4o" is taken before one with "gpt-5". Among ids with the same name the first
    // in the list wins.
    for (const std::string& name : preferred)
        for (const std::string& id : models)
            if (id.find(name) != std::string::npos) return id;
    if (!isLocalProvider(provider)) return models.front();

    struct Sized {
        std::string id;
        double size;
        bool reasoning;
    };
    std::vector<Sized> sized;
    // Ids that name no size are left out. A set of thinking models that is not empty replaces the
    // guess altogether: an id absent from it counts as not reasoning, even if its name suggests
    // otherwise.
    for (const std::string& id : models)
        if (auto size = modelSize(id))
            sized.push_back({id, *size, thinking.empty() ? looksReasoning(id) : thinking.count(id) > 0});
    // Models that do not reason come first, then the smaller ones; equal ones keep the list's
    // order.
    std::stable_sort(sized.begin(), sized.end(), [](const Sized& a, const Sized& b) {
        if (a.reasoning != b.reasoning) return !a.reasoning;
        return a.size < b.size;
    });
    // Takes the first in sorted order between 3 and 14, both included. Sizes 1, 8 and 32 give 8. A
    // reasoning model of 4 is taken over a plain one of 32, because the range is tried on all of
    // them before the fallback.
    for (const Sized& s : sized)
        if (s.size >= 3 && s.size <= 14) return s.id;
    // With nothing in range the first sorted one is used: 1 out of 1 and 32. If no id names a
    // size, the list's first id is used.
    return sized.empty() ? models.front() : sized.front().id;
}

std::string capabilityURL(const std::string& baseUrl) {
    std::string base = trimSpacesAndTabs(baseUrl);
    // With no address the list went to Ollama's usual one: the question goes there too.
    if (base.empty()) base = "http://127.0.0.1:11434";
    if (const auto at = base.rfind("/v1"); at != std::string::npos) base.erase(at);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/api/show";
}

Capabilities capabilitySets(const std::map<std::string, std::vector<std::string>>& capabilities) {
    Capabilities out;
    for (const auto& [id, list] : capabilities) {
        const auto has = [&list](const char* c) { return std::find(list.begin(), list.end(), c) != list.end(); };
        if (has("thinking")) out.thinking.insert(id);
        // A model that can both embed and complete is still usable for text and stays out of this
        // set.
        if (has("embedding") && !has("completion")) out.embeddingOnly.insert(id);
    }
    return out;
}

// An empty array gives an empty list, which differs from none: the model answered and named no
// capabilities. One element that is not a string discards the whole answer.
std::optional<std::vector<std::string>> capabilitiesOf(const std::string& body) {
    const Json object = Json::parse(body, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    const auto list = object.find("capabilities");
    if (list == object.end() || !list->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& c : *list) {
        if (!c.is_string()) return std::nullopt;
        out.push_back(c.get<std::string>());
    }
    return out;
}

}  // namespace ModelDiscovery
}  // namespace jev

// The memory tools of the runtime server's MCP endpoint over a grown store: 2,000 imported conversations (200 MB,
// sent as the application's capture sends them) and 50,000 memories kept through `remember`, then searches of
// every kind through `search_memories`, end to end over loopback as an assistant's tool (or our stdio bridge) asks:
// one kept-alive connection, each call a JSON-RPC POST to /mcp with the tool's key; and the same searches through the
// runtime's stdio bridge, as Claude Code runs it. Then the same store as a runtime
// from before the search index left it: the time the index takes to build on start, and /health meanwhile.
//
//   bench_memory_search [--memories N] [--conversations N] [--conversation-kb N] [--queries N] [--store <file>]
//
// --store keeps the grown database in <file>; when <file> is there already, the run starts from it instead of
// growing the store (its texts are made again for the searches, but not sent, and the growing is not measured).
//
// Bounds: search_memories p50 under 10 ms and p99 under 50 ms; remember p50 under 5 ms. Built on request only
// (ninja bench_memory_search); run it from <build>/bin of a Release build for figures worth quoting.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "payload/payload_helpers.h"
#include "support/process_figures.h"
#include "support/runtime_server.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kSearchP50Ms = 10, kSearchP99Ms = 50, kRememberP50Ms = 5;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double at(double q) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    }
    double max() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Made-up words in the shape of a language: a vocabulary of 30,000 words drawn by Zipf's law (a few very common,
// most rare), so that the index holds what text holds: long lists for common words, short ones for the rest.
class Words {
public:
    explicit Words(std::uint64_t seed) : random_(seed) {
        const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "zi", "pa", "qu", "el", "an", "or",
                                   "is", "ub", "ther", "ing", "con", "ver", "stra", "pli", "mon", "dex", "gal", "fen"};
        std::mt19937_64 make(1);
        while (vocabulary_.size() < 30000) {
            std::string word;
            const int n = 2 + static_cast<int>(make() % 3);
            for (int i = 0; i < n; ++i) word += syllables[make() % std::size(syllables)];
            vocabulary_.push_back(word);
        }
        double sum = 0;
        for (std::size_t r = 1; r <= vocabulary_.size(); ++r) cumulative_.push_back(sum += 1.0 / static_cast<double>(r));
    }
    const std::string& word() {
        const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(random_);
        return vocabulary_[std::lower_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin()];
    }
    // The word of rank r (0: the most common).
    const std::string& ranked(std::size_t r) const { return vocabulary_[r]; }
    std::string sentence(int least, int most) {
        const int n = least + static_cast<int>(random_() % static_cast<unsigned>(most - least + 1));
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += word();
        }
        return out + ".";
    }
    std::mt19937_64& random() { return random_; }

private:
    std::mt19937_64 random_;
    std::vector<std::string> vocabulary_;
    std::vector<double> cumulative_;
};

// A tool's connection to /mcp: kept alive, its key as the bearer, the agreed revision after initialize.
class McpConnection {
public:
    McpConnection(int port, std::string key) : client_("127.0.0.1", port), key_(std::move(key)) {
        client_.set_keep_alive(true);
        client_.set_tcp_nodelay(true);
        client_.set_read_timeout(60, 0);
        Json init = call("initialize", {{"protocolVersion", "2025-06-18"},
                                        {"capabilities", Json::object()},
                                        {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
        version_ = init["result"].value("protocolVersion", "");
        post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }
    Json tool(const std::string& name, const Json& arguments) {
        Json answer = call("tools/call", {{"name", name}, {"arguments", arguments}});
        if (!answer.contains("result")) throw std::runtime_error(name + ": " + answer.dump().substr(0, 300));
        return answer["result"];
    }

private:
    Json call(const std::string& method, const Json& params) {
        return Json::parse(post({{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}}), nullptr, false);
    }
    std::string post(const Json& message) {
        httplib::Headers headers = {{"Authorization", "Bearer " + key_}, {"Accept", "application/json, text/event-stream"}};
        if (!version_.empty()) headers.emplace("MCP-Protocol-Version", version_);
        auto res = client_.Post("/mcp", headers, message.dump(), "application/json");
        if (!res) throw std::runtime_error("no answer from /mcp: " + httplib::to_string(res.error()));
        return res->body;
    }

    httplib::Client client_;
    std::string key_, version_;
    int id_ = 0;
};

// The runtime's stdio bridge (jev-runtime --mcp-stdio) as Claude Code runs it: messages on its standard input, one
// answer line each on its standard output.
class StdioBridge {
public:
    StdioBridge(const std::filesystem::path& program, int mcpPort, const std::string& key) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env = {"JEV_MCP_URL=http://127.0.0.1:" + std::to_string(mcpPort) + "/mcp", "JEV_API_KEY=" + key};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program.string(), mode = "--mcp-stdio";
        char* args[] = {path.data(), mode.data(), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, args, envp.data()) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
        ask({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
             {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()}, {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}});
        send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }
    ~StdioBridge() {
        std::fclose(to_);
        std::fclose(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Json ask(const Json& message) {
        send(message);
        char* line = nullptr;
        std::size_t size = 0;
        const ssize_t n = ::getline(&line, &size, from_);
        Json answer = n > 0 ? Json::parse(std::string(line, static_cast<std::size_t>(n)), nullptr, false) : Json();
        std::free(line);
        return answer;
    }

private:
    void send(const Json& message) {
        const std::string line = message.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), to_);
        std::fflush(to_);
    }
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

std::string text(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return "";
}

int argument(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

std::string uuid(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-5eed-4000-8000-%012x", 0xbe7c, i);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace jev::test;
    const int memories = argument(argc, argv, "--memories", 50000);
    const int conversations = argument(argc, argv, "--conversations", 2000);
    const int conversationBytes = argument(argc, argv, "--conversation-kb", 100) * 1000;
    const int queries = argument(argc, argv, "--queries", 3000);
    const std::filesystem::path store = text(argc, argv, "--store");
    const bool reuse = !store.empty() && std::filesystem::is_regular_file(store);

    RuntimeServer::Options options;
    options.testControl = false;
    RuntimeServer server(options);
    if (reuse) {
        server.stop();
        std::filesystem::copy_file(store, runtimeDatabase(server.dataDir()), std::filesystem::copy_options::overwrite_existing);
        server.start();
        std::printf("the store of %s (the texts are made again, not sent)\n", store.c_str());
    }
    const std::string cookie = server.login();
    const auto provisioned = server.request("POST", "/agents/codex/provision", Json{{"surface", "codex"}}.dump(),
                                            jsonHeaders(cookie));
    const std::string key = provisioned.json().value("raw_token", "");
    if (key.empty()) {
        std::fprintf(stderr, "no key: %s\n", provisioned.body.c_str());
        return 1;
    }
    Words words(42);

    // 1. The conversations, each sent whole as the session sweep sends it, a third without a title of their own.
    std::vector<std::string> conversationPhrases;
    {
        httplib::Client api("127.0.0.1", server.apiPort());
        api.set_keep_alive(true);
        api.set_read_timeout(120, 0);
        const char* surfaces[] = {"codex", "claude-code", "cursor"};
        double bytes = 0;
        Figures each;
        const auto start = Clock::now();
        for (int i = 0; i < conversations; ++i) {
            std::string transcript;
            bool user = true;
            while (transcript.size() < static_cast<std::size_t>(conversationBytes)) {
                std::string text;
                for (int s = user ? 2 : 6; s > 0; --s) {
                    if (!text.empty()) text += ' ';
                    text += words.sentence(8, 20);
                }
                transcript += Json{{"role", user ? "user" : "assistant"}, {"content", text}}.dump() + "\n";
                if (i % 20 == 0 && conversationPhrases.size() < static_cast<std::size_t>(i / 20 + 1) && !user) {
                    const auto cut = text.find(' ', text.size() / 2);
                    conversationPhrases.push_back(text.substr(cut + 1, text.find('.', cut) - cut - 1));
                }
                user = !user;
            }
            Json body = {{"surface", surfaces[i % 3]},
                         {"external_id", uuid(i)},
                         {"started_at", "2025-03-01T10:00:00Z"},
                         {"last_message_at", "2025-03-01T11:00:00Z"},
                         {"transcript", transcript}};
            if (i % 3) body["title"] = words.sentence(3, 6);
            if (reuse) continue;
            const auto sent = Clock::now();
            auto res = api.Post("/chat/sessions/import", {{"Cookie", cookie}}, body.dump(), "application/json");
            each.add(ms(Clock::now() - sent));
            if (!res || res->status != 200) {
                std::fprintf(stderr, "import %d: %s\n", i, res ? res->body.c_str() : "no answer");
                return 1;
            }
            bytes += static_cast<double>(transcript.size());
        }
        const double seconds = ms(Clock::now() - start) / 1000;
        if (!reuse)
            std::printf("imported %d conversations, %.1f MB, in %.1f s (%.1f MB/s; each p50 %.1f ms, p99 %.1f ms)\n",
                    conversations, bytes / 1e6, seconds, bytes / 1e6 / seconds, each.at(0.5), each.at(0.99));
    }

    // 2. The memories, each kept through remember by the tool.
    McpConnection codex(server.mcpPort(), key);
    std::vector<std::string> memoryPhrases;
    Figures remember, rememberLast;
    {
        const auto start = Clock::now();
        for (int i = 0; i < memories; ++i) {
            const std::string text = words.sentence(10, 40) + " " + words.sentence(6, 20);
            Json arguments = {{"text", text}};
            if (i % 2) arguments["title"] = words.sentence(2, 5);
            if (i % 25 == 0) memoryPhrases.push_back(text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1)));
            if (reuse) continue;
            const auto sent = Clock::now();
            const Json result = codex.tool("remember", arguments);
            const double took = ms(Clock::now() - sent);
            if (result.value("isError", false)) {
                std::fprintf(stderr, "remember %d: %s\n", i, result.dump().c_str());
                return 1;
            }
            remember.add(took);
            if (i >= memories - 5000) rememberLast.add(took);
        }
        if (!reuse)
            std::printf("remembered %d memories in %.1f s\n", memories, ms(Clock::now() - start) / 1000);
    }
    if (!store.empty() && !reuse) {
        server.stop();
        std::filesystem::copy_file(runtimeDatabase(server.dataDir()), store);
        server.start();
    }
    const double dbMB = static_cast<double>(std::filesystem::file_size(runtimeDatabase(server.dataDir()))) / 1e6;
    std::printf("database %.1f MB; server resident %.1f MB\n", dbMB, residentMB(server.pid()));

    // 3. Searches of every kind, as assistants ask: a memory's own words, a conversation's, one rare word, common
    // words, words that are nowhere (the search then takes any of them), and text that is not words at all.
    struct Kind {
        Figures figures;
        int found = 0, asked = 0;
    };
    std::map<std::string, Kind> kinds;
    auto& random = words.random();
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::vector<std::pair<std::string, std::string>> asks;
    for (int i = 0; i < queries; ++i) {
        switch (i % 6) {
        case 0: asks.emplace_back("a memory's words", pick(memoryPhrases)); break;
        case 1: asks.emplace_back("a conversation's words", pick(conversationPhrases)); break;
        case 2: asks.emplace_back("one rare word", words.ranked(5000 + random() % 25000)); break;
        case 3: asks.emplace_back("two common words", words.ranked(random() % 20) + " " + words.ranked(random() % 50)); break;
        case 4: asks.emplace_back("words found nowhere", words.ranked(random() % 100) + " xyzzy" + std::to_string(i)); break;
        default: asks.emplace_back("not words", "\"" + words.ranked(random() % 1000) + "\" OR NEAR(* col:" + std::to_string(i) + " ^");
        }
    }
    for (int i = 0; i < 50; ++i) codex.tool("search_memories", {{"query", asks[i].second}});  // the page cache warm
    Figures all;
    const double cpuBefore = cpuSeconds(server.pid());
    for (const auto& [kind, query] : asks) {
        const auto sent = Clock::now();
        const Json result = codex.tool("search_memories", {{"query", query}});
        const double took = ms(Clock::now() - sent);
        Kind& k = kinds[kind];
        k.figures.add(took);
        ++k.asked;
        if (!result["structuredContent"]["results"].empty()) ++k.found;
        all.add(took);
    }
    const double cpuPerQuery = (cpuSeconds(server.pid()) - cpuBefore) / static_cast<double>(asks.size()) * 1000;
    std::printf("\nsearch_memories, %zu searches over loopback (one kept-alive connection):\n", asks.size());
    std::printf("  %-24s %8s %8s %8s %8s\n", "kind", "p50 ms", "p99 ms", "max ms", "found");
    for (auto& [name, k] : kinds)
        std::printf("  %-24s %8.2f %8.2f %8.2f %5d/%d\n", name.c_str(), k.figures.at(0.5), k.figures.at(0.99), k.figures.max(),
                    k.found, k.asked);
    std::printf("  %-24s %8.2f %8.2f %8.2f   (server CPU %.2f ms a search)\n", "all", all.at(0.5), all.at(0.99), all.max(),
                cpuPerQuery);
    // The same searches through the stdio bridge, as Claude Code asks them.
    {
        StdioBridge bridge(RuntimeServer::binaryPath(), server.mcpPort(), key);
        Figures bridged;
        int id = 0;
        for (const auto& [kind, query] : asks) {
            const auto sent = Clock::now();
            const Json answer = bridge.ask({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                                            {"params", {{"name", "search_memories"}, {"arguments", {{"query", query}}}}}});
            bridged.add(ms(Clock::now() - sent));
            if (!answer.contains("result")) throw std::runtime_error("the bridge answered " + answer.dump().substr(0, 300));
        }
        std::printf("  %-24s %8.2f %8.2f %8.2f\n", "all, through the bridge", bridged.at(0.5), bridged.at(0.99), bridged.max());
    }
    // A megabyte of words: parsed and cut to its first words.
    std::string huge;
    while (huge.size() < 1'000'000) huge += words.word() + " ";
    Figures hugeFigures;
    for (int i = 0; i < 5; ++i) {
        const auto sent = Clock::now();
        codex.tool("search_memories", {{"query", huge}});
        hugeFigures.add(ms(Clock::now() - sent));
    }
    std::printf("  %-24s %8.2f %8s %8.2f\n", "1 MB of words", hugeFigures.at(0.5), "", hugeFigures.max());
    if (!reuse)
        std::printf("\nremember: p50 %.2f ms, p99 %.2f ms (the last 5,000: p50 %.2f ms, p99 %.2f ms)\n", remember.at(0.5),
                remember.at(0.99), rememberLast.at(0.5), rememberLast.at(0.99));

    // 4. The same store as a runtime from before the search index left it: the build on start, /health meanwhile.
    server.stop();
    undoSearchSchema(server.dataDir());
    const auto started = Clock::now();
    server.start();
    const double upMs = ms(Clock::now() - started);
    Figures health;
    std::string built;
    while (built.empty()) {
        const auto asked = Clock::now();
        const int status = server.request("GET", "/health", "", {}, 30).status;
        health.add(ms(Clock::now() - asked));
        if (status != 200) std::printf("  /health answered %d during the build\n", status);
        const std::string log = server.logText();
        const auto at = log.find("search index built");
        if (at != std::string::npos) built = log.substr(at, log.find('\n', at) - at);
        else if (ms(Clock::now() - started) > 30 * 60 * 1000.0) built = "(not built after 30 minutes)";
        else std::this_thread::sleep_for(100ms);
    }
    std::printf("\nindex build on start: %s (wall %.1f s from start; /health answered after %.0f ms, then %zu asks: "
                "p50 %.1f ms, max %.1f ms)\n",
                built.c_str(), ms(Clock::now() - started) / 1000, upMs, health.ms.size(), health.at(0.5), health.max());

    const bool pass = all.at(0.5) < kSearchP50Ms && all.at(0.99) < kSearchP99Ms && (reuse || remember.at(0.5) < kRememberP50Ms);
    std::printf("\nbounds: search p50 %.2f ms (< %.0f), p99 %.2f ms (< %.0f); remember p50 %.2f ms (< %.0f): %s\n",
                all.at(0.5), kSearchP50Ms, all.at(0.99), kSearchP99Ms, remember.at(0.5), kRememberP50Ms,
                pass ? "met" : "NOT MET");
    return pass ? 0 : 2;
}

/*
 * Describes four memory tools to a client and runs them against the Store. list gives their names
 * and argument schemas; call picks the method by name, and each method checks its arguments again
 * before it touches the store. Helpers report an argument that does not fit by throwing
 * BadArguments, which call turns into a tool result marked as an error, so such failures never
 * leave as exceptions. A successful result holds the same answer twice, as text to read and as
 * structured JSON. A tool's name and arguments appear in list, in call and in its onlyKeys line,
 * and the three must agree.
 */
#include "mcp_tools.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>
#include <regex>
#include <stdexcept>

#include "memory_json.h"
#include "memory_search.h"
#include "memory_titles.h"
#include "store.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

// Bounds each entry's text in the recent_memories listing; get_memory gives the text whole.
constexpr std::size_t kListTextCharacters = 200;

// Arguments that do not fit a tool: the sentence that says why.
struct BadArguments : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// structured is taken by value and moved in, so a caller can hand over a temporary without a copy.
Json textResult(const std::string& text, Json structured) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
                {"structuredContent", std::move(structured)},
                {"isError", false}};
}

// A failure is an ordinary result with isError set, so the assistant can read the sentence and
// correct its call.
Json errorResult(const std::string& sentence) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", sentence}}})}, {"isError", true}};
}

// The schema's additionalProperties is only a statement to the client; the refusal happens here. A
// search given "max" is told that the tool takes query, limit.
void onlyKeys(const Json& arguments, std::initializer_list<const char*> allowed) {
    for (const auto& [key, value] : arguments.items()) {
        bool known = false;
        for (const char* name : allowed) known = known || key == name;
        if (!known) {
            std::string names;
            for (const char* name : allowed) names += (names.empty() ? "" : ", ") + std::string(name);
            throw BadArguments("Unknown argument \"" + key + "\"; this tool takes " + names + ".");
        }
    }
}

// An explicit null counts as left out. The pointer leads into arguments and is valid only while
// that object lives unchanged.
const Json* argument(const Json& arguments, const char* name) {
    auto it = arguments.find(name);
    return it == arguments.end() || it->is_null() ? nullptr : &*it;
}

// Absent gives nullopt, a wrong type throws; an empty text is returned as it is, for the caller to
// judge.
std::optional<std::string> optionalText(const Json& arguments, const char* name) {
    const Json* value = argument(arguments, name);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw BadArguments(std::string(name) + " must be a text.");
    return value->get<std::string>();
}

int limitOf(const Json& arguments) {
    const Json* value = argument(arguments, "limit");
    if (!value) return kDefaultToolResults;
    const std::string why = "limit must be a whole number from 1 to " + std::to_string(kMaxToolResults) + ".";
    if (!value->is_number()) throw BadArguments(why);
    // Read as a double so that 5.0 passes as 5 while 2.5 is refused. The range is tested before
    // the cast, which would be undefined for a number such as 1e300.
    const double number = value->get<double>();
    if (!(number >= 1 && number <= kMaxToolResults) || std::floor(number) != number) throw BadArguments(why);
    return static_cast<int>(number);
}

// True for the empty text as well, since nothing is found in it.
bool isBlankText(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// "2024-05-01" of a stored time; the text itself when it is shorter.
std::string dayOf(const std::string& time) { return time.substr(0, 10); }

// Takes more than the schema offers: a number, or a text holding the number or the memory's link.
std::int64_t memoryIdOf(const Json& arguments) {
    const Json* value = argument(arguments, "id");
    const std::string why = "id must be a memory's number (or its jevdomo://memory/<id> link).";
    if (!value) throw BadArguments(why);
    if (value->is_number()) {
        // The bound lies just under 2^53 (about 9.007e15), below which a double holds each whole
        // number exactly, so the cast yields the id that was meant.
        const double number = value->get<double>();
        if (number >= 1 && number < 9.0e15 && std::floor(number) == number) return static_cast<std::int64_t>(number);
        throw BadArguments(why);
    }
    if (!value->is_string()) throw BadArguments(why);
    static const std::regex shape(R"(\s*(?:jevdomo://memory/)?0*([1-9][0-9]{0,17})\s*)", std::regex::icase);
    std::smatch m;
    const std::string text = value->get<std::string>();
    if (!std::regex_match(text, m, shape)) throw BadArguments(why);
    return std::stoll(m[1].str());
}

Json schema(Json properties, std::initializer_list<const char*> required) {
    Json out = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    // Left out when nothing is required, as for recent_memories.
    if (required.size()) out["required"] = Json(std::vector<std::string>(required.begin(), required.end()));
    return out;
}

// Built from the same constants that limitOf enforces, so the stated bounds and default hold.
Json limitSchema() {
    return Json{{"type", "integer"},
                {"minimum", 1},
                {"maximum", kMaxToolResults},
                {"default", kDefaultToolResults},
                {"description", "How many to answer at most."}};
}

// readOnly sets two hints: the three reading tools are marked read-only and idempotent, remember
// neither.
Json tool(const char* name, const char* title, const char* description, Json inputSchema, bool readOnly) {
    return Json{{"name", name},
                {"title", title},
                {"description", description},
                {"inputSchema", std::move(inputSchema)},
                {"annotations",
                 Json{{"title", title}, {"readOnlyHint", readOnly}, {"destructiveHint", false},
                      {"idempotentHint", readOnly}, {"openWorldHint", false}}}};
}

}  // namespace

// Turns a date, or a date and time with a zone, into the text isoTime makes of that moment in UTC.
// A date alone means midnight UTC; a time without a zone is refused, as its moment would be
// unknown.
std::optional<std::string> parseMoment(std::string_view text) {
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the whole zone, and 8 to 10 the offset's
    // sign, hours and minutes. Fractions of a second are matched but not captured, so they are
    // dropped.
    static const std::regex shape(
        R"((\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(Z|z|([+-])(\d{2}):?(\d{2})))?)");
    std::match_results<std::string_view::const_iterator> m;
    // The length is tested first, so the regex never runs over a long text.
    if (text.size() > 64 || !std::regex_match(text.begin(), text.end(), m, shape)) return std::nullopt;
    // Groups that took no part count as 0, which supplies midnight and zero seconds.
    auto number = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    const int year = number(1), month = number(2), day = number(3), hour = number(4), minute = number(5), second = number(6);
    // Second 60 is let through for a leap second and counts as the first second of the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // Days from the civil date (proleptic Gregorian), as the usual algorithm counts them.
    const int y = year - (month <= 2 ? 1 : 0);
    // Years start in March here, which puts the leap day last, so January and February belong to
    // the year before. The -399 makes the division round down for a negative year: -1 falls in era
    // -1, not 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Days since 1 March. For 1 May the month index is 2, and (153 * 2 + 2) / 5 = 61, the days of
    // March and April together.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days, and 719468 moves the zero to 1970-01-01. For
    // 2025-05-01: 5 * 146097 + 9192 - 719468 = 20209 days, or 1746057600 seconds.
    std::int64_t seconds = (static_cast<std::int64_t>(era) * 146097 + doe - 719468) * 86400 + hour * 3600 + minute * 60 + second;
    // A zone ahead of UTC reads later, so its offset is taken away: 09:30+02:00 is 07:30 UTC. With
    // Z, group 8 is unmatched and nothing changes.
    if (m[8].matched) seconds -= (m[8].str() == "+" ? 1 : -1) * (number(9) * 3600 + number(10) * 60);
    return isoTime(seconds);
}

// The store is held by reference and must outlive this object.
McpTools::McpTools(Store& store) : store_(store) {}

// Built anew on each call from fixed texts and limits, so the answer does not depend on what the
// store holds.
Json McpTools::list() const {
    Json tools = Json::array();
    tools.push_back(tool(
        "search_memories", "Search memories",
        "Search what the user's memory holds: the memories kept about them and the text of their past conversations "
        "with their AI tools, best match first. Use it before answering anything about the user, their work, their "
        "projects or their preferences. Each result has the memory's id, title, a snippet around the match, the tool "
        "it came from, its date and a jevdomo://memory/<id> link to cite.",
        schema(Json{{"query",
                     {{"type", "string"},
                      {"minLength", 1},
                      {"description", "Words to look for, as plain text (no query syntax needed)."}}},
                    {"limit", limitSchema()}},
               {"query"}),
        true));
    tools.push_back(tool(
        "recent_memories", "Recent memories",
        "List the newest memories, newest first, with their ids, titles, the tool each came from and its date. Use it "
        "to see what the user has been doing lately, or when a search finds nothing.",
        schema(Json{{"limit", limitSchema()},
                    {"since",
                     {{"type", "string"},
                      {"description", "Only memories kept at or after this moment: a date (2025-05-01) or a date and "
                                      "time (2025-05-01T09:30:00Z)."}}}},
               {}),
        true));
    tools.push_back(tool(
        "get_memory", "Read a memory",
        "Read one memory whole: its title, its full text, the tool it came from, its date and the conversation it was "
        "drawn from. Give the id from search_memories or recent_memories.",
        schema(Json{{"id",
                     {{"type", "integer"},
                      {"minimum", 1},
                      {"description", "The memory's id (the number in its jevdomo://memory/<id> link)."}}}},
               {"id"}),
        true));
    tools.push_back(tool(
        "remember", "Remember",
        "Keep something in the user's memory for later conversations, in every tool they use: a fact about them, a "
        "decision, a preference. Write it as a self-contained sentence or short note. The memory records this tool as "
        "its source.",
        schema(Json{{"text",
                     {{"type", "string"},
                      {"minLength", 1},
                      {"maxLength", kMaxRememberBytes},
                      {"description", "What to remember, as plain text."}}},
                    {"title",
                     {{"type", "string"},
                      {"description", "A short title; the first words of the text when left out."}}}},
               {"text"}),
        false));
    return Json{{"tools", tools}};
}

std::optional<Json> McpTools::call(const std::string& name, const Json& arguments, const std::string& surface) {
    // The three reading tools share one signature and are reached through this pointer. It stays
    // null for remember, which also needs the surface; any other name returns nullopt before the
    // arguments are looked at.
    Json (McpTools::*plain)(const Json&) = nullptr;
    if (name == "search_memories") plain = &McpTools::searchMemories;
    else if (name == "recent_memories") plain = &McpTools::recentMemories;
    else if (name == "get_memory") plain = &McpTools::getMemory;
    else if (name != "remember") return std::nullopt;
    if (!arguments.is_null() && !arguments.is_object()) return errorResult("The arguments must be an object.");
    // Absent arguments become an empty object, so a tool's own checks can name what is missing.
    const Json args = arguments.is_object() ? arguments : Json::object();
    try {
        return plain ? (this->*plain)(args) : remember(args, surface);
    } catch (const BadArguments& e) {
        // Must stay ahead of the std::exception handler, which would otherwise catch BadArguments
        // too and hide its sentence from the caller.
        return errorResult(e.what());
    } catch (const std::exception& e) {
        // The cause goes to the log alone; the caller gets a general sentence, since the text of
        // an internal error would not help it.
        logLine("mcp: " + name + " failed: " + e.what());
        return errorResult("The memory could not be reached just now; try again in a moment.");
    }
}

Json McpTools::searchMemories(const Json& arguments) {
    onlyKeys(arguments, {"query", "limit"});
    const auto query = optionalText(arguments, "query");
    if (!query || isBlankText(*query)) throw BadArguments("query must be a text with at least one word.");
    const int limit = limitOf(arguments);
    const auto hits = store_.searchMemories(searchTerms(*query), limit);

    // The query may be long, so it is quoted back cut; the structured "query" field holds this cut
    // form too.
    const std::string shown = cutAtWord(*query, kTitleCharacters);
    Json results = Json::array();
    std::string text = hits.empty() ? "Nothing in the memory matches \xE2\x80\x9C" + shown + "\xE2\x80\x9D."
                                    : std::to_string(hits.size()) + (hits.size() == 1 ? " memory matches" : " memories match") +
                                          " \xE2\x80\x9C" + shown + "\xE2\x80\x9D:\n";
    int n = 0;
    for (const auto& hit : hits) {
        // Each hit goes into both forms in the same pass, so the numbered text and the JSON rows
        // keep the store's order.
        Json row = hitJson(hit);
        text += "\n" + std::to_string(++n) + ". " + (hit.title.empty() ? std::string("(untitled)") : hit.title) + " (" +
                sourceWords(hit.source) + ", " + dayOf(hit.date) + ")\n";
        if (!hit.snippet.empty()) text += "   " + hit.snippet + "\n";
        // A hit can be a conversation without a memory; it has no id to link or to give to
        // get_memory, and the text says so.
        text += hit.memoryId ? "   " + memoryLink(*hit.memoryId) + "\n"
                             : std::string("   A conversation not read into a memory yet.\n");
        results.push_back(std::move(row));
    }
    return textResult(text, Json{{"query", shown}, {"results", results}});
}

Json McpTools::recentMemories(const Json& arguments) {
    onlyKeys(arguments, {"limit", "since"});
    const int limit = limitOf(arguments);
    std::optional<std::string> since;
    // Without since, the optional stays empty and the store is asked for the newest memories with
    // no lower bound. Otherwise it gets the normalized moment, not the client's spelling, and the
    // sentence for an empty result shows that form too.
    if (auto text = optionalText(arguments, "since")) {
        since = parseMoment(*text);
        if (!since) throw BadArguments("since must be a date (2025-05-01) or a date and time (2025-05-01T09:30:00Z).");
    }
    const auto memories = store_.latestMemories(limit, since);
    Json rows = Json::array();
    std::string text = memories.empty() ? std::string(since ? "No memory was kept since " + *since + "."
                                                            : "The memory holds nothing yet.")
                                        : "The " + std::to_string(memories.size()) + " newest memories:\n";
    int n = 0;
    for (const auto& memory : memories) {
        // The flag is false here and true in getMemory, the one tool meant to give a memory whole.
        rows.push_back(memoryJson(memory, false));
        text += "\n" + std::to_string(++n) + ". " + memory.title + " (" + sourceWords(memory.source) + ", " +
                dayOf(memory.date) + ") " + memoryLink(memory.id) + "\n   " + cutAtWord(memory.text, kListTextCharacters) +
                "\n";
    }
    return textResult(text, Json{{"memories", rows}});
}

Json McpTools::getMemory(const Json& arguments) {
    onlyKeys(arguments, {"id"});
    const std::int64_t id = memoryIdOf(arguments);
    const auto memory = store_.memoryView(id);
    // Thrown as BadArguments, so an id that matches nothing gets its own sentence and not the
    // general failure answer.
    if (!memory) throw BadArguments("No memory has the id " + std::to_string(id) + ".");
    std::string text = memory->title + "\n" + "Kept from " + sourceWords(memory->source) + " on " + dayOf(memory->date) +
                       " \xC2\xB7 " + memoryLink(memory->id) + "\n";
    if (memory->conversation) {
        const auto& c = *memory->conversation;
        // The start is preferred, then the last message; when neither is known, the date is left
        // out of the sentence.
        const auto when = c.startedAt ? c.startedAt : c.lastMessageAt;
        text += "From the conversation \xE2\x80\x9C" + (c.title.empty() ? std::string("untitled") : c.title) +
                "\xE2\x80\x9D in " + sourceName(c.surface) + (when ? " (" + dayOf(*when) + ")" : std::string()) + ".\n";
    }
    text += "\n" + memory->text;
    return textResult(text, memoryJson(*memory, true));
}

// The surface comes from the verified key's row by way of call, not from the arguments, so a
// client cannot name another tool as the source.
Json McpTools::remember(const Json& arguments, const std::string& surface) {
    onlyKeys(arguments, {"text", "title"});
    const auto text = optionalText(arguments, "text");
    if (!text || isBlankText(*text)) throw BadArguments("text must hold what to remember; it is empty.");
    // size() counts bytes, so text with accents or other non-ASCII letters reaches the limit with
    // fewer characters. Text over it is refused, not shortened, so nothing is lost unnoticed.
    if (text->size() > kMaxRememberBytes)
        throw BadArguments("text is too long to keep as one memory (" + std::to_string(text->size()) +
                           " bytes; at most " + std::to_string(kMaxRememberBytes) + "). Keep the essentials, or "
                           "split it into several memories.");
    auto title = optionalText(arguments, "title");
    if (title && title->size() > kMaxRememberTitleBytes)
        throw BadArguments("title is too long (at most " + std::to_string(kMaxRememberTitleBytes) + " bytes).");
    // A blank title counts as none, and the title is then cut from the start of the text.
    const std::string kept = title && !isBlankText(*title) ? cutAtWord(*title, kMaxRememberTitleBytes) : cutAtWord(*text);
    // The text is passed on as it came, with its outer white space. If this throws, call answers
    // with the general failure and nothing below runs, so success is reported only once the store
    // has returned an id.
    const std::int64_t id = store_.keepMemory(kept, *text, surface);
    logLine("mcp: " + surface + " kept memory " + std::to_string(id));
    return textResult("Kept as memory " + std::to_string(id) + ", \xE2\x80\x9C" + kept + "\xE2\x80\x9D: " + memoryLink(id),
                      Json{{"id", id}, {"title", kept}, {"source", surface}, {"link", memoryLink(id)}});
}

}  // namespace jev::runtime

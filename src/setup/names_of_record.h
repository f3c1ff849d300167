#pragma once
// The names of record and the stack rename: their pure rules, and the part that applies them.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/life_token.h"

namespace jev::names_of_record {

// An address the admin account may take: "x@y.z" with no "@" or white space in any part.
bool looksLikeEmail(const std::string& address);

// The Compose project name rule: 2-40 characters, a-z first, a-z or 0-9 last, a-z, 0-9 or "-" between.
bool validStackName(const std::string& name);

// The rename dialog's informative text: the problem (when given), two line feeds, then the explanation.
std::string renameStackExplanation(const std::string& name, const std::string& current,
                                   const std::optional<std::string>& problem);

// The problem sentence for a typed name that does not follow the rule.
std::string stackNameProblem(const std::string& typed);

}  // namespace jev::names_of_record

namespace jev {

class NamesHost;
class SetupApi;
class SetupRoad;

// The names and the account of record as the operator changes them after set-up took them (the session, the
// state file, .env, the runtime's account, the window's title), and the rename of the Docker stack.
class NamesOfRecord {
public:
    NamesOfRecord(NamesHost& host, SetupApi& road, SetupRoad& wizard) : host_(host), road_(road), wizard_(wizard) {}

    void adoptRenamedJev(const std::string& name);
    void adoptRenamedOperator(const std::string& name);
    void adoptAccountEmail(const std::string& email);
    void promptRenameStack();
    // The rename dialog, with the problem of a rejected name above the explanation; the rename, then the start.
    void runRenameStackDialog(const std::string& current, const std::optional<std::string>& problem);
    void applyStackRename(const std::string& from, const std::string& to);

private:
    // <deploy>/.env when the deploy folder is set and the file exists.
    std::optional<std::filesystem::path> existingEnv();
    // Rewrites the key's line of an existing .env; a failure only leaves a log line.
    void rewriteIfPresent(const char* key, const std::string& value);

    NamesHost& host_;
    SetupApi& road_;
    SetupRoad& wizard_;
    LifeToken life_;
};

}  // namespace jev

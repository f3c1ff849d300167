// install.sh and the server read the .env by one grammar: every case of env_grammar_cases.txt goes through
// both readers, the bash one (jev_env_get of jev-common.sh, run by bash on a file) and the C++ one (EnvFile).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/process_runner.h"
#include "server/env_file.h"
#include "support/odd_files.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

struct EnvCase {
    std::string name, key;
    // Empty means that both readers must give no value for the key; the case file writes that as a
    // lone dash.
    std::optional<std::string> expected;
    std::string file;
};

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == '0') out += '\0';
        else if (c == 'x' && i + 2 < text.size()) {
            // Here i stands on the x, so the two digits are at i + 1 and i + 2: \x41 becomes the
            // letter A. With fewer than two characters left, the x is taken as a plain letter
            // instead.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

std::vector<EnvCase> loadCases() {
    std::ifstream in(fs::path(JEV_TEST_SOURCE_DIR) / "tests" / "payload" / "env_grammar_cases.txt");
    std::vector<EnvCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        // A tab inside a field has to be written as \t, since a real one splits the line. getline
        // gives no field after a final tab, so a line that ends in one has too few fields and
        // throws below.
        for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
        if (fields.size() != 4) throw std::runtime_error("a case needs four fields: " + line);
        // The dash is compared before unescaping, so a case that expects a real dash as its value
        // can write it as \- and still be told apart from no value.
        cases.push_back({fields[0], fields[1], fields[2] == "-" ? std::nullopt : std::optional(unescape(fields[2])),
                         unescape(fields[3])});
    }
    return cases;
}

TEST(RuntimeEnvGrammar, InstallScriptAndServerReadEveryCaseAlike) {
    const auto cases = loadCases();
    // A case file that is missing or cut short would otherwise let the loop below pass with
    // nothing checked.
    ASSERT_GE(cases.size(), 30u);
    TempDir dir("jevenv");
    const fs::path common = fs::path(JEV_TEST_SOURCE_DIR) / "payload" / "scripts" / "jev-common.sh";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / ".env";
        // Each case overwrites the same path. The stream is a temporary, closed at the end of this
        // statement, so bash finds the whole content on disk; binary mode keeps the line ends as
        // the case wrote them.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.file;

        auto server = runtime::EnvFile::parse(c.file).nonEmpty(c.key);
        EXPECT_EQ(server, c.expected) << "server";

        ProcSpec spec;
        spec.exe = "/bin/bash";
        // The word after the command becomes $0, and the three that follow become $1 to $3. The
        // paths and the key thus reach the script as arguments and need no quoting of their own.
        spec.args = {"-c", ". \"$1\" && JEV_ENV_FILE=\"$2\" && jev_env_get \"$3\"", "bash", common.string(),
                     file.string(), c.key};
        // What the script says on stderr must not mix into the value compared below; it is shown
        // in the failure message instead.
        spec.mergeStderr = false;
        spec.timeoutSeconds = 30;
        ProcResult r = systemProcessRunner().runSync(spec);
        std::optional<std::string> script;
        if (r.exitCode == 0) script = r.output;
        EXPECT_EQ(script, c.expected) << "install.sh (status " << r.exitCode << ", stderr: " << r.stderrText << ")";
        // A key without a value has one form: status 1 and nothing on stdout. Another status would
        // look like a missing value to the check above, so it is caught here.
        EXPECT_TRUE(r.exitCode == 0 || (r.exitCode == 1 && r.output.empty())) << r.exitCode;
    }
}

TEST(RuntimeEnvGrammar, BothReadersRefuseAnEnvThatIsNoRegularFileAtOnce) {
    HangGuard guard(120);
    TempDir dir("jevenv");
    const fs::path common = fs::path(JEV_TEST_SOURCE_DIR) / "payload" / "scripts" / "jev-common.sh";
    auto cases = oddFileKinds();
    // One byte more than the largest .env taken: refused for its size alone.
    cases.push_back({"1 MiB and a byte", [](const fs::path& at) {
                         // The first line is 15 bytes with its newline, and kMaxBytes - 14 more
                         // make kMaxBytes + 1. The token stands complete in the first line, so a
                         // reader that took just the start of the file would find it and fail the
                         // test.
                         std::ofstream(at) << "JEV_UI_TOKEN=x\n" << std::string(runtime::EnvFile::kMaxBytes - 14, '#');
                     }});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each kind gets a numbered folder of its own, so that make never meets what an earlier
        // case left at the path.
        const fs::path file = dir.path() / std::to_string(i) / ".env";
        fs::create_directories(file.parent_path());
        cases[i].make(file);

        std::string error;
        EXPECT_EQ(runtime::EnvFile::load(file, &error), std::nullopt);
        EXPECT_FALSE(error.empty());

        ProcSpec spec;
        spec.exe = "/bin/bash";
        spec.args = {"-c", ". \"$1\" && JEV_ENV_FILE=\"$2\" && jev_env_get JEV_UI_TOKEN", "bash", common.string(),
                     file.string()};
        spec.timeoutSeconds = 60;
        ProcResult r = systemProcessRunner().runSync(spec);
        // The script gives the same answer as for a key without a value in the test above, status
        // 1 and no output, where the server also gives a reason.
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output, "");
    }
}

}  // namespace
}  // namespace jev::test

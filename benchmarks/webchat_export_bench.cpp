// Staging, listing and building a web-chat export whose conversations file is 256 MiB (the most one import takes),
// inside a zip as ChatGPT sends it: the speed of each step and the peak memory of this process during it (the
// kernel's high-water mark, reset before each step). Built on request only: ninja bench_webchat_export; run it from
// <build>/bin with a scratch folder as argument (default $TMPDIR or /tmp).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "app/uuid.h"
#include "history/webchat_export_tools.h"
#include "platform/process_runner.h"
#include "support/process_figures.h"

namespace fs = std::filesystem;
using namespace jev::WebChatExportSelection;

namespace {

// 256 × 1,048,576 bytes. The generated file is padded to exactly this size, so the MB/s figures
// can divide by it.
constexpr std::int64_t kFileBytes = 268435456;

// Reads the VmHWM line, which the kernel gives in kB: "VmHWM: 204800 kB" comes out as 200. Returns
// 0 when the line is missing.
double peakMB() {
    std::istringstream in(jev::test::procFile(::getpid(), "status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Writing 5 sets the high-water mark back to the memory resident now, not to zero, so whatever
// earlier steps still hold counts in the next peak. The write reaches the kernel when the stream
// closes on return.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// A ChatGPT-shaped conversation of about 16 KB: a mapping of user and assistant nodes with ordinary prose.
std::string conversation(std::mt19937& random, int index) {
    static const char* words[] = {"the", "plan", "would", "work", "if", "we", "move", "dinner", "to", "seven",
                                  "and", "ask", "Sam", "about", "tickets", "for", "Saturday", "train", "hotel",
                                  "budget", "recipe", "garden", "report", "draft", "meeting", "notes", "idea"};
    // Conversations are dated one minute apart with a fractional second: index 2 gets
    // 1704448920.25.
    std::string out = "{\"title\":\"Conversation " + std::to_string(index) +
                      "\",\"create_time\":" + std::to_string(1704448800 + index * 60) + ".25,\"mapping\":{";
    for (int m = 0; m < 24; ++m) {
        std::string text;
        for (int w = 0; w < 100; ++w) {
            // The plain remainder keeps the text the same for a given seed on any standard
            // library, which a distribution class would not promise. The words hold no quotes or
            // backslashes, so they go into the JSON unescaped.
            text += words[random() % (sizeof words / sizeof *words)];
            text += ' ';
        }
        if (m) out += ',';
        out += "\"node-" + std::to_string(m) + "\":{\"id\":\"node-" + std::to_string(m) +
               "\",\"message\":{\"author\":{\"role\":\"" + (m % 2 ? "assistant" : "user") +
               "\"},\"content\":{\"content_type\":\"text\",\"parts\":[\"" + text + "\"]}},\"children\":[]}";
    }
    return out + "}}";
}

// Wall-clock seconds of one call. The result of `f` is dropped, so callers assign to a captured
// variable to keep it.
template <typename F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The timed step is an argument, so it has finished before the peak is read here; resetPeak() must
// come before the whole report() call.
void report(const char* step, double seconds, double megabytes) {
    std::printf("%-44s %7.2f s %8.1f MB/s   peak %7.1f MB\n", step, seconds, megabytes / seconds, peakMB());
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    // The fresh name keeps the final remove_all to this run's own folder, whatever parent was
    // given.
    const fs::path scratch = fs::path(argc > 1 ? argv[1] : (tmp ? tmp : "/tmp")) / ("jev-bench-" + jev::uuidV4());
    fs::create_directories(scratch / "source");
    const fs::path json = scratch / "source" / "conversations.json";
    std::size_t count = 0;
    {
        std::ofstream out(json, std::ios::binary);
        std::mt19937 random(7);
        // Starts at 1 for the opening bracket.
        std::int64_t written = 1;
        out << '[';
        for (;;) {
            const std::string c = conversation(random, static_cast<int>(count));
            // The 2 reserves room for a comma and the closing bracket, so the padding length below
            // cannot go negative.
            if (written + static_cast<std::int64_t>(c.size()) + 2 > kFileBytes) break;
            if (count) {
                out << ',';
                ++written;
            }
            out << c;
            written += static_cast<std::int64_t>(c.size());
            ++count;
        }
        out << ']';
        ++written;
        // Newlines after the closing bracket are JSON whitespace, so the file still parses at its
        // full size.
        out << std::string(static_cast<std::size_t>(kFileBytes - written), '\n');
    }
    const fs::path zip = scratch / "export.zip";
    {
        jev::ProcSpec spec;
        spec.exe = "/usr/bin/zip";
        spec.args = {"-q", "-X", zip.string(), "conversations.json"};
        // Running in the source folder stores the entry as plain "conversations.json", without a
        // path.
        spec.cwd = scratch / "source";
        if (jev::systemProcessRunner().runSync(spec).exitCode != 0) return 1;
    }
    fs::remove_all(scratch / "source");
    const double mb = static_cast<double>(kFileBytes) / 1048576.0;
    std::printf("conversations file: %lld bytes, %zu conversations; zip %.1f MB\n",
                static_cast<long long>(kFileBytes), count, static_cast<double>(fs::file_size(zip)) / 1048576.0);

    const fs::path work = scratch / ("jev-export-" + jev::uuidV4());
    fs::create_directory(work);
    Staged staged;
    resetPeak();
    report("unpack (list, check, extract 256 MiB)", timed([&] { staged = unpack(zip, work); }), mb);

    std::vector<Conversation> listed;
    resetPeak();
    report("conversations (title, date, count of each)", timed([&] { listed = conversations(staged.files); }), mb);
    std::printf("  %zu conversations listed\n", listed.size());

    std::set<std::string> keys;
    // Leaving one out makes the build select rather than take everything. Starting at 1 also copes
    // with an empty list.
    for (std::size_t i = 1; i < listed.size(); ++i) keys.insert(listed[i].key);  // all but the first
    Upload upload;
    resetPeak();
    report("build (cut in place, write the body)", timed([&] { upload = build(staged, keys); }), mb);
    std::printf("  body %.1f MB\n", static_cast<double>(fs::file_size(upload.body)) / 1048576.0);
    discard(upload);
    fs::remove_all(scratch);
    return 0;
}

// Web-chat exports: the application uploads the export file (or the conversations chosen from it) as one
// multipart part "file"; the runtime keeps it as a file of its own, answers at once with a run, and reads it in
// the background: each conversation becomes a chat session, and once the run ends the reading makes memories of
// them. One run at a time.
#include "export_routes.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "export_conversations.h"
#include "first_reading.h"
#include "http_common.h"
#include "store.h"
#include "test_control.h"
#include "util.h"
#include "zip_members.h"

namespace jev::runtime {
namespace {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

constexpr const char* kUploadPath = "/chat/import-export";
constexpr const char* kRunPrefix = "/chat/import-export/";
constexpr const char* kBusyDetail = "An export is already importing.";
constexpr const char* kUnreadableDetail = "That file is not a ChatGPT or Claude conversations export.";
constexpr const char* kUnreadableRun = "The export's conversations could not be read.";
// Conversations imported in one transaction.
constexpr std::size_t kImportBatch = 50;
// What is read from a zip of conversations files, as the application checks it before sending one.
constexpr std::size_t kMaxZipMembers = 512;
constexpr std::uint64_t kMaxOneMemberBytes = std::uint64_t{256} << 20;
constexpr std::uint64_t kMaxMemberAmongSeveralBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxZipTotalBytes = std::uint64_t{512} << 20;

struct Run {
    std::string status = "running";
    std::int64_t done = 0, total = 0, failed = 0;
    std::string firstError;
    // Whether the runtime began reading by itself once the run ended; none: the answer leaves it out.
    std::optional<bool> extractionStarted;
    // A scripted run: polls answered "running" before the script's ending takes over.
    int pollsLeft = 0;
    std::optional<Json> ending;
};

// What a conversations file holds, read as a stream of events so that a large file is never held whole.
class ExportShape : public nlohmann::json_sax<Json> {
public:
    std::int64_t conversations = 0;
    std::string provider;  // "chatgpt", "claude-web", or empty when nothing told them apart
    bool topIsArray = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        if (depth_ == 1) ++conversations;
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 2 && provider.empty()) {
            if (k == "chat_messages") provider = "claude-web";
            if (k == "mapping") provider = "chatgpt";
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) topIsArray = true;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    int depth_ = 0;
};

std::string newRunId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

// Writes the bytes to a new file of the runtime's own (0600); the name is ours, never the upload's.
bool storeFile(const std::filesystem::path& file, const std::string& bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (!writeAll(fd, bytes)) {
        ::close(fd);
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return false;
    }
    return ::close(fd) == 0;
}

// The conversations files of a zip as the application joins them, within its ceilings; none (with the sentence)
// when the zip cannot be read or is beyond them.
std::optional<std::vector<ZipMember>> zipConversationFiles(std::string_view archive, std::string& why) {
    auto members = zipMembers(archive);
    if (!members) {
        why = "That zip could not be read.";
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& m : *members) names.push_back(m.name);
    const auto chosen = conversationsMembers(names);
    if (chosen.empty() || chosen.size() > kMaxZipMembers) {
        why = "That zip holds no conversations file the runtime reads.";
        return std::nullopt;
    }
    std::vector<ZipMember> files;
    std::uint64_t total = 0;
    const std::uint64_t ceiling = chosen.size() == 1 ? kMaxOneMemberBytes : kMaxMemberAmongSeveralBytes;
    for (const auto& name : chosen) {
        // A name listed twice is read once, as the first entry of that name.
        const auto& m = *std::find_if(members->begin(), members->end(), [&](const ZipMember& z) { return z.name == name; });
        total += m.size;
        if (m.size > ceiling || total > kMaxZipTotalBytes) {
            why = "The conversations in that zip are larger than one import takes.";
            return std::nullopt;
        }
        files.push_back(m);
    }
    return files;
}

// The whole of a stored upload; "" when it cannot be read.
std::string storedFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
    return bytes;
}

// Thrown from a run's reading when the runtime ends.
struct Stopping {};

class ExportRuns {
public:
    ExportRuns(Store& store, std::filesystem::path folder, TestControl* control, std::shared_ptr<FirstReading> reading)
        : store_(store), folder_(std::move(folder)), control_(control), reading_(std::move(reading)) {}
    ~ExportRuns() {
        stopping_ = true;
        if (worker_.joinable()) worker_.join();
    }

    void upload(const Request& req, Response& res) {
        if (!req.is_multipart_form_data() || !req.has_file("file"))
            return sendError(res, 422, "The export must come as the multipart part \"file\".");
        const auto part = req.get_file_value("file");
        if (part.content.size() > kMaxExportFileBytes) return sendError(res, 413, "The export is larger than 256 MB.");
        {
            std::lock_guard lock(mutex_);
            if (busyLocked()) return sendError(res, 429, kBusyDetail);
        }
        std::string provider;
        std::int64_t conversations = 0;
        const bool zip = part.content.rfind("PK\x03\x04", 0) == 0;
        if (zip) {
            // A zip of several conversations files: taken as it is; its conversations are counted when it is read.
            provider = "chatgpt";
        } else {
            ExportShape shape;
            const bool parsed = Json::sax_parse(part.content, &shape);
            if (!parsed || !shape.topIsArray) return sendError(res, 422, kUnreadableDetail);
            provider = shape.provider.empty() ? "chatgpt" : shape.provider;
            conversations = shape.conversations;
        }
        const std::string id = newRunId();
        if (id.empty()) return sendError(res, 500, "No run id could be made.");
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        ::chmod(folder_.c_str(), 0700);
        const std::filesystem::path file = folder_ / (id + ".upload");
        if (!storeFile(file, part.content)) return sendError(res, 507, "The export could not be stored.");

        Run run;
        run.total = conversations;
        auto script = control_ ? control_->exportRun() : std::nullopt;
        if (script) {
            run.pollsLeft = script->value("polls", 0);
            run.ending = *script;
        }
        {
            std::lock_guard lock(mutex_);
            // A run may have begun while this one was being stored.
            if (busyLocked()) {
                std::filesystem::remove(file, ec);
                return sendError(res, 429, kBusyDetail);
            }
            runs_[id] = run;
            // The worker of the run before has ended (no run is running): it is joined before the next starts.
            if (!script) {
                if (worker_.joinable()) worker_.join();
                worker_ = std::thread([this, id, file, provider, zip] { importRun(id, file, provider, zip); });
            }
        }
        logLine("export run " + id + " (" + provider + ", " + std::to_string(conversations) + " conversations)");
        sendJson(res, 200, Json{{"run_id", id}, {"provider", provider}, {"conversations", conversations}});
    }

    void progress(const Request& req, Response& res) {
        const std::string id = req.path.substr(std::string(kRunPrefix).size());
        std::lock_guard lock(mutex_);
        auto it = runs_.find(id);
        if (it == runs_.end()) return sendError(res, 404, "No such import run.");
        Run& run = it->second;
        if (run.status == "running" && run.ending) {
            if (run.pollsLeft > 0) {
                --run.pollsLeft;
            } else {
                const Json& e = *run.ending;
                run.status = e.value("status", std::string("done"));
                run.done = e.value("done", run.total);
                run.total = e.value("total", run.total);
                run.failed = e.value("failed", std::int64_t{0});
                run.firstError = e.value("first_error", std::string());
                // The script's extraction_started: a Boolean as given, null to leave it out of the answer;
                // without it, the reading starts with the end of a run that imported something.
                const auto started = e.find("extraction_started");
                if (started == e.end()) run.extractionStarted = run.done > 0;
                else if (started->is_boolean()) run.extractionStarted = started->get<bool>();
                else run.extractionStarted.reset();
                if (run.extractionStarted.value_or(false)) reading_->start(false);
            }
        }
        Json answer{{"status", run.status}, {"done", run.done}, {"total", run.total}, {"failed", run.failed}};
        if (run.status == "running") answer["extraction_started"] = false;
        else if (run.extractionStarted) answer["extraction_started"] = *run.extractionStarted;
        if (!run.firstError.empty()) answer["first_error"] = run.firstError;
        sendJson(res, 200, answer);
    }

private:
    bool busyLocked() const {
        if (control_ && control_->exportBusy()) return true;
        for (const auto& [id, run] : runs_)
            if (run.status == "running") return true;
        return false;
    }

    // The worker of one run: every conversation of the stored export becomes a chat session (a conversation
    // imported before is replaced), then the reading is asked to make memories of them.
    void importRun(const std::string& id, const std::filesystem::path& file, const std::string& provider, bool zip) {
        std::int64_t failed = 0;
        std::string firstError;
        std::vector<Store::ImportedSession> batch;
        auto flush = [&] {
            if (batch.empty()) return;
            store_.importChatSessions(batch);
            std::lock_guard lock(mutex_);
            runs_[id].done += static_cast<std::int64_t>(batch.size());
            batch.clear();
        };
        auto take = [&](ExportConversation conversation) {
            // The runtime is ending: the parse is left at once.
            if (stopping_) throw Stopping{};
            Store::ImportedSession session;
            session.surface = std::move(conversation.surface);
            session.externalId = std::move(conversation.externalId);
            if (!conversation.title.empty()) session.title = std::move(conversation.title);
            session.scope = "all";
            session.startedAt = std::move(conversation.startedAt);
            session.lastMessageAt = std::move(conversation.lastMessageAt);
            session.content = std::move(conversation.transcript);
            batch.push_back(std::move(session));
            if (zip) {
                std::lock_guard lock(mutex_);
                ++runs_[id].total;
            }
            if (batch.size() >= kImportBatch) flush();
        };
        auto readFile = [&](std::string_view text) {
            if (!readExportConversations(text, provider, take, failed) && firstError.empty())
                firstError = kUnreadableRun;
        };
        try {
            const std::string archive = storedFile(file);
            if (archive.empty()) {
                firstError = "The stored export could not be read.";
            } else if (!zip) {
                readFile(archive);
            } else if (auto members = zipConversationFiles(archive, firstError)) {
                for (const auto& member : *members) {
                    if (auto text = zipMemberBytes(archive, member)) {
                        readFile(*text);
                        continue;
                    }
                    ++failed;
                    if (firstError.empty()) firstError = kUnreadableRun;
                }
            }
            flush();
        } catch (const Stopping&) {
            return;
        } catch (const std::exception& e) {
            // The store could not take a session: the run ends with what it holds so far.
            logLine(std::string("export run " + id + " stopped: ") + e.what());
            if (firstError.empty()) firstError = "The conversations could not be stored.";
            ++failed;
        }

        std::int64_t done = 0;
        {
            std::lock_guard lock(mutex_);
            done = runs_[id].done;
        }
        // The reading starts by itself once something was imported; the run says whether it did.
        const bool reading = done > 0 && reading_->start(false);
        std::lock_guard lock(mutex_);
        Run& run = runs_[id];
        run.failed = failed;
        run.firstError = firstError;
        run.total = std::max(run.total, run.done + failed);
        run.status = done == 0 && !firstError.empty() ? "failed" : "done";
        run.extractionStarted = reading;
        logLine("export run " + id + " " + run.status + ": " + std::to_string(run.done) + " conversations, " +
                std::to_string(failed) + " failed");
    }

    Store& store_;
    std::filesystem::path folder_;
    TestControl* control_;
    std::shared_ptr<FirstReading> reading_;
    std::mutex mutex_;
    std::map<std::string, Run> runs_;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

}  // namespace

ListenerLimits::LargeBody exportLargeBody() {
    return {"POST", kUploadPath, kMaxExportFileBytes + kExportFramingBytes};
}

void addExportRoutes(std::vector<Api::Route>& routes, Store& store, TestControl* control) {
    auto runs = std::make_shared<ExportRuns>(store, store.folder() / "exports", control, FirstReading::of(store));
    // The application's own key only: a tool's key may not hand the runtime an export.
    routes.push_back({"POST", kUploadPath, Api::Access::OwnerKey,
                      [runs](const Request& req, Response& res, const Api::Caller&) { runs->upload(req, res); },
                      "Only the application may import an export."});
    routes.push_back({"GET", std::string(kRunPrefix) + "*", Api::Access::Session,
                      [runs](const Request& req, Response& res, const Api::Caller&) { runs->progress(req, res); }});
}

}  // namespace jev::runtime

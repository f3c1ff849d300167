// A download end to end in a real WebKitGTK view: a loopback server answers with an attachment, the shell's rule
// turns the response into a download, and the file lands where the (scripted) save panel said, with its bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "gtk_world.h"
#include "platform/alerts.h"
#include "platform/app_host.h"
#include "platform/file_panels.h"
#include "platform/scheduler.h"
#include "shell/page_dialogs.h"
#include "support/progress_wait.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev::test {
namespace {

// Answers every connection on a loopback port with the same HTTP reply, until it goes.
class OneReplyServer {
public:
    explicit OneReplyServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0 || stop_) {
                    if (client >= 0) ::close(client);
                    return;
                }
                char buf[4096];
                std::string request;
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    request.append(buf, static_cast<std::size_t>(n));
                }
                ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~OneReplyServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string httpReply(const std::string& disposition, const std::string& body) {
    std::ostringstream out;
    out << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " << body.size()
        << "\r\nConnection: close\r\n";
    if (!disposition.empty()) out << "Content-Disposition: " << disposition << "\r\n";
    out << "\r\n" << body;
    return out.str();
}

// The operator's side of the save panel: answers with a chosen path and remembers what it was asked.
struct ScriptedPanels final : FilePanels {
    std::optional<fs::path> answer;
    std::vector<FilePanelSpec> asked;
    void openFiles(const FilePanelSpec&, std::function<void(const std::vector<fs::path>&)> done) override { done({}); }
    void chooseFolder(const FilePanelSpec&, std::function<void(const std::vector<fs::path>&)> done) override { done({}); }
    void saveFile(const FilePanelSpec& spec, std::function<void(const std::optional<fs::path>&)> done) override {
        asked.push_back(spec);
        onMain([done, a = answer] { done(a); });
    }
};

struct NoAlerts final : Alerts {
    void show(const AlertSpec&, std::function<void(const AlertAnswer&)> done) override {
        onMain([done] { done({}); });
    }
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class GtkDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { JEV_REQUIRE_DISPLAY(); }
    TempDir dir{"gtkdownload"};
};

TEST_F(GtkDownloadTest, AnAttachmentIsSavedWhereTheSavePanelSaysAndAnInlineAnswerIsShown) {
    const std::string body = R"({"memories":["kept"]})";
    OneReplyServer attachment(httpReply("Attachment; filename=\"\"", body));
    OneReplyServer inlined(httpReply("inline", body));
    GtkWorld world;
    world.run([&] {
        Page page(world);
        ScriptedPanels panels;
        NoAlerts alerts;
        auto scheduler = makeGlibScheduler();
        PageDialogs dialogs(alerts, panels, *world.gui.host, *scheduler, [] { return std::string("Jev"); });
        dialogs.attach(*page.view, page.window.get());
        page.view->onResponse([](const NavigationResponse& r) { return PageDialogRules::responseDecision(r); });

        // Shown: the inline answer becomes the page.
        page.view->loadURL("http://127.0.0.1:" + std::to_string(inlined.port()) + "/export");
        // Each load below is a navigation of its own through WebKit's network process, which a loaded machine may
        // keep waiting for long: the waits give up only after the long limit a stopped piece of work is known by.
        ASSERT_TRUE(pumpMainUntil([&] { return !page.finished.empty() || !page.failed.empty(); }, kNoProgressLimit));
        EXPECT_TRUE(panels.asked.empty());

        // Saved: the attachment asks the save panel, which proposes the default name, and lands there.
        const fs::path target = dir.path() / "chosen" / "saved.json";
        fs::create_directories(target.parent_path());
        panels.answer = target;
        page.view->loadURL("http://127.0.0.1:" + std::to_string(attachment.port()) + "/export");
        ASSERT_TRUE(pumpMainUntil([&] { return fs::exists(target) && slurp(target) == body; }, kNoProgressLimit))
            << "the download never arrived at the chosen place";
        ASSERT_EQ(panels.asked.size(), 1u);
        EXPECT_EQ(panels.asked.front().suggestedName, "jev-export.json");
        EXPECT_EQ(panels.asked.front().parent, nullptr);

        // Cancelled: nothing is written anywhere in the folder.
        panels.answer.reset();
        page.view->loadURL("http://127.0.0.1:" + std::to_string(attachment.port()) + "/again");
        ASSERT_TRUE(pumpMainUntil([&] { return panels.asked.size() == 2; }, kNoProgressLimit));
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(500));
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) files += entry.is_regular_file();
        EXPECT_EQ(files, 1u);
    });
}

}  // namespace
}  // namespace jev::test

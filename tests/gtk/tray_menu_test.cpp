// The tray item of resident mode on a desktop with a tray host: the glyph drawn to PNG, and the real program
// seen through a panel of the test's own on the private session bus: the item appears at launch, its menu
// follows the runtime's state, a row clicked over D-Bus runs its command, and the glyph breathes cheaply.
#include <gtest/gtest.h>
#include <cairo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/files.h"
#include "app/text.h"
#include "gtk_world.h"
#include "platform/gtk/tray_glyph.h"
#include "sni_host.h"
#include "support/app_process.h"
#include "support/loopback_port.h"
#include "support/proc_stat.h"
#include "support/raw_http.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/progress_wait.h"

namespace fs = std::filesystem;

namespace jev::test {
namespace {

struct Pixel {
    int r, g, b, a;
};

// A pixel of a PNG at glyph coordinates (22 by 22) times `scale`, with colours un-premultiplied.
Pixel pixelAt(const fs::path& png, double x, double y, double scale) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
    const std::uint32_t v = *reinterpret_cast<const std::uint32_t*>(data + py * stride + px * 4);
    cairo_surface_destroy(s);
    const int a = v >> 24;
    auto un = [a](int c) { return a ? std::min(255, c * 255 / a) : 0; };
    return {un((v >> 16) & 255), un((v >> 8) & 255), un(v & 255), a};
}

bool near(const Pixel& p, int r, int g, int b) {
    return std::abs(p.r - r) < 12 && std::abs(p.g - g) < 12 && std::abs(p.b - b) < 12 && p.a > 200;
}

TEST(TrayGlyph, DrawnToPngWithItsBadgeAndFade) {
    const fs::path out = testOutputDir() / "tray-glyph";
    fs::create_directories(out);
    const double scale = 8;
    struct Look {
        const char* name;
        TrayIconState state;
    };
    const Look looks[] = {
        {"fine", {StatusMark::fine, "#10b981", false, false, 1.0}},
        {"working", {StatusMark::working, "#8b5cf6", false, false, 1.0}},
        {"attention", {StatusMark::attention, "#f59e0b", false, false, 1.0}},
        {"stopped", {StatusMark::stopped, "#f59e0b", false, false, 1.0}},
        {"dreaming-faint", {StatusMark::dreaming, "#8b5cf6", false, true, 0.45}},
        {"paused", {StatusMark::dreaming, "#8b5cf6", true, false, 1.0}},
        {"unknown", {std::nullopt, "", false, false, 1.0}},
    };
    // A contact sheet on a dark panel colour, for a reader of the test run.
    const int cell = static_cast<int>(22 * scale) + 8;
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cell * int(std::size(looks)), cell);
    cairo_t* cr = cairo_create(sheet);
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
    cairo_paint(cr);
    int i = 0;
    for (const Look& look : looks) {
        const fs::path file = out / (std::string(look.name) + ".png");
        ASSERT_TRUE(writeTrayGlyphPng(look.state, file, scale)) << look.name;
        cairo_surface_t* glyph = cairo_image_surface_create_from_png(file.c_str());
        cairo_set_source_surface(cr, glyph, i++ * cell + 4, 4);
        cairo_paint(cr);
        cairo_surface_destroy(glyph);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(sheet, (out / "sheet.png").c_str());
    cairo_surface_destroy(sheet);

    // The hub in the light label colour, whole or at the breath's faint end.
    EXPECT_EQ(pixelAt(out / "fine.png", 9.83, 10.34, scale).a, 255);
    // Above the hub's centre, clear of the spokes, the faint end of the breath shows through.
    EXPECT_NEAR(pixelAt(out / "dreaming-faint.png", 9.83, 8.8, scale).a, 0.45 * 255, 3);
    // The badge centre (17.4, 17.4) in the mark's colour; none while dreaming and breathing, none without a mark.
    EXPECT_TRUE(near(pixelAt(out / "fine.png", 17.4, 17.4, scale), 0x10, 0xb9, 0x81));
    EXPECT_TRUE(near(pixelAt(out / "stopped.png", 17.4, 17.4, scale), 0xf5, 0x9e, 0x0b));
    EXPECT_TRUE(near(pixelAt(out / "attention.png", 17.4, 17.4, scale), 0xf5, 0x9e, 0x0b));
    EXPECT_EQ(pixelAt(out / "dreaming-faint.png", 17.4, 17.4, scale).a, 0);
    EXPECT_EQ(pixelAt(out / "unknown.png", 17.4, 17.4, scale).a, 0);
    // The working arc leaves its last quarter open (up and right of the centre), and its ring is drawn below.
    EXPECT_EQ(pixelAt(out / "working.png", 17.4 + 1.3, 17.4 - 1.3, scale).a, 0);
    EXPECT_TRUE(near(pixelAt(out / "working.png", 17.4, 17.4 + 1.85, scale), 0x8b, 0x5c, 0xf6));
    // The pause badge: two light bars with a gap between them.
    EXPECT_GT(pixelAt(out / "paused.png", 17.4 - 1.5, 17.4, scale).a, 200);
    EXPECT_GT(pixelAt(out / "paused.png", 17.4 + 1.5, 17.4, scale).a, 200);
    EXPECT_EQ(pixelAt(out / "paused.png", 17.4, 17.4, scale).a, 0);
}

// ---- The real program with a tray host --------------------------------------------------------------------

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

std::string logOf(const AppProcess& app) { return readFile(app.log).value_or(""); }

pid_t serverPid(const TempDir& dir) {
    auto text = readFile(dir / "support" / "native" / "run" / "jev-runtime.pid");
    return text ? static_cast<pid_t>(std::atoi(text->c_str())) : -1;
}

// The first row's label and the labels of every visible row, as the panel reads them.
std::string firstLabel(SniHost& host) {
    auto rows = host.menu();
    return rows.empty() ? std::string() : rows.front().label;
}

class ResidentTray : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtkTestSetUp()) GTEST_SKIP() << "no display to test on";
        const fs::path runtime = dir / "support" / "runtime";
        fs::create_directories(runtime);
        fs::copy(fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template", runtime, fs::copy_options::recursive);
        const fs::path deploy = runtime / "deploy" / "domo";
        const std::string version = trimWhitespaceAndNewlines(readFile(runtime / "VERSION").value_or(""));
        // A free port can be taken by another test program before the runtime listens on it: the install says so,
        // and is run again on other ports.
        int installed = -1;
        for (int attempt = 0; attempt < 5 && installed != 0; ++attempt) {
            port = unusedLoopbackPort();
            std::string env = "JEV_DOMO_API_PORT=" + std::to_string(port) + " JEV_DOMO_MCP_PORT=" +
                              std::to_string(unusedLoopbackPort()) + " JEV_APP_VERSION=" + version +
                              " JEV_ADMIN_EMAIL=admin@jev.test JEV_ADMIN_PASSWORD='correct horse battery staple'";
            for (const auto& [k, v] : RuntimeServer::testControlEnvironment()) env += " " + k + "='" + v + "'";
            const std::string install = "env " + env + " bash '" + (deploy / "install.sh").string() + "' > '" +
                                        (dir / "install.log").string() + "' 2>&1";
            installed = std::system(install.c_str());
            if (installed != 0 &&
                readFile(dir / "install.log").value_or("").find("JEV_NATIVE_PORT_TAKEN") == std::string::npos)
                break;
        }
        ASSERT_EQ(installed, 0) << readFile(dir / "install.log").value_or("");
        // The runtime reads with a model: the status line is the runtime's own health, not a missing model.
        ASSERT_TRUE(connectModel());
        // Set up and under the current terms: the launch goes resident.
        dir.write("support/runtime/deploy/domo/.jev-domo-state.json",
                  R"({"mcp_token":"token","onboarding_complete":true,"terms_accepted_version":"2026-12-06"})");
    }
    void TearDown() override {
        if (app.pid > 0 && waitpid(app.pid, nullptr, WNOHANG) == 0) {
            kill(app.pid, SIGINT);
            waitAppExit(app.pid, jev::test::kNoProgressLimit);
        }
        if (pid_t p = serverPid(dir); p > 1) kill(p, SIGKILL);
    }

    // One request to the runtime's test switch.
    bool testControl(const std::string& path, const std::string& body) {
        RawHttpConnection c(port);
        c.send(rawRequestText("POST", path, port,
                              "Content-Type: application/json\r\nX-Jev-Test-Control: " + RuntimeServer::testControlSecret() + "\r\n",
                              body));
        auto reply = c.read(10);
        return reply && reply->status == 200;
    }
    // Signs in as the administrator and stores a model connector (a local model server's).
    bool connectModel() {
        RawHttpConnection login(port);
        login.send(rawRequestText("POST", "/auth/login", port, "Content-Type: application/json\r\n",
                                  R"({"email":"admin@jev.test","password":"correct horse battery staple"})"));
        const auto signedIn = login.read(10);
        if (!signedIn || signedIn->status != 200) return false;
        const std::string cookie = signedIn->header("set-cookie").substr(0, signedIn->header("set-cookie").find(';'));
        RawHttpConnection put(port);
        put.send(rawRequestText("PUT", "/llm-connectors/default", port,
                                "Content-Type: application/json\r\nCookie: " + cookie + "\r\n",
                                R"({"provider":"ollama","model":"llama3","base_url":"http://127.0.0.1:11434"})"));
        const auto stored = put.read(10);
        return stored && stored->status == 200;
    }
    // Scripts the runtime's dream state.
    bool setDreaming(bool dreaming) {
        return testControl("/__test__/state", std::string(R"({"dream":{"dreaming":)") + (dreaming ? "true" : "false") + "}}");
    }

    TempDir dir{"tray"};
    int port = 0;
    AppProcess app;
};

TEST_F(ResidentTray, TheItemAppearsAtLaunchAndItsMenuFollowsTheRuntime) {
    SniHost host;
    app = launchApp(dir, "app", true);
    ASSERT_TRUE(host.waitForItem(jev::test::kNoProgressLimit)) << logOf(app);

    // The item: its glyph by name from its own icon folder, its title, and its menu.
    const std::string icon = host.itemText("IconName");
    EXPECT_EQ(icon.rfind("jev-glyph-", 0), 0u) << icon;
    EXPECT_TRUE(fs::exists(fs::path(host.itemText("IconThemePath")) / (icon + ".png"))) << host.itemText("IconThemePath");
    EXPECT_EQ(host.itemText("Title"), "Jev");
    EXPECT_EQ(host.itemText("Status"), "Active");

    // Healthy once the first poll answered; the power rows are there but hidden.
    ASSERT_TRUE(waitUntil([&] { return firstLabel(host) == "Jev is healthy"; }, jev::test::kNoProgressLimit))
        << firstLabel(host) << "\n" << logOf(app);
    auto rows = host.menu();
    for (const char* label : {"Pause capture (Early)", "Check for updates…", "Talk to Jev", "Memories", "Activity",
                              "Playbooks", "Settings", "Advanced", "Quit Jev"}) {
        const SniRow* row = SniHost::find(rows, label);
        ASSERT_NE(row, nullptr) << label;
        EXPECT_TRUE(row->visible && row->enabled) << label;
    }
    // Row images: the drawn mark on the status line, theme icons on the others.
    EXPECT_TRUE(SniHost::find(rows, "Jev is healthy")->iconData);
    EXPECT_EQ(SniHost::find(rows, "Memories")->iconName, "starred-symbolic");
    EXPECT_EQ(SniHost::find(rows, "Quit Jev")->iconName, "system-shutdown-symbolic");
    ASSERT_NE(SniHost::find(rows, "Full web UI"), nullptr);
    EXPECT_FALSE(SniHost::find(rows, "Full web UI")->visible);
    EXPECT_FALSE(SniHost::find(rows, "Jev is healthy")->enabled);
    ASSERT_NE(SniHost::find(rows, "Uninstall Jev..."), nullptr);

    // The program at rest with a still glyph, for comparison with the breathing below.
    auto cpuOver = [&](std::chrono::seconds span) {
        const long before = cpuTicks(app.pid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(span);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return double(cpuTicks(app.pid) - before) / sysconf(_SC_CLK_TCK) / seconds;
    };
    const double resting = cpuOver(std::chrono::seconds(5));

    // The runtime starts dreaming: the next poll turns the menu and the glyph, which now breathes.
    ASSERT_TRUE(setDreaming(true));
    ASSERT_TRUE(waitUntil([&] { return firstLabel(host) == "Jev is dreaming"; }, jev::test::kNoProgressLimit))
        << firstLabel(host) << "\n" << logOf(app);
    rows = host.menu();
    ASSERT_NE(SniHost::find(rows, "See dream progress"), nullptr);
    EXPECT_FALSE(SniHost::find(rows, "Uninstall Jev...")->enabled);

    // Breathing: a cycle of pre-drawn frames swapped by name a few times a second, and the program's CPU use then.
    const int changesBefore = host.iconChanges();
    const double cpu = cpuOver(std::chrono::seconds(10));
    const int changes = host.iconChanges() - changesBefore;
    std::printf("[ figures  ] breathing: %d icon changes in 10 s, program CPU %.2f%% of one core (still: %.2f%%)\n",
                changes, cpu * 100, resting * 100);
    EXPECT_GE(changes, 30) << "the glyph does not seem to breathe";
    EXPECT_LE(changes, 60) << "more icon changes than the frame rate";
    EXPECT_LT(cpu, 0.05);
    EXPECT_NE(host.itemText("IconName"), icon);
    // Each frame's file is drawn once; the fade is symmetric, so sixteen frames take nine files.
    int breathFiles = 0;
    for (const auto& entry : fs::directory_iterator(host.itemText("IconThemePath")))
        if (entry.path().filename().string().find("-0-1-") != std::string::npos) ++breathFiles;
    EXPECT_EQ(breathFiles, 9);

    // The dream ends: the menu and a still glyph come back.
    ASSERT_TRUE(setDreaming(false));
    ASSERT_TRUE(waitUntil([&] { return firstLabel(host) == "Jev is healthy"; }, jev::test::kNoProgressLimit)) << logOf(app);
    const int still = host.iconChanges();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(host.iconChanges(), still) << "the glyph still changes after the dream";
}

TEST_F(ResidentTray, RowsClickedThroughThePanelRunTheirCommands) {
    SniHost host;
    // The preference that shows the power rows (a tray menu cannot see held keys).
    dir.write("config/Jev Domo/defaults.json", R"({"jevShowPowerRows": true})");
    app = launchApp(dir, "app", true);
    ASSERT_TRUE(host.waitForItem(jev::test::kNoProgressLimit)) << logOf(app);
    ASSERT_TRUE(waitUntil([&] { return firstLabel(host) == "Jev is healthy"; }, jev::test::kNoProgressLimit)) << logOf(app);

    // "Memories" opens the compact window on its view.
    const SniRow* memories = SniHost::find(host.menu(), "Memories");
    ASSERT_NE(memories, nullptr);
    ASSERT_TRUE(host.click(memories->id));
    EXPECT_TRUE(waitUntil([&] { return logOf(app).find("[lantern] open memories entry=none") != std::string::npos; },
                          jev::test::kNoProgressLimit))
        << logOf(app);

    // The playbooks switch is never optimistic: a refused change leaves the check mark and opens nothing.
    auto playbooks = [&] {
        const SniRow* row = SniHost::find(host.menu(), "Playbooks and Studio");
        return row ? *row : SniRow{};
    };
    host.open();
    ASSERT_TRUE(waitUntil([&] { return playbooks().visible && playbooks().toggled == false; }, jev::test::kNoProgressLimit))
        << logOf(app);
    host.close();
    ASSERT_TRUE(testControl("/__test__/control",
                            R"({"faults":[{"path":"/jev-config","method":"PATCH","status":500,"times":1}]})"));
    ASSERT_TRUE(host.click(playbooks().id));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(playbooks().toggled, std::optional<bool>(false));
    EXPECT_EQ(logOf(app).find("[lantern] open settings"), std::string::npos);
    // Accepted: the mark follows the value the runtime reports back, and Settings opens.
    ASSERT_TRUE(host.click(playbooks().id));
    EXPECT_TRUE(waitUntil([&] { return playbooks().toggled == true; }, jev::test::kNoProgressLimit)) << logOf(app);
    EXPECT_TRUE(waitUntil([&] { return logOf(app).find("[lantern] open settings entry=none") != std::string::npos; },
                          jev::test::kNoProgressLimit))
        << logOf(app);

    // "Quit Jev" is the operator's quit: the program stops the runtime's services and ends.
    const SniRow* quit = SniHost::find(host.menu(), "Quit Jev");
    ASSERT_NE(quit, nullptr);
    ASSERT_TRUE(host.click(quit->id));
    EXPECT_EQ(waitAppExit(app.pid, std::chrono::seconds(90)), 0) << logOf(app);
    EXPECT_NE(logOf(app).find("[menu] quit"), std::string::npos);
}

// The menu's model line follows the runtime's connector state, switched here through its test switch: each healthy
// poll reads it.
TEST_F(ResidentTray, TheModelLineFollowsTheConnectorState) {
    SniHost host;
    app = launchApp(dir, "app", true);
    ASSERT_TRUE(host.waitForItem(jev::test::kNoProgressLimit)) << logOf(app);
    ASSERT_TRUE(waitUntil([&] { return firstLabel(host) == "Jev is healthy"; }, jev::test::kNoProgressLimit))
        << firstLabel(host) << "\n" << logOf(app);
    const std::pair<const char*, const char*> steps[] = {
        {"none", "Jev needs a model"},
        {"allowance", "This month's sponsored credit is used"},
        {"failing", "Jev can't reach its model"},
        {"ok", "Jev is healthy"},
    };
    for (const auto& [state, line] : steps) {
        ASSERT_TRUE(testControl("/__test__/connector-state", std::string(R"({"state":")") + state + "\"}")) << state;
        EXPECT_TRUE(waitUntil([&, line = line] { return firstLabel(host) == line; }, jev::test::kNoProgressLimit))
            << state << ": " << firstLabel(host) << "\n" << logOf(app);
    }
}

}  // namespace
}  // namespace jev::test

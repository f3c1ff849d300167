// What pages look like in the real web view: the tool marks paint in the colour of their holder, and a sample
// of the component sheet is kept as a picture for whoever reads the test run.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "gtk_world.h"
#include "pages/design_tokens.h"
#include "pages/surface_logos.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace jev::test {
namespace {

constexpr int kCell = 60;  // each mark sits in a 48 px box at the top left of a 60 px cell

struct Rgb {
    int r, g, b;
};

// Owns the cairo surface for its lifetime. A file that cannot be read still yields a surface, one
// in an error state, so check ok() before at(): such a surface has no pixel data to read.
class Picture {
public:
    explicit Picture(const fs::path& png) : surface_(cairo_image_surface_create_from_png(png.c_str())) {
        // Cairo asks for a flush before the pixels are read directly through the data pointer, as
        // at() does.
        cairo_surface_flush(surface_);
    }
    ~Picture() { cairo_surface_destroy(surface_); }
    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    // Does no bounds check: x and y must lie inside the picture.
    Rgb at(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        // The stride is in bytes and may be larger than four times the width, so y moves the byte
        // pointer first and x then steps in whole 32-bit pixels.
        const auto p = reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface_))[x];
        // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0xffff0000 gives
        // {255, 0, 0}. The top byte is dropped.
        return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
    }

private:
    cairo_surface_t* surface_;
};

// Turns the callback of gtkSnapshotPNG into a plain result by running the main loop until it
// answers. False means either that the wait gave up or that the snapshot reported a failure.
bool snapshot(WebView& view, const fs::path& png) {
    // Empty means no answer yet, which a plain bool could not tell from an answer of false.
    std::optional<bool> written;
    gtkSnapshotPNG(view, png, [&](bool ok) { written = ok; });
    return pumpMainUntil([&] { return written.has_value(); }) && *written;
}

TEST(GtkPageLook, ToolMarksPaintOnlyInTheirHoldersColour) {
    JEV_REQUIRE_DISPLAY();
    TempDir dir("marks");
    GtkWorld world;
    world.run([&] {
        std::string cells;
        std::vector<std::string> keys;
        // Keys and cells grow in the same pass, so keys[i] names the mark drawn in cell i, counted
        // from the left.
        for (const auto& [key, svg] : JevSurfaceLogos::marks()) {
            keys.push_back(key);
            cells += "<span>" + svg + "</span>";
        }
        // The holder's colour is pure red on black. A mark that takes it over has soft edges that
        // are darker reds, with green and blue still near zero. flex:none stops the cells from
        // shrinking, which keeps them on the 60 px grid that the pixel loops assume.
        const std::string html =
            "<!doctype html><meta charset='utf-8'><style>html,body{margin:0;background:#000}"
            "body{display:flex;color:rgb(255,0,0)}span{display:block;flex:none;width:" + std::to_string(kCell) +
            "px;height:" + std::to_string(kCell) + "px}svg{display:block;width:48px;height:48px}</style><body>" +
            cells + "</body>";
        // Sixteen cells of 60 px make 960 px. Cells do not shrink or wrap, so a seventeenth mark
        // would run past the window's edge and needs a larger factor here.
        auto window = world.gui.windows->createMainWindow(MainWindowSpec{"Marks", {kCell * 16, 200}, std::nullopt});
        window->present();
        WebView& view = window->createWebView(WebViewOptions{});
        bool painted = false;
        // Registered before the load starts, so that the first paint cannot slip by unnoticed.
        gtkOnFirstPaint(view, [&] { painted = true; });
        view.loadHTML(html, "file://" + dir.path().string() + "/");
        ASSERT_TRUE(pumpMainUntil([&] { return painted; }));
        const fs::path png = dir / "marks.png";
        ASSERT_TRUE(snapshot(view, png));
        Picture picture(png);
        ASSERT_TRUE(picture.ok());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(keys[i]);
            int red = 0, other = 0;
            for (int y = 0; y < kCell; ++y)
                for (int x = 0; x < kCell; ++x) {
                    // Mark 2, for example, is read from x = 120 to 179.
                    const Rgb p = picture.at(static_cast<int>(i) * kCell + x, y);
                    // (255, 0, 0) counts as red and (255, 255, 255) as other. A dim edge such as
                    // (90, 0, 0) counts as neither, and the black ground falls out the same way.
                    if (p.g > 24 || p.b > 24) ++other;
                    else if (p.r > 100) ++red;
                }
            // At least 41 of the cell's 3600 pixels must be clearly red, so an empty or nearly
            // invisible mark fails.
            EXPECT_GT(red, 40) << "the mark draws (almost) nothing";
            EXPECT_EQ(other, 0) << "the mark paints in a colour of its own";
        }
    });
}

// Judges nothing about the look itself: it passes once the picture is written and can be read
// back.
TEST(GtkPageLook, ComponentSampleIsKeptAsAPicture) {
    JEV_REQUIRE_DISPLAY();
    TempDir dir("components");
    GtkWorld world;
    world.run([&] {
        std::string marks;
        // The ids are listed by hand, and each serves both to fetch the mark and as the label
        // beside it. Fifteen of them fill five rows of the three-column grid.
        for (const auto& id : {"claude-code", "codex", "gemini", "cursor", "vscode", "qwen", "ollama", "opencode",
                               "antigravity", "anythingllm", "codewhale", "telegram", "browser", "jev", "kilo"})
            marks += "<div class='jev-tool'><span class='jev-tool-logo'>" + JevSurfaceLogos::svg(id) +
                     "</span><span class='jev-tool-name'>" + id + "</span></div>";
        const std::string html =
            "<!doctype html><meta charset='utf-8'>" + DesignTokens::styleElement() + ComponentSheet::styleElement(JEV_TEST_RESOURCES_DIR) +
            "<style>body{margin:0}.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:8px}</style>"
            "<body class='jev'><main class='jev-page'><div class='jev-page-inner'>"
            "<p class='eyebrow'>Components</p><h1>Everything in one look</h1>"
            "<p class='jev-lead'>Buttons, notes, chips and the tool marks, drawn with the token sheet.</p>"
            "<div class='jev-btn-row'><a class='jev-btn primary'>Continue</a><a class='jev-btn secondary'>Back</a>"
            "<span class='jev-btn neutral is-disabled'><i class='jev-orbit'></i>Working</span></div>"
            "<div class='jev-note'>Jev left the file unchanged.</div>"
            "<div class='jev-card'><div class='jev-card-head'><h2>Memory</h2><span class='jev-live'>"
            "<i class='jev-live-dot'></i>Live</span></div><div class='grid'>" + marks +
            "</div></div></div></main></body>";
        auto window = world.gui.windows->createMainWindow(MainWindowSpec{"Components", {1024, 780}, std::nullopt});
        window->present();
        WebView& view = window->createWebView(WebViewOptions{});
        bool painted = false;
        gtkOnFirstPaint(view, [&] { painted = true; });
        view.loadHTML(html, "file://" + dir.path().string() + "/");
        ASSERT_TRUE(pumpMainUntil([&] { return painted; }));
        // The condition is never true, so this simply runs the main loop for 400 ms and lets the
        // page go on drawing after its first paint.
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(400));
        // Written to the test output folder, not to dir, which here gives the page its base
        // address.
        const fs::path png = testOutputDir() / "components.png";
        ASSERT_TRUE(snapshot(view, png));
        // Loads the file again to show that it decodes as a PNG.
        EXPECT_TRUE(Picture(png).ok());
    });
}

}  // namespace
}  // namespace jev::test

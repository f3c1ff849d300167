#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "pages/onboarding_shell.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev {
namespace {

using nlohmann::json;

// Runs the shell document's own script under Node with a small stand-in for the DOM, to show that the
// document boots from its baked-in payload and that window.jevRender redraws it again and again.
const char* const kHarness = R"JS(
const fs = require('fs');
const els = {};
function node(id) {
  const n = { id, innerHTML: '', className: '', attrs: { }, textContent: '',
              setAttribute(k, v) { this.attrs[k] = v; }, removeAttribute(k) { delete this.attrs[k]; },
              remove() { delete els[this.id]; } };
  els[id] = n;
  return n;
}
['shell', 'scene', 'card', 'back', 'primary'].forEach(node);
global.window = global;
global.requestAnimationFrame = (f) => f();
global.scrollTo = () => {};
global.document = {
  getElementById: (id) => els[id] || null,
  querySelectorAll: () => [],
  createElement: () => ({ id: '', textContent: '', remove() { delete els[this.id]; } }),
  body: { style: { props: {}, setProperty(k, v) { this.props[k] = v; } },
          appendChild(s) { els[s.id] = s; (0, eval)(s.textContent); } },
};
const page = fs.readFileSync(process.argv[2], 'utf8');
const start = page.lastIndexOf('<script>');
const end = page.lastIndexOf('</script>');
(0, eval)(page.slice(start + '<script>'.length, end));
const snap = () => ({ shell: els.shell.className, scene: els.scene.innerHTML, card: els.card.innerHTML,
                      back: els.back.innerHTML, primary: els.primary.innerHTML,
                      ready: 'data-ready' in els.card.attrs, energy: document.body.style.props['--jev-energy'],
                      wired: global.jevWired || 0 });
const out = { type: typeof window.jevRender, boot: snap() };
const next = { shellClass: 'shell open-shell page-identity', scene: '', card: '<h1>Next</h1>', back: '<span></span>',
               primary: '', wiring: 'let n = 1; window.jevWired = (window.jevWired || 0) + n;', energy: 0.9 };
window.jevRender(next);
window.jevRender(next);
out.again = snap();
process.stdout.write(JSON.stringify(out));
)JS";

TEST(OnboardingShellScript, BootsFromItsPayloadAndRedrawsThroughJevRender) {
    // The lookup exits non-zero when node is not on the PATH, so a machine without it skips the
    // test instead of failing.
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    test::TempDir dir("shelljs");
    const json payload = OnboardingShell::welcomePayload({"Jev", "jev.app"});
    const auto page = dir.write("shell.html", OnboardingShell::document(JEV_TEST_RESOURCES_DIR, payload));
    const auto harness = dir.write("harness.js", kHarness);
    // Standard error is merged into the output so that a JavaScript exception's text appears in
    // the message of the exit check below.
    const std::string command = "node '" + harness.string() + "' '" + page.string() + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    // Appends exactly the bytes each read returned, so output longer than the buffer arrives
    // whole. The pipe is drained before pclose, which waits for the child to exit.
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    const json out = json::parse(output);

    EXPECT_EQ(out["type"], "function");
    const json& boot = out["boot"];
    EXPECT_EQ(boot["shell"], payload["shellClass"]);
    EXPECT_EQ(boot["scene"], payload["scene"]);
    EXPECT_EQ(boot["card"], payload["card"]);
    EXPECT_EQ(boot["back"], payload["back"]);
    EXPECT_EQ(boot["primary"], payload["primary"]);
    // The harness runs animation frame callbacks at once, so work the script puts off to a frame
    // is already done when the snapshot is taken.
    EXPECT_EQ(boot["ready"], true);
    EXPECT_EQ(boot["energy"], "0.18");
    // The welcome payload's wiring is empty, so nothing has created the counter and the harness
    // reports its fallback of 0.
    EXPECT_EQ(boot["wired"], 0);

    const json& again = out["again"];
    EXPECT_EQ(again["shell"], "shell open-shell page-identity");
    EXPECT_EQ(again["card"], "<h1>Next</h1>");
    EXPECT_EQ(again["primary"], "");
    EXPECT_EQ(again["energy"], "0.9");
    // Both redraws run the same wiring, each adding 1 to a counter that boot left unset: 0 + 1 + 1
    // = 2. A skipped run would give 1.
    EXPECT_EQ(again["wired"], 2) << "the page script runs once per drawing, also when it declares names again";
}

}  // namespace
}  // namespace jev

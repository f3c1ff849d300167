// The hosted model's identity pieces over the product's wiring, in a temporary deploy folder: the consent in
// the user defaults and the state file's copies, the device id, and the linked-computer question asked of a
// stand-in product site on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/features/setup_api.h"
#include "app/text.h"
#include "models/jev_key_flow.h"
#include "models/models.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "support/product_site.h"
#include "wiring/app_models_host.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace jev {
namespace {

struct Identity : test::WizardApp<test::DrawnWizard> {
    explicit Identity(ModelsSettings settings = {})
        : WizardApp("JEV_UI_TOKEN=t\n", [settings](JevDomoApp& a, Features& features) mutable {
              features.models = makeWiredModels(a, std::move(settings));
          }) {}
    Models& models() { return dynamic_cast<Models&>(app->models()); }
    Defaults& defaults() { return app->defaults(); }
    fs::path stateFile() { return f.deploy() / ".jev-domo-state.json"; }
    Json state() {
        std::ifstream in(stateFile());
        return Json::parse(in, nullptr, false);
    }
};

TEST(ModelIdentity, ConsentIsRecordedAndCopiedOnlyIntoAStateFileThatExists) {
    Identity id;
    ASSERT_FALSE(fs::exists(id.stateFile()));
    id.models().recordJevModelConsent(true);
    EXPECT_EQ(id.defaults().string("jevModelConsentVersion"), std::optional<std::string>("2026-10-19"));
    const std::string at = id.defaults().string("jevModelConsentAt").value_or("");
    EXPECT_EQ(at.size(), 20u) << at;
    EXPECT_EQ(at.back(), 'Z');
    EXPECT_TRUE(jevModelConsentAccepted(id.defaults()));
    EXPECT_FALSE(fs::exists(id.stateFile())) << "the state file is never made here";

    // Once the file exists, the copies go into it; a withdrawal stores empty texts everywhere.
    id.f.writeState(R"({"mcp_token":"keep"})");
    id.models().recordJevModelConsent(true);
    EXPECT_EQ(id.state().value("jev_model_consent_version", ""), "2026-10-19");
    EXPECT_EQ(id.state().value("mcp_token", ""), "keep");
    id.models().recordJevModelConsent(false);
    EXPECT_EQ(id.defaults().string("jevModelConsentVersion"), std::optional<std::string>(""));
    EXPECT_EQ(id.defaults().string("jevModelConsentAt"), std::optional<std::string>(""));
    EXPECT_EQ(id.state()["jev_model_consent_version"], "");
    EXPECT_EQ(id.state()["jev_model_consent_at"], "");
    EXPECT_FALSE(jevModelConsentAccepted(id.defaults()));

    // The page message reaches the same record.
    id.app->models().handleJevKeyBridge("jevModelConsent", Json{{"agreed", true}});
    EXPECT_TRUE(jevModelConsentAccepted(id.defaults()));
    id.app->models().handleJevKeyBridge("jevModelConsent", Json{{"agreed", "yes"}});
    EXPECT_FALSE(jevModelConsentAccepted(id.defaults()));
}

TEST(ModelIdentity, DeviceIdRows) {
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    struct Row {
        std::optional<std::string> stateFile;  // none: no state file
        std::optional<std::string> userDefault;
        std::string answer;                    // "new": a fresh lower-case UUID
        std::optional<std::string> storedInState;
        std::string storedDefault;             // "answer": the answer
    } rows[] = {
        // The state file's valid id wins, exactly as stored, and nothing is written.
        {R"({"jev_device_id":")" + upper + R"("})", other, upper, upper, other},
        // Not a UUID in the state file: the user default, which then replaces it there.
        {R"({"jev_device_id":"not-a-uuid"})", other, other, other, other},
        {R"({"jev_device_id":42})", upper, lower, lower, lower},
        {"[1,2]", std::nullopt, "new", std::nullopt, "answer"},
        // No state file: the default, lower-cased and rewritten so.
        {std::nullopt, upper, lower, std::nullopt, lower},
        {std::nullopt, std::string("garbage"), "new", std::nullopt, "answer"},
    };
    for (const Row& r : rows) {
        Identity id;
        if (r.stateFile) id.f.writeState(*r.stateFile);
        if (r.userDefault) id.defaults().setString("jevDeviceID", *r.userDefault);
        const std::string got = id.app->models().jevDeviceID();
        if (r.answer == "new") {
            EXPECT_EQ(got.size(), 36u);
            EXPECT_EQ(got, toLowerAscii(got));
        } else {
            EXPECT_EQ(got, r.answer) << r.stateFile.value_or("(no file)");
        }
        EXPECT_EQ(id.defaults().string("jevDeviceID"), std::optional<std::string>(r.storedDefault == "answer" ? got : r.storedDefault))
            << r.stateFile.value_or("(no file)");
        if (r.storedInState) {
            EXPECT_EQ(id.state().value("jev_device_id", ""), *r.storedInState);
        }
        if (!r.stateFile) {
            EXPECT_FALSE(fs::exists(id.stateFile()));
        }
        // Asked again, the same id.
        EXPECT_EQ(id.app->models().jevDeviceID(), got);
    }
}

TEST(ModelIdentity, TheLinkedQuestionTellsTheModelStepOnly) {
    test::ProductSite site;
    site.answer("GET", "/api/jev-key/bound", {{200, R"({"bound":true,"email":"  ann@example.org "})"}});
    ModelsSettings settings;
    settings.keySiteBase = site.address();
    Identity id(settings);
    const std::string device = id.app->models().jevDeviceID();

    // On another page the address is taken, and the page is not told.
    id.app->setup().loadUseWithPage("");
    id.app->shell().showWindow();
    id.models().askWhetherThisMacIsLinked();
    ASSERT_TRUE(pumpMainUntil([&] { return id.app->models().jevKeyWait().boundEmail == "ann@example.org"; }));
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.requests()[0].route(), "/api/jev-key/bound");
    EXPECT_EQ(site.requests()[0].query("device_id"), device);
    EXPECT_EQ(id.app->models().jevKeyWait().email, "ann@example.org");
    // Known for the life of the process: not asked again.
    id.models().askWhetherThisMacIsLinked();
    pumpMainPending();
    EXPECT_EQ(site.requests().size(), 1u);

    // On the model step, with a link out: the page hears it, and the link's address stays.
    Identity step(settings);
    step.app->setup().loadApiKeyPage("", false);
    auto* view = step.view();
    step.app->models().changeJevKeyWait([](JevKeyWait& w) {
        w.nonce = "n1";
        w.email = "typed@example.org";
    });
    step.models().askWhetherThisMacIsLinked();
    ASSERT_TRUE(pumpMainUntil([&] { return step.app->models().jevKeyWait().boundEmail == "ann@example.org"; }));
    EXPECT_EQ(step.app->models().jevKeyWait().email, "typed@example.org");
    bool told = false;
    for (const auto& script : view->scripts())
        told |= script.find(R"(window.jevKeyBound({"email":"ann@example.org"}))") != std::string::npos;
    EXPECT_TRUE(told);
}

}  // namespace
}  // namespace jev

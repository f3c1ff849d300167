// The hosted model's identity pieces: the operator's consent, this computer's device id, and whether the
// product's web service links this computer to a sign-up address.
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/iso_time.h"
#include "app/local_only.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "app/text.h"
#include "app/url_text.h"
#include "app/uuid.h"
#include "models/jev_key_flow.h"
#include "models/models.h"
#include "models/models_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"

namespace jev {

using Json = nlohmann::json;

namespace {

constexpr const char* kConsentAtKey = "jevModelConsentAt";
constexpr const char* kDeviceIDKey = "jevDeviceID";

// A UUID in its 36-character text form, hexadecimal digits in either case.
bool isUUIDText(const std::string& text) {
    // The length is settled first, so the fixed dash positions below are in range. They split the
    // 36 characters into groups of 8, 4, 4, 4 and 12.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte can
        // be.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// An unknown path counts as no file. The error code overload turns a failed lookup into false
// instead of an exception.
bool exists(const std::optional<std::filesystem::path>& file) {
    std::error_code ec;
    return file && std::filesystem::is_regular_file(*file, ec);
}

}  // namespace

std::string ModelsSettings::defaultKeySiteBase() { return JevKeyFlow::siteBase(); }

// Withdrawing takes the same path as agreeing: it writes empty strings over the version and the
// time, and the keys stay in place.
void Models::recordJevModelConsent(bool agreed) {
    const std::string version = agreed ? JevKeyFlow::kConsentVersion : "";
    const std::string at = agreed ? iso8601Now() : "";
    host_.defaults().setString(JevKeyFlow::kConsentVersionKey, version);
    host_.defaults().setString(kConsentAtKey, at);
    // The state file gets the copies only when it is there already; it is never made here.
    if (exists(host_.stateFilePath()))
        host_.updateStateFile(Json{{"jev_model_consent_version", version}, {"jev_model_consent_at", at}});
    logLine(std::string("[jev-model] consent ") + (agreed ? "given, version " + version : "withdrawn"));
}

// A valid id in the state file wins and is returned as it is written there. Otherwise the saved
// setting is used, and failing that a new UUID; in both of these cases the id is lowercased and
// stored, so later calls find the same one.
std::string Models::jevDeviceID() {
    const auto stateFile = host_.stateFilePath();
    if (stateFile) {
        if (auto text = readFile(*stateFile)) {
            // Parsing without exceptions makes damaged JSON a discarded value, which is not an
            // object, so the lookup falls through to the setting.
            const Json state = Json::parse(*text, nullptr, false);
            if (state.is_object()) {
                const auto id = state.find("jev_device_id");
                if (id != state.end() && id->is_string() && isUUIDText(id->get<std::string>()))
                    return id->get<std::string>();
            }
        }
    }
    std::string id = host_.defaults().string(kDeviceIDKey).value_or("");
    // A missing setting became "" above and fails the length check, so it gets a new id just as
    // malformed text does.
    if (!isUUIDText(id)) id = uuidV4();
    id = toLowerAscii(id);
    host_.defaults().setString(kDeviceIDKey, id);
    if (exists(stateFile)) host_.updateStateFile(Json{{"jev_device_id", id}});
    return id;
}

void Models::askWhetherThisMacIsLinked() {
    // Once an address is bound there is nothing left to ask, and no request goes out.
    if (!jevKeyWait().boundEmail.empty()) return;
    const std::string url = keySiteBase_ + "/api/jev-key/bound?device_id=" + percentEncode(jevDeviceID());
    const bool localOnly = host_.localOnlyIsOn();
    auto request = keySiteGet(url, 10, localOnly);
    if (!request) return;
    listsHttp_.send(std::move(*request), localOnly, [this, life = life_.weak()](ProviderReply reply) {
        const HttpResponse& r = reply.response;
        // An unanswered request is passed on as status 0 with no body.
        auto email = JevKeyFlow::bound(r.answered ? r.status : 0,
                                       r.answered ? std::optional<std::string>(r.body) : std::nullopt);
        onMain([this, life, email = std::move(email)] {
            if (!life.alive() || !email) return;
            logLine("[jevs-model] this computer is linked to a sign-up email");
            thisMacIsLinked(*email);
        });
    });
}

void Models::thisMacIsLinked(const std::string& email) {
    changeJevKeyWait([&email](JevKeyWait& wait) {
        wait.boundEmail = email;
        // While a nonce is held or a send is under way, the address in use stays as it is and the
        // linked one is recorded beside it.
        if (!wait.nonce && !wait.sending) wait.email = email;
    });
    // The link is stored above whatever page is showing; this answer is just for a model page that
    // is on screen.
    if (host_.currentSetupPage() == "api-key" && host_.mainWindowExists())
        host_.page().answer("jevKeyBound", Json{{"email", email}});
}

}  // namespace jev

#pragma once
// The four reports to the product site share one shape: a compact JSON object posted to the report's path with the
// headers Content-Type, X-Jev-App-Token and User-Agent in that order, no cookie, and the same Local-only gate:
// while Local only is on, a report leaves only when the site's host is on this computer or the local network.
// The site's base address and the application token are build settings; the environment may point them elsewhere
// (tests point them at a loopback stand-in).
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/http_engine.h"

namespace jev {

enum class SiteReport { healthReport, postbox, feedback, welcome };

struct SiteEndpoint {
    std::string path;
    double timeoutSeconds = 15;
    std::string userAgent;
};

// The report's row: path, timeout and User-Agent (`appVersion`: this build's version).
SiteEndpoint siteEndpoint(SiteReport report, const std::string& appVersion);
// What a report does when Local only keeps it in: a log line for the health report, feedback and the welcome
// e-mail; the postbox's alert text for a letter.
std::string localOnlyRefusal(SiteReport report);

// The product site's base address (scheme and host): JEV_DOMO_PRODUCT_SITE_URL when set and not blank, else the
// build's value. The application token: JEV_DOMO_APP_TOKEN when set and not blank, else the build's value.
std::string productSiteBaseURL();
std::string applicationToken();

// The host of a URL ("" when it has none): what lies between "//" and the next "/", "?" or "#", without user
// information and port; an IPv6 address keeps its brackets.
std::string hostOfURL(const std::string& url);

// The request of one report; none when the body cannot be serialised (text that is not UTF-8).
std::optional<HttpRequest> siteRequest(SiteReport report, const nlohmann::json& body, const std::string& baseURL,
                                       const std::string& token, const std::string& appVersion);

// Whether a request to `url` may leave: always while Local only is off; otherwise only to a local host.
bool siteRequestAllowed(const std::string& url, bool localOnlyOn);

// What came of one report.
struct SiteReply {
    enum class Outcome { sent, notSerialisable, refusedLocalOnly };
    Outcome outcome = Outcome::sent;
    // When sent: the answer (its status when one came, body, transport error).
    HttpResponse response;
};

// The one sender of the four reports, over a cookieless HTTP session of its own. Completions of sent reports run on
// the session's thread; a refusal or an unserialisable body completes at once on the calling thread, having made
// no connection. A Local-only refusal of a report whose refusal is a log line writes that line.
class ReportSender {
public:
    ReportSender();
    ~ReportSender();
    ReportSender(const ReportSender&) = delete;
    ReportSender& operator=(const ReportSender&) = delete;

    // `localOnlyOn` is asked right before the request would leave.
    void send(SiteReport report, const nlohmann::json& body, const std::string& appVersion,
              const std::function<bool()>& localOnlyOn, std::function<void(SiteReply)> completion);

private:
    HttpEngine engine_;
};

}  // namespace jev

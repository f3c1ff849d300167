/*
 * Builds the reports to the product site and sends them. siteEndpoint gives each kind its path,
 * timeout and User-Agent, siteRequest turns that row and a JSON body into a POST, and
 * siteRequestAllowed decides by the URL's host whether it may leave. ReportSender::send runs these
 * steps in that order, so a body that cannot be serialised is answered before the Local-only
 * question is asked. Only a request that passes both goes to the engine, whose response is then
 * wrapped in a SiteReply for the completion.
 */
#include "reports/report_site.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/local_only.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/text.h"

#ifndef JEV_PRODUCT_SITE_URL
#error "JEV_PRODUCT_SITE_URL is a build setting"
#endif
#ifndef JEV_APP_TOKEN
#error "JEV_APP_TOKEN is a build setting"
#endif

namespace jev {

SiteEndpoint siteEndpoint(SiteReport report, const std::string& appVersion) {
    switch (report) {
        case SiteReport::healthReport: return {"/api/beta-ping", 15, "JevDomo/" + appVersion + " (beta-ping)"};
        case SiteReport::postbox: return {"/api/postbox", 20, "JevDomo/" + appVersion + " (postbox)"};
        case SiteReport::feedback: return {"/api/feedback", 15, "JevDomo/1.0 (feedback)"};
        case SiteReport::welcome: return {"/api/welcome", 15, "JevDomo/1.0 (welcome-email)"};
    }
    // Reached only by a value outside the four enumerators: an empty path with the struct's
    // default of 15 seconds.
    return {};
}

std::string localOnlyRefusal(SiteReport report) {
    switch (report) {
        case SiteReport::healthReport: return "[beta] report not sent: Local only is on";
        case SiteReport::postbox:
            return "Local only is on, so the letter was not sent. Turn Local only off in Settings to send it.";
        case SiteReport::feedback: return "[feedback] not sent: Local only is on";
        case SiteReport::welcome: return "[beta] welcome email not sent: Local only is on";
    }
    return "";
}

std::string productSiteBaseURL() { return setting("JEV_DOMO_PRODUCT_SITE_URL", JEV_PRODUCT_SITE_URL); }
std::string applicationToken() { return setting("JEV_DOMO_APP_TOKEN", JEV_APP_TOKEN); }

std::string hostOfURL(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    const auto start = scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last "@" ends the user information, so "a@b@host:80" is cut to "host:80" here and to
    // "host" by the port step below.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // A bracketed address has colons of its own, so it is cut at "]" before the port is looked
    // for: "[::1]:8080" gives "[::1]". Without the closing bracket there is no host.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string::npos ? "" : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

std::optional<HttpRequest> siteRequest(SiteReport report, const nlohmann::json& body, const std::string& baseURL,
                                       const std::string& token, const std::string& appVersion) {
    const SiteEndpoint row = siteEndpoint(report, appVersion);
    HttpRequest request;
    try {
        // dump throws on text that is not valid UTF-8; the catch turns that into an empty result.
        request.body = body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    request.method = "POST";
    request.url = baseURL + row.path;
    request.timeoutSeconds = row.timeoutSeconds;
    request.headers = {"Content-Type: application/json", "X-Jev-App-Token: " + token, "User-Agent: " + row.userAgent};
    return request;
}

bool siteRequestAllowed(const std::string& url, bool localOnlyOn) {
    if (!localOnlyOn) return true;
    return JevLocalOnly::isLocal(hostOfURL(url));
}

ReportSender::ReportSender() : engine_(2) {}
ReportSender::~ReportSender() = default;

void ReportSender::send(SiteReport report, const nlohmann::json& body, const std::string& appVersion,
                        const std::function<bool()>& localOnlyOn, std::function<void(SiteReply)> completion) {
    auto request = siteRequest(report, body, productSiteBaseURL(), applicationToken(), appVersion);
    if (!request) {
        if (completion) completion(SiteReply{SiteReply::Outcome::notSerialisable, {}});
        return;
    }
    // The gate judges the finished URL, so it comes after the request is built.
    if (!siteRequestAllowed(request->url, localOnlyOn && localOnlyOn())) {
        if (report != SiteReport::postbox) logLine(localOnlyRefusal(report));
        if (completion) completion(SiteReply{SiteReply::Outcome::refusedLocalOnly, {}});
        return;
    }
    // The completion moves into the engine's callback, because the answer may arrive after this
    // call has returned.
    engine_.send(std::move(*request), [completion = std::move(completion)](HttpResponse response) {
        if (completion) completion(SiteReply{SiteReply::Outcome::sent, std::move(response)});
    });
}

}  // namespace jev

#pragma once
// Sending the feedback view's message to the product site: the page's attachments checked first, the
// connected-tools record added when asked and when it fits, then one POST whose outcome goes back to the page.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/feedback_attachment.h"
#include "reports/report_site.h"

namespace jev {

// What the feedback send asks of its surroundings.
class FeedbackHost {
public:
    virtual ~FeedbackHost() = default;
    // The record of how the tools are connected; none when it cannot be read.
    virtual std::optional<FeedbackAttachment> connectedToolsRecordForFeedback() = 0;
    // The operator's address from the runtime's settings ("" when none).
    virtual std::string adminEmail() = 0;
    virtual std::string bundledAppVersion() = 0;
    // One report through the one sender and its Local-only gate; the completion may run on another thread.
    virtual void sendReport(SiteReport report, const nlohmann::json& body, std::function<void(SiteReply)> completion) = 0;
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;
};

// The "/api/feedback" body: the trimmed message and contact, the version and, only when there are files, their
// safe names and contents in standard Base64.
nlohmann::json feedbackBody(const std::string& message, const std::string& contact, const std::string& appVersion,
                            const std::vector<FeedbackAttachment>& files);

class FeedbackSender {
public:
    // The page's answer: whether the message went, and a refusal sentence ("" when none).
    using Report = std::function<void(bool ok, const std::string& reason)>;

    explicit FeedbackSender(FeedbackHost& host) : host_(host) {}

    // Main thread: the view's "sendFeedback" with its attachment objects; `report` runs on the main thread.
    void sendFromPage(const std::string& message, const nlohmann::json& attachments, bool connectedTools,
                      Report report);
    // Main thread: posts a message with already checked files; `report` runs on the main thread.
    void sendFeedback(const std::string& message, const std::string& contact,
                      const std::vector<FeedbackAttachment>& files, Report report);

private:
    FeedbackHost& host_;
};

}  // namespace jev

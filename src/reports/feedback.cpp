/*
 * Turns a feedback message into one JSON report and answers the page through its callback. The
 * page's path checks the attachments, may append the connected-tools record, and then joins the
 * plain sending path, which builds the body and hands it to the host. A refused attachment or a
 * blank message is answered at once, before the host is asked to send anything.
 */
#include "reports/feedback.h"

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "platform/crypto.h"
#include "reports/feedback_attachments.h"

namespace jev {

nlohmann::json feedbackBody(const std::string& message, const std::string& contact, const std::string& appVersion,
                            const std::vector<FeedbackAttachment>& files) {
    nlohmann::json body = {
        {"message", trimWhitespaceAndNewlines(message)},
        {"contact", trimWhitespaceAndNewlines(contact)},
        {"app_version", appVersion},
    };
    if (!files.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& f : files) list.push_back({{"filename", f.name}, {"content", crypto::base64Encode(f.data)}});
        body["attachments"] = std::move(list);
    }
    return body;
}

void FeedbackSender::sendFromPage(const std::string& message, const nlohmann::json& attachments, bool connectedTools,
                                  Report report) {
    auto checked = FeedbackAttachments::validate(attachments);
    if (checked.refusal) {
        report(false, *checked.refusal);
        return;
    }
    std::string text = trimWhitespaceAndNewlines(message);
    std::vector<FeedbackAttachment> files = std::move(checked.files);
    // A record that cannot be added does not stop the message: its note is appended to the text in
    // brackets, so the reader learns why it is absent.
    if (connectedTools) {
        auto added = FeedbackAttachments::adding(host_.connectedToolsRecordForFeedback(), std::move(files));
        files = std::move(added.files);
        if (added.note) text += "\n\n(" + *added.note + ")";
    }
    sendFeedback(text, host_.adminEmail(), files, std::move(report));
}

void FeedbackSender::sendFeedback(const std::string& message, const std::string& contact,
                                  const std::vector<FeedbackAttachment>& files, Report report) {
    // The page gets false with an empty reason here, since no refusal sentence exists for a blank
    // message.
    if (isBlank(message)) {
        report(false, "");
        return;
    }
    const nlohmann::json body = feedbackBody(message, contact, host_.bundledAppVersion(), files);
    // Only a reply with a 2xx status counts; its body is not read. Refusals (Local only, a body that cannot be
    // written) complete without a connection and report the same way.
    host_.sendReport(SiteReport::feedback, body, [this, report = std::move(report)](SiteReply reply) mutable {
        // Both conditions are needed: a reply that was sent but came back as 302 or 500 still
        // reports false.
        const bool ok = reply.outcome == SiteReply::Outcome::sent && reply.response.status >= 200 &&
                        reply.response.status <= 299;
        // The completion may run on another thread, while callers are promised their answer on the
        // main one, hence the hop.
        host_.onMainWhileAlive([report = std::move(report), ok] { report(ok, ""); });
    });
}

}  // namespace jev

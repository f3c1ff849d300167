/*
 * Connects the feedback page's "sendFeedback" message to ReportsApi and sends the outcome back to
 * the page as "jevFeedbackResult".
 */
#include "reports/reports_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/reports_api.h"
#include "app/page_answer.h"
#include "app/page_values.h"
#include "app/route_table.h"
#include "reports/feedback_attachments.h"

namespace jev {

// The handler keeps references to reports and toPage, so both must outlive the table and any
// feedback still being sent.
void addReportsRoutes(RouteTable& table, ReportsApi& reports, PageAnswer& toPage) {
    table.add({"sendFeedback", RouteTrust::trustedPage, [&reports, &toPage](const PageCall& call) {
                   reports.sendFeedbackFromPage(page::trimmedText(call.body, "message"),
                                                FeedbackAttachments::attachmentsFromPage(call.body),
                                                page::flag(call.body, "connectedTools"),
                                                [&toPage](bool ok, const std::string& reason) {
                                                    // The page receives two values in this order:
                                                    // whether it was sent, then the reason.
                                                    toPage.answerWith("jevFeedbackResult", {ok, reason});
                                                });
               }});
}

}  // namespace jev

#include "reports/reports_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/reports_api.h"
#include "app/page_answer.h"
#include "app/page_values.h"
#include "app/route_table.h"

namespace jev {

void addReportsRoutes(RouteTable& table, ReportsApi& reports, PageAnswer& toPage) {
    table.add({"sendFeedback", RouteTrust::trustedPage, [&reports, &toPage](const PageCall& call) {
                   const Json none = Json::array();
                   const auto attachments = call.body.find("attachments");
                   reports.sendFeedbackFromPage(page::trimmedText(call.body, "message"),
                                                attachments != call.body.end() && attachments->is_array() ? *attachments : none,
                                                page::flag(call.body, "connectedTools"),
                                                [&toPage](bool ok, const std::string& reason) {
                                                    toPage.answerWith("jevFeedbackResult", {ok, reason});
                                                });
               }});
}

}  // namespace jev

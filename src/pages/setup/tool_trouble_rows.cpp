/*
 * Draws each failed tool as one row and joins the rows in a scrolling block. The move's button and
 * the folded details appear only when the row has them.
 */
#include "pages/setup/tool_trouble_rows.h"

#include "app/escape.h"
#include "app/redact.h"

namespace jev::Pages {

// The raw message is redacted before it is escaped, because escaping can change characters of a
// key and keep it from being recognised.
std::string toolTroubleRow(const ToolTroubleRow& row) {
    namespace w = SetupTroubleWords;
    const auto& t = row.trouble;
    std::string body = "<b>" + escapeHTML(row.tool) + "</b><br>" + escapeHTML(t.what) + "<br>" + escapeHTML(t.fix);
    if (t.move)
        body += "<div class=\"ob5-trouble-moves\"><a class=\"jev-btn neutral\" href=\"" + w::toolRowLink(*t.move) +
                "\">" + escapeHTML(w::label(*t.move)) + "</a></div>";
    // The message may carry another program's output; a key in it is never shown.
    if (!row.raw.empty())
        body += "<details class=\"ob5-trouble-details\"><summary>Details for support</summary><pre>" +
                escapeHTML(redactSecrets(row.raw)) + "</pre></details>";
    return "<div class=\"signal\"><span>" + body + "</span></div>";
}

std::string toolTroubleRows(const std::vector<ToolTroubleRow>& rows) {
    std::string out = "<div class=\"choice-scroll ob5-trouble-rows\">";
    // Line feeds go between rows only; no rows still give the empty block.
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + toolTroubleRow(rows[i]);
    return out + "</div>";
}

}  // namespace jev::Pages

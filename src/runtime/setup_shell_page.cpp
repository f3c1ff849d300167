/*
 * Builds one signal line, escaping its text before the fixed markup.
 */
#include "runtime/setup_shell_page.h"

#include "app/escape.h"

namespace jev {

std::string setupSignalLine(const std::string& text) {
    return "<div class=\"signal\"><span>" + escapeHTML(text) + "</span></div>";
}

}  // namespace jev

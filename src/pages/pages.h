#pragma once
// The documents of the window's own pages, built from their models (app/features/page_models.h). Pure apart
// from the log line of a missing resource; callable from any thread.
#include <filesystem>
#include <string>

#include "app/features/page_models.h"

namespace jev::Pages {

// One link: <a class="<style's classes>" href="<url>"><title></a>, the url and the title escaped.
std::string actionHTML(const PageAction& action);

// The message page ("load-html"): title and body as given, the detail escaped into the folded block, the
// actions in order.
std::string messageDocument(const std::filesystem::path& resourcesDir, const MessagePage& page);

// The "starting-page" resource with every "__JEV_STARTUP__" replaced by the state, made safe to stand in a
// script (jsonForScript).
std::string startupDocument(const std::filesystem::path& resourcesDir, const StartupPage& page);

}  // namespace jev::Pages

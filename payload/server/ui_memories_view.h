#pragma once
// The compact page's memories view (its first view): the newest memories with the tool each came from and its
// date, a search over them and the conversations' words, a memory's own page (its title, text, source, date and the
// conversation it came from) with forget once confirmed, and the empty and error states. A citation ("#m/<id>" or
// "#m/<name>:<id>") opens that memory's page. Its data comes from /ui/api/memories (ui_memory_routes.h).

namespace jev::runtime {

// The view's rules, over the application's component sheet.
const char* memoriesViewStyle();
// The view's script: appended to the compact page's script; it builds its own markup.
const char* memoriesViewScript();

}  // namespace jev::runtime

#pragma once
// Importing more of a tool's past chats (or of every available source) and the owed tool history that drives it:
// a run syncs the pauses, collects the candidates, drops what the runtime holds, sends the rest one at a time
// through the sweep's reader (read on the worker pool), reports its progress and its count to the page, and settles
// the tool's owed entry when nothing failed. Owed entries are created at connect time and resumed once per launch.
#include <optional>
#include <string>

namespace jev {

class JevDomoApp;

// Starts a run and returns at once; runs side by side without coordination. Main thread.
void handleImportMore(JevDomoApp& app, const std::optional<std::string>& surface);
// window.jevImportProgress({"surface", "done", "total"}) and window.jevDataSourcesRefresh({"imported"}), queued.
void pushImportProgress(JevDomoApp& app, const std::optional<std::string>& surface, std::int64_t done, std::int64_t total);
void pushImportMoreResult(JevDomoApp& app, std::int64_t imported);

// After a successful connect: grants the tool's history source and owes its past chats (unless the operator had
// removed the tool), once set-up is complete.
void grantHistorySource(JevDomoApp& app, const std::string& surface, bool resumed);
// A tool the operator had removed and connects again: off the removed list, and its past chats imported.
void reimportIfRemoved(JevDomoApp& app, const std::string& surface);
// Records the debt at 0, logs it and queues a run for the tool.
void oweToolHistory(JevDomoApp& app, const std::string& surface);
// Once per launch: entries at 3 tries, of stopped tools or of tools no longer connected are abandoned; the others
// are raised by one and run again.
void resumeOwedToolHistory(JevDomoApp& app);

}  // namespace jev

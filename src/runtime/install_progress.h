#pragma once
// The install progress of one run of install.sh: the current step, its detail line and note, fed from the
// script's streamed output (markers first, known phrases when a script prints none). The step only moves
// forward; every change is made on the main thread in the order the lines arrived.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/setup_wait_box.h"
#include "updates/update_progress.h"
#include "updates/update_timing.h"

namespace jev {

using UpdateProgress::StageTiming;

// The wait box's new value for a part event, or none for a part it does not show.
std::optional<SetupWaitHeld> gettingReadyPart(const SetupWaitHeld& held, const std::string& step, std::int64_t done,
                                              std::int64_t total);

class InstallProgress {
public:
    // Who hears of the progress (the install run, which hands it to the pages), all on the main thread. The
    // defaults do nothing.
    class Listener {
    public:
        virtual ~Listener() = default;
        // After a change of step, detail or note.
        virtual void progressChanged(const InstallProgress& progress) { (void)progress; }
        virtual void showPart(const std::string& step, std::int64_t done, std::int64_t total) {
            (void)step;
            (void)done;
            (void)total;
        }
        virtual bool updatingInFlight() { return false; }
    };

    explicit InstallProgress(Listener& listener);
    ~InstallProgress();
    InstallProgress(const InstallProgress&) = delete;
    InstallProgress& operator=(const InstallProgress&) = delete;

    // Main thread, right before install.sh starts. `rerun`: the installed runtime is this build's version.
    void resetInstallProgress(bool rerun);
    // The script's output reader's thread, one chunk at a time.
    void updateInstallProgressFromOutput(const std::string& chunk);
    // Any thread; the change is queued to the main thread.
    void setInstallProgress(int step, std::optional<std::string> detail);
    // Main thread: a note replaces the current step's detail line and sets the note.
    void setInstallNote(const std::string& note);
    void setInstallPart(const std::string& step, std::int64_t done, std::int64_t total);

    // Main thread.
    int installProgressIndex() const { return index_; }
    const std::string& installProgressDetail() const { return detail_; }
    const std::string& installProgressNote() const { return note_; }
    const StageTiming& updateStageTiming() const { return timing_; }
    // An update has landed: its clock stops with the current step closed (when an update is in flight), and
    // answers the finished timing.
    const StageTiming& closeUpdateTiming();
    bool installSawStageMarker() const { return sawMarker_.load(); }
    // The current state as the installing and updating pages show it.
    UpdateProgress::InstallProgressView progressView(std::chrono::system_clock::time_point now) const;

private:
    void applyStep(int step, const std::optional<std::string>& detail);

    Listener& listener_;
    int index_ = 0;
    std::string detail_ = UpdateProgress::steps[0].detail;
    std::string note_;
    StageTiming timing_;
    std::optional<std::chrono::system_clock::time_point> runStartedAt_;
    UpdateProgress::LineBuffer lines_;  // the reader's thread only, during a run
    std::atomic<bool> sawMarker_{false};
    std::shared_ptr<InstallProgress*> self_;
};

}  // namespace jev

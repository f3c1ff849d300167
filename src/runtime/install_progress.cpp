/*
 * Turns the streamed output of install.sh into a step from 0 to 4 with a detail line and a note,
 * and tells a listener when they change. Chunks are cut into lines and parsed on the reader's
 * thread; each recognised event is queued to the main thread, where applyStep refuses to go back.
 * Because of that refusal resetInstallProgress has to come before each run. The queued work holds
 * a weak handle on the object, so it does nothing once the object is gone.
 */
#include "runtime/install_progress.h"

#include <algorithm>

#include "platform/main_loop.h"

namespace jev {

std::optional<SetupWaitHeld> gettingReadyPart(const SetupWaitHeld& held, const std::string& step, std::int64_t done,
                                              std::int64_t total) {
    SetupWaitHeld next = held;
    if (step == "download") {
        // A total of zero or less counts as a size not known yet, so the download still runs. With
        // a total of 100, done 40 gives true and done 100 gives false.
        next.downloading = total <= 0 || done < total;
        next.done = done;
        next.total = total;
        return next;
    }
    if (step == "download-attempt") {
        next.downloading = true;
        next.attempt = done;
        next.attempts = total;
        // A first attempt starts from empty byte counts. A later one, such as attempt 2 of 3,
        // keeps the earlier counts until the next download event replaces them.
        if (done < 2) {
            next.done = 0;
            next.total = 0;
        }
        return next;
    }
    return std::nullopt;
}

InstallProgress::InstallProgress(Listener& listener)
    : listener_(listener), self_(std::make_shared<InstallProgress*>(this)) {}

// Work still waiting in the main queue finds either no cell or a null pointer in it, and returns.
InstallProgress::~InstallProgress() { *self_ = nullptr; }

void InstallProgress::resetInstallProgress(bool rerun) {
    // Set directly, since applyStep would drop a step lower than the current one; the listener is
    // not told.
    index_ = 0;
    detail_ = UpdateProgress::steps[0].detail;
    note_.clear();
    lines_ = {};
    sawMarker_ = false;
    const auto now = std::chrono::system_clock::now();
    timing_ = StageTiming{now, {}, rerun ? "rerun" : "upgrade"};
    runStartedAt_ = now;
}

void InstallProgress::updateInstallProgressFromOutput(const std::string& chunk) {
    std::weak_ptr<InstallProgress*> weak = self_;
    for (const std::string& line : lines_.feed(chunk)) {
        std::optional<UpdateProgress::Event> ev = UpdateProgress::event(line);
        if (!ev) continue;
        sawMarker_ = true;
        onMain([weak, ev = *ev] {
            auto self = weak.lock();
            if (!self || !*self) return;
            InstallProgress& p = **self;
            switch (ev.kind) {
                case UpdateProgress::Event::Kind::stage: p.applyStep(ev.stage, std::nullopt); break;
                case UpdateProgress::Event::Kind::note: p.setInstallNote(ev.text); break;
                case UpdateProgress::Event::Kind::part: p.setInstallPart(ev.text, ev.done, ev.total); break;
            }
        });
    }
    // Phrases count until the run's first marker. A marker in this same chunk already switches
    // them off, so the two sources cannot compete.
    if (!sawMarker_) {
        if (auto stage = UpdatePolicy::installStage(chunk)) setInstallProgress(*stage, std::nullopt);
    }
}

void InstallProgress::setInstallProgress(int step, std::optional<std::string> detail) {
    std::weak_ptr<InstallProgress*> weak = self_;
    onMain([weak, step, detail = std::move(detail)] {
        auto self = weak.lock();
        if (self && *self) (*self)->applyStep(step, detail);
    });
}

void InstallProgress::setInstallNote(const std::string& note) {
    // Applied at once: queuing it again could let a later stage line overtake it and drop the note.
    applyStep(index_, note);
}

void InstallProgress::setInstallPart(const std::string& step, std::int64_t done, std::int64_t total) {
    listener_.showPart(step, done, total);
}

void InstallProgress::applyStep(int requested, const std::optional<std::string>& detail) {
    const int step = std::clamp(requested, 0, 4);
    if (step < index_) return;  // progress never moves back
    std::string newDetail;
    std::string newNote;
    if (detail) {
        newDetail = *detail;
        newNote = *detail;
    } else {
        newDetail = UpdateProgress::steps[step].detail;
        // A stage event for the current step keeps its note; a later step starts without one.
        newNote = step == index_ ? note_ : "";
    }
    if (step == index_ && newDetail == detail_) return;
    // Must come before index_ changes, as it closes the stage being left. A jump from 1 to 3
    // closes stage 1 alone.
    if (step > index_ && listener_.updatingInFlight()) timing_.closeStage(index_, true);
    index_ = step;
    detail_ = std::move(newDetail);
    note_ = std::move(newNote);
    listener_.progressChanged(*this);
}

const StageTiming& InstallProgress::closeUpdateTiming() {
    if (listener_.updatingInFlight()) timing_.closeStage(index_, false);
    return timing_;
}

UpdateProgress::InstallProgressView InstallProgress::progressView(std::chrono::system_clock::time_point now) const {
    double elapsed = 0;
    // With no run started, or a clock set back to before the start, the elapsed time stays 0.
    if (runStartedAt_ && *runStartedAt_ <= now)
        elapsed = std::chrono::duration<double>(now - *runStartedAt_).count();
    return UpdateProgress::installProgressView(index_, note_, detail_, elapsed);
}

}  // namespace jev

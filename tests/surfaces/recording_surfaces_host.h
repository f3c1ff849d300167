/*
 * Appends a short line for each noted call to one list guarded by a mutex, which a test reads with
 * calls() and empties with clear(). Requests and session checks are noted first and then passed on
 * to the application, while other calls end here with a fixed answer or none. The object is also
 * its own page: toPage() returns it, so what the service sends to the page lands in the same list
 * and its order relative to the other calls can be checked.
 */
#pragma once
// A surfaces host that records what the service asks of the services around it ("fresh session",
// "POST /agents/cursor/provision", "grant cursor", ...), in the order asked, from whichever thread. Questions get
// plain answers (no persona chosen, no history source, no tools detected). The runtime's requests and the session
// check go to the application's real API client and session, so the runtime on loopback answers them.
#include <mutex>

#include "app/api_client.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "app/resident_session.h"
#include "surfaces/surfaces_host.h"

namespace jev::surfaces::test {

// PageAnswer is a private base, so the page side is reached only through toPage(). The application
// is held by reference and must outlive this host.
class RecordingSurfacesHost final : public SurfacesHost, private PageAnswer {
public:
    explicit RecordingSurfacesHost(JevDomoApp& app) : app_(app) {}
    // Returns a copy made under the lock, so a test can look through it while other threads go on
    // adding calls.
    std::vector<std::string> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        calls_.clear();
    }

    void requestJSON(const std::string& path, const std::string& method, const Json& payload,
                     const std::optional<std::string>& bearer, double timeout,
                     std::function<void(Result<Json>)> completion) override {
        // Noted before the request is passed on, so the list shows the order of asking and not the
        // order of the answers. The payload, bearer and timeout are left out of the line.
        note(method + " " + path);
        app_.api().requestJSON(path, method, payload, bearer, timeout, false, std::move(completion));
    }
    void ensureFreshSession(std::function<void(bool)> report) override {
        note("fresh session");
        app_.session().ensureFreshResidentSession(std::move(report));
    }
    bool resumeSurfaceCapture(const std::string& surface) override {
        note("resume " + surface);
        return false;
    }
    // The flag is not part of the line, so both of its values read as "grant cursor".
    void grantHistorySource(const std::string& surface, bool) override { note("grant " + surface); }
    void reimportIfRemoved(const std::string& surface) override { note("reimport " + surface); }
    void stopReadingChats(const std::string& surface) override { note("stop chats " + surface); }
    void pushSourceCounts() override { note("source counts"); }
    // This question and the ones about history sources, detected surfaces and the connected tools
    // record are answered without a note, so asking them does not disturb an expected list.
    std::optional<bool> personaChoice() override { return std::nullopt; }
    bool hasHistorySource(const std::string&) override { return false; }
    void detectSetupEnvironment(bool, bool) override { note("detect"); }
    std::vector<SourceOption> detectedSurfaces() override { return {}; }
    // Only the surface and its status are kept, so a line reads "row cursor" followed by the
    // status, without the third argument.
    void pushSurfaceApplyProgress(const std::string& surface, const std::string& status, const std::string&) override {
        note("row " + surface + " " + status);
    }
    PageAnswer& toPage() override { return *this; }
    void openConnectedTools(const std::string& view) override { note("open " + view); }
    void refreshStatusIcon() override { note("status icon"); }
    void rebuildMenu() override { note("menu"); }
    std::optional<FeedbackAttachment> connectedToolsRecord(const Json&, const std::string&, const std::string&,
                                                           const std::vector<std::string>&, const std::set<std::string>&,
                                                           const std::set<std::string>&,
                                                           std::chrono::system_clock::time_point) override {
        return std::nullopt;
    }

private:
    void answerWith(std::string_view function, const std::vector<Json>&) override {
        note("page " + std::string(function));
    }
    // The callback is dropped and never run, so the caller gets no word on whether the page took
    // the call. An offer, a question and a plain answer all read as "page" and the function's
    // name.
    void offer(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)>) override {
        answerWith(function, arguments);
    }
    void ask(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)>) override {
        answerWith(function, arguments);
    }
    void note(std::string call) {
        std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
    }

    JevDomoApp& app_;
    // Mutable because calls() is const and still has to take the lock.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

}  // namespace jev::surfaces::test

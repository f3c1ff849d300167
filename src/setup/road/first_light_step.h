#pragma once
// First light: following a web-chat export import until it has finished, asking the runtime to read, the watch
// over the reading, a failed or stopped reading and its restart, the waking moment, and the pages at the end of
// set-up (the indexing page, the woken home page and the hello page with its listener).
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/result.h"
#include "platform/life_token.h"

namespace jev {

class FirstLightHost;
class SetupApi;
class SetupHost;
class SetupRoad;
using Json = nlohmann::json;

class FirstLightStep {
public:
    FirstLightStep(SetupHost& host, FirstLightHost& light, SetupApi& road, SetupRoad& wizard)
        : host_(host), light_(light), road_(road), wizard_(wizard) {}

    // What the reading watch and the hello listener keep between their ticks.
    struct ReadingWatch {
        double stallLimit = 240;
        bool recognisable = false;
        bool ready = false;
        std::int64_t written = 0;
        std::string signature;
        bool birthStarted = false;
    };
    struct State {
        bool extractionPolling = false;
        std::chrono::system_clock::time_point extractionPollStart{};
        std::shared_ptr<ReadingWatch> watch;
        // The first reading stopped on an error, and the runtime's cause of it.
        bool readingStopped = false;
        std::string readingFailureCause;
        // The generation of the hello listener now current.
        int helloListening = 0;
        // The last progress the indexing page was sent (null before any).
        Json lastProgress;
        // The cursor of the glimmers fetched beside the watch (kept from one tick and one watch to the next), and
        // whether a glimmer request is out.
        std::int64_t birthGlimmerSince = 0;
        bool glimmersAsked = false;
    };
    const State& state() const { return state_; }

    // ---- The web-chat import's follow, the reading and its watch ----
    void pollPendingWebChatImport(const std::string& runID);
    void beginExtraction();
    void pollExtraction();
    void showFirstDreamFailure(const std::string& text);
    bool mayMeetWithoutReading();
    void restartReading();
    // ---- The waking moment and the end of set-up ----
    void handleWakingMoment();
    bool completeFirstLight();
    std::string firstLandingView();
    // A data source delivered during set-up (the state file's "onboarding_source_receipt").
    bool hasOnboardingSourceReceipt();
    // ---- The pages ----
    void loadReadyPage(bool firstDream);
    void continueToFirstDream();
    void loadWokenReadyPage();
    // The sky the update step saved (none without a usable snapshot), and the runtime's latest glimmers pushed
    // into the home page in its place.
    std::optional<Json> homeSkySnapshot();
    void feedHomeSky();
    // The waking sound: the bundled chime, else the desktop's own.
    void playJevWakingSound();
    void loadHelloPage();
    std::vector<std::pair<std::string, std::string>> connectedToolNames();
    void listenWhileHelloShows();

private:
    void followTick(const std::string& runID);
    void followReceiptLost(const std::string& errorMessage);
    void watchTick(std::shared_ptr<ReadingWatch> watch);
    void watchReply(std::shared_ptr<ReadingWatch> watch, const Result<Json>& reply);
    void qualifyFirstLight();
    void finishDream(const ReadingWatch& watch, const std::string& wakingLine);
    // A first-light page drawn a moment ago runs its script only once its document has loaded, which on a busy
    // computer can take several seconds: while set-up still shows that page, it is asked once a second, this many
    // times, before set-up takes it for gone.
    static constexpr int kAsksWhileThePageLoads = 60;
    void revealReadyIfBirthPageGone(int asksLeft = kAsksWhileThePageLoads);
    void pushProgress(const Json& payload);
    void askGlimmers();
    void stopWatch();
    void helloTick(int generation, std::shared_ptr<std::pair<bool, int>> cells);
    // A request to the runtime whose answer is handled on the main thread while this step lives.
    void requestOnMain(const std::string& path, const std::string& method, const Json& body,
                       std::function<void(const Result<Json>&)> handle);

    SetupHost& host_;
    FirstLightHost& light_;
    SetupApi& road_;
    SetupRoad& wizard_;
    State state_;
    // The indexing page drawn again once the recovery-key offer let go: the first dream began meanwhile, and what
    // its reading already reached is kept.
    bool resumingAfterRecoveryKey_ = false;
    LifeToken life_;
};

}  // namespace jev

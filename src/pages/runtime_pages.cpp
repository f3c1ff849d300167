/*
 * Turns each runtime view into a finished page model: set-up trouble, failed installs, a different
 * account, the move off Docker and the stop states. runtimePage picks a builder by the view's
 * type; for a failed install, installFailurePage then picks the wording by the view's kind and has
 * classifiedPage or dockerSetupPage fill the shared fields. Text travels in two forms:
 * setupSignalLine and signalLines take plain text and escape it, while titles, leads and appended
 * fragments are HTML in which a name must already be escaped. The builders only return data; the
 * actions behind the links happen elsewhere.
 */
#include "pages/runtime_pages.h"

#include "app/escape.h"
#include "app/platform_words.h"
#include "app/port_owner.h"
#include "app/text.h"
#include "pages/pages.h"

namespace jev::Pages {

namespace {

// The words of the install pages, in one place.
constexpr const char* kRetryURL = "jevdomo://start";
// The two waiting texts are plain and are escaped where they are used; the "needed" tails below
// are appended to an already escaped name and go in as HTML.
constexpr const char* kDockerWaitingTitle = "Docker is getting ready.";
constexpr const char* kDockerWaitingLead =
    "Docker Desktop is installed and has been opened. Finish any Docker prompt, then continue setup here.";
constexpr const char* kDockerNeededTitleTail = " needs Docker Desktop.";
const std::string kDockerNeededLeadTail = " tried to prepare Docker Desktop automatically. If " +
                                          PlatformWords::kTheSystem +
                                          " asks for permission, finish that step, then continue setup.";
constexpr const char* kDockerPageDetail = "Docker Desktop may still show its own first-run terms or helper prompt.";
constexpr const char* kDockerLink =
    "<div class=\"signal\"><a href=\"jevdomo://docker\">Open Docker Desktop</a></div>";
const std::string kDiskFullTitle = PlatformWords::kYourComputerAtStart + " is low on disk space.";
const std::string kDiskFullSteps[] = {"Empty " + PlatformWords::kTrash + " or remove some large files.",
                                      "Then click Try again."};
// Plain text: it passes through signalLines, so markup written here would show as literal
// characters.
const std::string kDaemonDownSettle =
    "Open Docker Desktop and let it settle (its whale in " + PlatformWords::kTray + " stops animating).";
// The folders the Docker probe searches before the inherited PATH.
constexpr const char* kDockerChecksTail =
    " looks for Docker in <code>/usr/local/bin</code>, <code>/opt/docker-desktop/bin</code>, "
    "<code>~/.docker/bin</code> and the folders of your <code>PATH</code>.";
const std::string kDockerDownloadsTail =
    " downloads Docker Desktop for " + PlatformWords::kThisComputer + " and installs it before continuing.";
constexpr const char* kTryAgainMoreInfo = "Then click Try again. If it keeps failing, open More info below.";

// Takes the name already escaped, because the line is built as raw HTML around a link and does not
// go through setupSignalLine.
std::string rollbackLine(const std::string& escapedName) {
    return "<div class=\"signal\"><a href=\"jevdomo://back-to-docker\">Go back to Docker for now</a><span> — your "
           "memory never left it; " +
           escapedName + " returns exactly as it was, and the move stays available for another try.</span></div>";
}

// Title, lead and body are placed as given, so the caller must have escaped any view text in them.
// The view itself supplies only the back link and the install output for the log.
SetupShellPage classifiedPage(const std::string& title, const std::string& lead, const std::string& body,
                              const InstallFailureView& view) {
    SetupShellPage page;
    page.title = title;
    page.eyebrow = "Setup";
    page.lead = lead;
    page.body = body;
    page.primaryTitle = "Try again";
    page.primaryURL = kRetryURL;
    page.backURL = view.backURL;
    page.backTitle = "Back";
    page.log = view.output;
    return page;
}

// The Docker set-up page. `title` and `lead` are HTML (the display name in them already escaped).
SetupShellPage dockerSetupPage(const std::string& title, const std::string& lead, const InstallFailureView& view) {
    const std::string n = escapeHTML(view.jev);
    SetupShellPage page;
    page.title = title;
    page.eyebrow = "Runtime";
    page.lead = lead;
    // Built by hand instead of with signalLines because kDockerChecksTail holds <code> tags, which
    // escaping would turn into visible text. The name is therefore escaped once above and reused
    // in each line.
    page.body = "  <div class=\"signal\"><span>" + n + kDockerChecksTail +
                "</span></div>\n"
                "  <div class=\"signal\"><span>If Docker is already installed, " +
                n +
                " opens it and waits for the engine to become ready.</span></div>\n"
                "  <div class=\"signal\"><span>If Docker is missing, " +
                n + kDockerDownloadsTail + "</span></div>";
    page.primaryTitle = "Continue setup";
    page.primaryURL = kRetryURL;
    page.backURL = view.backURL;
    page.backTitle = "Back";
    page.detail = escapeHTML(kDockerPageDetail);
    page.log = view.output;
    return page;
}

}  // namespace

// Expects plain text. A name that was already escaped would be escaped twice here, so "R&D" would
// show on the page as "R&amp;D".
std::string setupSignalLine(const std::string& text) {
    return "<div class=\"signal\"><span>" + escapeHTML(text) + "</span></div>";
}

// An empty list gives an empty string, so a page without steps gets no empty line in its body.
std::string signalLines(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += setupSignalLine(t);
    return out;
}

// The body is put together in a fixed order: the steps, the way back to Docker, the extra moves,
// then the support details. Only the steps are drawn without a condition of their own; each later
// part is left out together with its wrapper when the view has nothing for it.
SetupShellPage setupTroublePage(const SetupTroubleView& view) {
    std::string body = signalLines(view.steps);
    if (view.dockerRollback) {
        body += "<div class=\"signal\"><span><a href=\"jevdomo://back-to-docker\">Go back to Docker for now</a>. "
                "Your memories never left it, so " +
                escapeHTML(view.jev) +
                " returns exactly as it was, and the move stays there for another try.</span></div>";
    }
    // The wrapper is written only when there are moves, so no empty container is left on the page.
    if (!view.moreMoves.empty()) {
        body += "<div class=\"ob5-trouble-moves\">";
        for (const PageAction& move : view.moreMoves) body += actionHTML(move);
        body += "</div>";
    }
    // A detail made only of white space counts as absent; otherwise the page would offer a
    // disclosure that opens on nothing.
    if (!isBlank(view.detail)) {
        body += "<details class=\"ob5-trouble-details\">\n  <summary>Details for support</summary>\n  <pre>" +
                escapeHTML(view.detail) + "</pre>\n</details>";
    }
    // Unlike the pages from classifiedPage, this one sets its place in set-up (install) and turns
    // the strip on. The primary button comes from the view, so its title is escaped here, while
    // its URL is passed on unchanged.
    SetupShellPage page;
    page.page = SetupPage::install;
    page.title = escapeHTML(view.title);
    page.eyebrow = "Setup";
    page.lead = escapeHTML(view.lead);
    page.body = std::move(body);
    page.primaryTitle = escapeHTML(view.primary.title);
    page.primaryURL = view.primary.url;
    page.backURL = view.backURL;
    page.backTitle = "Back";
    page.strip = true;
    return page;
}

// Each known kind returns from its own branch, and a kind that matches none of them reaches the
// general page at the end. A new kind therefore still gets a usable page before it has words of
// its own. The native flag changes the wording only where Docker would be part of the advice.
SetupShellPage installFailurePage(const InstallFailureView& view) {
    const std::string& jev = view.jev;
    const std::string n = escapeHTML(jev);
    const bool native = view.native;
    if (view.kind == "docker-waiting")
        return dockerSetupPage(escapeHTML(kDockerWaitingTitle), escapeHTML(kDockerWaitingLead), view);
    if (view.kind == "docker-needed")
        return dockerSetupPage(n + kDockerNeededTitleTail, n + kDockerNeededLeadTail, view);
    // The view brings its own explanation, which becomes the lead. The way back to Docker depends
    // here on dockerRollback alone, whatever the native flag says.
    if (view.kind == "explained") {
        std::string body = signalLines({kTryAgainMoreInfo});
        if (view.dockerRollback) body += rollbackLine(n);
        return classifiedPage("Setup needs attention.", escapeHTML(view.explained), body, view);
    }
    // Uses the raw name, not the escaped n, because this sentence goes through signalLines, which
    // does the escaping.
    const std::string tryAgainReuses =
        "Then click Try again. " + jev + " reuses what already downloaded, so a second attempt is usually quick.";
    if (view.kind == "daemon-down") {
        return classifiedPage(
            escapeHTML("Docker isn't running."),
            n + " runs on Docker Desktop. Open Docker, wait for it to finish starting, then try again.",
            signalLines({kDaemonDownSettle, "Then click Try again below."}) + kDockerLink, view);
    }
    if (view.kind == "download-timed-out") {
        // A native install has no Docker to wait for, so this branch drops the Docker hint from
        // the lead and the steps and leaves out the link that opens it.
        if (native) {
            return classifiedPage(
                "A component took too long to download.",
                n + " needed to fetch part of its runtime and it timed out. Usually a slow network.",
                signalLines({"Check you are online.", tryAgainReuses}), view);
        }
        return classifiedPage(
            "A component took too long to download.",
            n + " needed to fetch part of its runtime and it timed out. Usually a slow network, or Docker still "
                "warming up.",
            signalLines({"Check you are online and that Docker Desktop has finished starting.", tryAgainReuses}) +
                kDockerLink,
            view);
    }
    if (view.kind == "port-busy") {
        return classifiedPage(
            "A port " + n + " needs is busy.",
            "Another app is using a local port " + n + " needs (8111, 8211, or 5441). Quit it, then try again.",
            signalLines({"Often a previous Jev still running, or another local server.",
                         "Quit the other app, then click Try again."}),
            view);
    }
    if (view.kind == "disk-full") {
        // Both leads are HTML. The ternary needs the explicit std::string on the second branch
        // only for clarity of type; the title names the computer and not the assistant, so it
        // needs no escaped name.
        const std::string lead =
            native ? n + " ran out of room while writing its runtime. Free up some space, then try again."
                   : std::string("Docker could not write its images. Free up some space, then try again.");
        return classifiedPage(kDiskFullTitle, lead, signalLines({kDiskFullSteps[0], kDiskFullSteps[1]}), view);
    }
    // Reached by any kind not handled above, including an empty one.
    const std::string lead = n + " could not finish setting up. This is usually temporary.";
    std::string body;
    if (native) {
        body = signalLines({kTryAgainMoreInfo});
        // The way back is looked at only on the native side; the Docker side offers the link that
        // opens Docker Desktop instead and does not read dockerRollback.
        if (view.dockerRollback) body += rollbackLine(n);
    } else {
        body = signalLines({"If Docker Desktop was just opened, give it a moment to finish starting.",
                            kTryAgainMoreInfo}) +
               kDockerLink;
    }
    return classifiedPage("Setup hit a snag.", lead, body, view);
}

// The only action offered is the reset, marked as primary; what the page says about its effect has
// to stay in step with what the reset link really does.
MessagePage differentAccountPage(const DifferentAccountView& view) {
    MessagePage p;
    p.title = "A different Jev is already here.";
    p.body =
        PlatformWords::kThisComputerAtStart +
        " already has a local Jev set up with different credentials, so the email and password you entered "
        "could not sign in. Reset to wipe that local Jev and start fresh. This only removes this Domo Jev's local "
        "data and touches nothing else.";
    // Joins the error and the install output with a blank line, but only when both exist: "a" and
    // "b" give "a", an empty line, "b", while output alone starts at the top. With neither, the
    // detail is empty.
    std::string detail = view.errorMessage;
    if (!view.installOutput.empty()) detail += (detail.empty() ? "" : "\n\n") + view.installOutput;
    p.detail = std::move(detail);
    p.actions = {{"Reset and start fresh", "jevdomo://reset", ActionStyle::primary}};
    return p;
}

// Uses the back slot as the refusal: "Not now" leads to the ready page and starts nothing, while
// the primary button carries the migration link. The name is escaped once and then used in the
// title, lead and body.
SetupShellPage migrationOfferPage(const MigrationOfferView& view) {
    const std::string n = escapeHTML(view.jev);
    SetupShellPage page;
    page.title = n + " can now run without Docker.";
    page.eyebrow = "Runtime";
    // "Jev's own runtime" names the product's runtime, not the assistant.
    page.lead = n +
                " currently keeps its memory in Docker. Moved onto Jev's own runtime, it starts faster, updates in "
                "seconds, and Docker Desktop is no longer needed.";
    page.body =
        "  <div class=\"signal\"><span>Move now copies everything across: every memory, your documents, and your "
        "sign-in. It usually takes a few minutes, and " +
        n +
        " is briefly unavailable while it moves.</span></div>\n"
        "  <div class=\"signal\"><span>A backup is written first, and the Docker data stays untouched for at least "
        "30 days in case you want to switch back.</span></div>\n"
        "  <div class=\"signal\"><span>Not now keeps " +
        n + " on Docker exactly as it is. The offer returns after the next update.</span></div>";
    page.primaryTitle = "Move now";
    page.primaryURL = "jevdomo://migrate-native";
    page.backURL = "jevdomo://ready";
    page.backTitle = "Not now";
    page.strip = false;  // an offer after set-up, off the set-up road
    return page;
}

// The kind alone selects the page. None of these pages has an action, since the last member of
// each is an empty list. Only the stopped page reads `clean` and shows the collected output.
MessagePage stopPage(const StopPageView& view) {
    const std::string n = escapeHTML(view.jev);
    switch (view.kind) {
        case StopPageView::Kind::stopped:
            return MessagePage{n + " Stopped",
                               view.clean ? n + " has been stopped. Its local data was kept."
                                          : n + " could not stop cleanly.",
                               view.output,
                               {}};
        case StopPageView::Kind::resetting:
            return MessagePage{"Resetting " + n, "Domo Jev is being wiped so onboarding can be tested again.", "", {}};
        case StopPageView::Kind::uninstalling:
            return MessagePage{"Uninstalling " + n,
                               "Removing " + n +
                                   "'s local data, disconnecting it from your tools, and moving the app to " +
                                   PlatformWords::kTrash + ".",
                               "",
                               {}};
        case StopPageView::Kind::clearing:
            return MessagePage{"Clearing the unfinished setup",
                               "Removing the previous local stack so " + n + " can set up cleanly.", "", {}};
    }
    // Reached only when the kind matches no case above; the caller then gets an empty page instead
    // of undefined behaviour from a missing return.
    return {};
}

// The whole message from portHeldMessage is escaped, the port in it included, and only the
// paragraph tags around it are raw. The button opens Jev again, unlike the install pages, whose
// retry link starts the set-up.
MessagePage portHeldPage(const std::string& port) {
    MessagePage p;
    p.title = "The runtime's port is taken";
    p.body = "<p>" + escapeHTML(portHeldMessage(port)) +
             " Nothing was sent to it: no sign-in, no key and none of your pages.</p>"
             "<p>Quit that program or restart this computer, then try again.</p>";
    p.actions = {{"Try again", "jevdomo://open-jev", ActionStyle::primary}};
    return p;
}

Page runtimePage(const RuntimePage& view) {
    // The lambda names Page as its return type because its branches build different page types,
    // and std::visit needs one common result for every alternative.
    return std::visit(
        [](const auto& v) -> Page {
            using V = std::decay_t<decltype(v)>;
            // The type is decayed first because v is a const reference, and a reference type would
            // never equal a plain view type. The final else takes whatever is left, so a new view
            // type needs its own branch before it.
            if constexpr (std::is_same_v<V, SetupTroubleView>) return setupTroublePage(v);
            else if constexpr (std::is_same_v<V, InstallFailureView>) return installFailurePage(v);
            else if constexpr (std::is_same_v<V, DifferentAccountView>) return differentAccountPage(v);
            else if constexpr (std::is_same_v<V, MigrationOfferView>) return migrationOfferPage(v);
            else return stopPage(v);
        },
        view);
}

}  // namespace jev::Pages

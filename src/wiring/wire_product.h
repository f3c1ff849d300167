#pragma once
// The one wiring of the product: builds the service of every subsystem, connects the services to each other and
// hands them to the application object. Subsystems that are not built yet run as stand-ins from one table
// (stand_ins.cpp), each logged by name when the product is wired, so that nothing falls back silently.
#include <functional>
#include <memory>

#include "app/jev_domo_app.h"

namespace jev {

// Services a caller builds itself in place of the product's own (tests replace only what they must).
struct Overrides {
    template <class Api>
    using Build = std::function<std::unique_ptr<Api>(JevDomoApp&)>;
    Build<ShellApi> shell;
    Build<RuntimeApi> runtime;
    Build<SurfacesApi> surfaces;
    Build<CaptureApi> capture;
    Build<SetupApi> setup;
    Build<ModelsApi> models;
    Build<AskApi> ask;
    Build<UpdatesApi> updates;
    Build<ReportsApi> reports;
    Build<RestoreApi> restore;
};

// Visits every service in subsystem order: its name, its builder in Overrides and its slot in Features.
template <class Visit>
void eachService(Visit&& visit) {
    visit("shell", &Overrides::shell, &Features::shell);
    visit("runtime", &Overrides::runtime, &Features::runtime);
    visit("surfaces", &Overrides::surfaces, &Features::surfaces);
    visit("capture", &Overrides::capture, &Features::capture);
    visit("setup", &Overrides::setup, &Features::setup);
    visit("models", &Overrides::models, &Features::models);
    visit("ask", &Overrides::ask, &Features::ask);
    visit("updates", &Overrides::updates, &Features::updates);
    visit("reports", &Overrides::reports, &Features::reports);
    visit("restore", &Overrides::restore, &Features::restore);
}

// Builds every service (an override where given, else the product's own or its stand-in) and wires the
// application object with them. Logs one "[wiring] stand-in: <service>" line for each stand-in in use.
void wireProduct(JevDomoApp& app, Overrides overrides = {});

}  // namespace jev

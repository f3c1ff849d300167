#pragma once
// The one wiring of the product: builds the service of every subsystem, connects the services to each other and
// hands them to the application object. Subsystems that are not built yet run as stand-ins from one table
// (stand_ins.cpp), each logged by name when the product is wired, so that nothing falls back silently.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jev {

class JevDomoApp;
class ShellApi;
class RuntimeApi;
class SurfacesApi;
class CaptureApi;
class SetupApi;
class ModelsApi;
class AskApi;
class UpdatesApi;
class ReportsApi;
class RestoreApi;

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

// Builds every service (an override where given, else the product's own or its stand-in) and wires the
// application object with them. Logs one "[wiring] stand-in: <service>" line for each stand-in in use.
void wireProduct(JevDomoApp& app, Overrides overrides = {});

// The services that run as stand-ins when nothing overrides them, in subsystem order.
std::vector<std::string> standInServices();

}  // namespace jev

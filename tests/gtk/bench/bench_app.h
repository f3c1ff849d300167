#pragma once
// What the window benchmarks share: the application built on its own launch path (the objects src/main.cpp builds,
// in a scratch support folder and home). The processes it runs: support/proc_stat.h.
#include <filesystem>
#include <memory>
#include <string>

#include "app/jev_domo_app.h"
#include "platform/defaults.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "shell/shell.h"
#include "support/proc_stat.h"

namespace jev::bench {

class BenchApp {
public:
    // Makes a scratch folder for the support folder, home and defaults; `config` gets an application id of its own.
    explicit BenchApp(GtkGuiConfig config);
    ~BenchApp();
    std::unique_ptr<Platform> platform;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<JevDomoApp> app;
    Shell* shell = nullptr;

private:
    std::filesystem::path scratch_;
};

}  // namespace jev::bench

#pragma once
// The runtime's backups over HTTP (a signed-in session): POST /jev/backups writes one archive
// (backup_archive.h) and answers where; GET /jev/backups lists the archives in the backups folder for the web
// UI's Backups view.
#include <filesystem>
#include <vector>

#include "routes.h"

namespace jev::runtime {

void addBackupRoutes(std::vector<Api::Route>& routes, Store& store, std::filesystem::path envFile);

}  // namespace jev::runtime

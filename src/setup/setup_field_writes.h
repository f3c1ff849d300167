#pragma once
// The page bridge's changes of the set-up wizard's and the model step's state, each through the owner's method.
// Kept as one small set of functions so that the entries read as what the page asked for.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/uuid.h"
#include "platform/defaults.h"

namespace jev::field_writes {

inline void accountEntries(SetupApi& setup, const std::string& email, const std::string& password) {
    setup.setAccount(email, password);
}

using IdentityEntries = SetupIdentity;

inline void identityEntries(SetupApi& setup, const IdentityEntries& entries) { setup.setIdentity(entries); }

// Provider, key and base address of the model step; the chosen model only when given.
inline void modelEntries(ModelsApi& models, const std::string& provider, const std::string& key,
                         const std::string& baseURL, const std::optional<std::string>& chosenModel) {
    models.chooseProvider(provider, key, baseURL, chosenModel.value_or(models.choice().chosenModel));
}

inline void availableModels(ModelsApi& models, std::vector<std::string> list) {
    models.noteAvailableModels(std::move(list));
}

// A new listing starts: no key check and no model check counts any more, and answers of older checks are
// recognised as stale by their probe id.
inline void startModelListing(ModelsApi& models) { models.startModelListing(uuidV4()); }

inline void selectedImports(SetupApi& setup, std::set<std::string> ids) { setup.selectImports(std::move(ids)); }
inline void selectedSurfaces(SetupApi& setup, std::set<std::string> ids) { setup.selectSurfaces(std::move(ids)); }
inline void enteredAreas(SetupApi& setup, std::vector<std::string> areas) { setup.setEnteredAreas(std::move(areas)); }

inline void telegramFromSettings(SetupApi& setup, bool fromSettings) { setup.noteTelegramFromSettings(fromSettings); }

}  // namespace jev::field_writes

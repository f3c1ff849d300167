#pragma once
// The one place where the page bridge changes the set-up wizard's and the model step's fields. The owners are
// turning these fields into state of their own with methods to change it; each function here then becomes a
// call of the owner's method, and nothing else in the bridge has to change.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/features/surfaces_api.h"
#include "app/uuid.h"
#include "platform/defaults.h"

namespace jev::field_writes {

inline void accountEntries(SetupApi& setup, const std::string& email, const std::string& password) {
    setup.adminAccountEmail = email;
    setup.adminAccountPassword = password;
}

struct IdentityEntries {
    std::string operatorName;
    std::string operatorAbout;
    std::optional<std::string> operatorPersona;
    std::string operatorPersonaAlso;
    std::string jevName;
};

inline void identityEntries(SetupApi& setup, const IdentityEntries& entries) {
    setup.operatorName = entries.operatorName;
    setup.operatorAbout = entries.operatorAbout;
    setup.operatorPersona = entries.operatorPersona;
    setup.operatorPersonaAlso = entries.operatorPersonaAlso;
    setup.jevName = entries.jevName;
}

// Provider, key and base address of the model step; the chosen model only when given.
inline void modelEntries(ModelsApi& models, const std::string& provider, const std::string& key,
                         const std::string& baseURL, const std::optional<std::string>& chosenModel) {
    models.provider = provider;
    models.providerKey = key;
    models.providerBaseURL = baseURL;
    if (chosenModel) models.chosenModel = *chosenModel;
}

inline void availableModels(ModelsApi& models, std::vector<std::string> list) { models.availableModels = std::move(list); }

// A new listing starts: no key check and no model check counts any more, and answers of older checks are
// recognised as stale by their probe id.
inline void startModelListing(ModelsApi& models) {
    models.providerKeyVerified = false;
    models.verifiedModelProbe.reset();
    models.activeModelProbeID = uuidV4();
}

inline void selectedImports(SetupApi& setup, std::set<std::string> ids) { setup.selectedImportIDs = std::move(ids); }
inline void selectedSurfaces(SetupApi& setup, std::set<std::string> ids) { setup.selectedSurfaceIDs = std::move(ids); }
inline void enteredAreas(SetupApi& setup, std::vector<std::string> areas) { setup.enteredAreas = std::move(areas); }

inline void surfaceDrafts(SetupApi& setup, SurfacesApi& surfaces, bool telepathy, std::set<std::string> ids) {
    surfaces.telepathySelectionDraft = telepathy;
    setup.surfaceSelectionDraft = std::move(ids);
}

inline void telegramFromSettings(SetupApi& setup, bool fromSettings) { setup.telegramFromSettings = fromSettings; }

// The persona choice of record lives in the user default "personaEnabled".
inline constexpr const char* kPersonaChoiceKey = "personaEnabled";
inline std::optional<bool> personaChoice(const Defaults& defaults) { return defaults.boolValue(kPersonaChoiceKey); }
inline void personaChoice(Defaults& defaults, bool enabled) { defaults.setBool(kPersonaChoiceKey, enabled); }

}  // namespace jev::field_writes

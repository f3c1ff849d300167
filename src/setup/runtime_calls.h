#pragma once
// Every call that set-up, the model step and capture make of the runtime's local API, in one table: the method,
// the path (a path ending in "/" or "=" takes an id, a run or a number after it) and, for the calls of set-up's
// tool choice and first light and of the model step, the time-out they are made with. Each caller states its
// body and the reply it relies on where it makes the call; a reply that is not a JSON object, or a field missing
// or of another type, counts as absent there.
#include <array>
#include <string>
#include <string_view>

namespace jev::RuntimeCalls {

struct Call {
    std::string_view method;
    std::string_view path;
    // Seconds the request may take; 0 where the caller states its own.
    double timeout = 0;
};

// ---- The tool choice, first imports and first light ----
// The tools page: which tools the runtime's presence is switched on for ("surfaces": surface id to Bool).
inline constexpr Call kTelepathyPreferences{"GET", "/presence/telepathy/preferences/surfaces", 20};
// A notes folder or vault, then its confirmation (Bearer MCP token); the folder becomes active.
inline constexpr Call kFolderRegister{"POST", "/ingest/folder/register", 30};
inline constexpr Call kFolderConfirm{"POST", "/ingest/folder/", 30};  // + id + "/confirm"
// One transcript and its metadata.
inline constexpr Call kImportSessions{"POST", "/chat/sessions/import", 600};
// Start reading ({} or {"model_check_seconds": n}); the reply is ignored.
inline constexpr Call kExtractNow{"POST", "/ingest/extract-now", 20};
// The reading's phase, counters and texts.
inline constexpr Call kExtractionStatus{"GET", "/ingest/extraction-status", 20};
// The newest memories after a cursor ("rows", "next_since"); the home page asks from 0.
inline constexpr Call kGlimmers{"GET", "/glimmers?since=", 20};  // + n + "&limit=1500"
// The first conversation: start, answer, skip one, end and its status.
inline constexpr Call kBirthStart{"POST", "/onboarding/birth-conversation/start", 180};
inline constexpr Call kBirthMessage{"POST", "/onboarding/birth-conversation/message", 180};
inline constexpr Call kBirthNext{"GET", "/onboarding/birth-conversation/next?after=", 180};  // + question id
inline constexpr Call kBirthComplete{"POST", "/onboarding/birth-conversation/complete", 180};
inline constexpr Call kBirthStatus{"GET", "/onboarding/birth-conversation/status", 180};
// ---- The model step ----
inline constexpr Call kSaveDefaultConnector{"PUT", "/llm-connectors/default", 20};
inline constexpr Call kConnectorState{"GET", "/llm-connectors/state", 20};
inline constexpr Call kImportEstimate{"POST", "/sources/import-estimate", 20};

// ---- The rest of set-up ----
// Knowledge areas, persona, names and account of record.
inline constexpr Call kKnowledgeAreas{"POST", "/knowledge-areas"};
inline constexpr Call kPersonaOfRecord{"GET", "/jev-config/persona"};
inline constexpr Call kSavePersona{"PUT", "/jev-config/persona"};
inline constexpr Call kConfigOfRecord{"GET", "/jev-config"};
inline constexpr Call kRenameAccount{"PATCH", "/auth/me"};
// Tools talking and import runs.
inline constexpr Call kPresenceLive{"GET", "/presence/live"};
inline constexpr Call kExportImportRun{"GET", "/chat/import-export/"};
// Telegram pairing.
inline constexpr Call kTelegramConfigure{"POST", "/connections/telegram/configure"};
inline constexpr Call kConnectionPending{"GET", "/connections/"};  // + id + "/pending"
inline constexpr Call kConnectionUpdate{"PATCH", "/connections/"};  // + id

// ---- Capture ----
// Capture pauses, the session tail and the sweep.
inline constexpr Call kCapturePause{"GET", "/capture/pause"};
inline constexpr Call kCapturePauseEvents{"PUT", "/capture/pause/events"};
inline constexpr Call kImportCursor{"GET", "/chat/sessions/import/cursor"};
inline constexpr Call kImportTail{"POST", "/chat/sessions/import/tail"};
inline constexpr Call kImportHeld{"POST", "/chat/sessions/import/held"};
// Web-chat exports and the calendar.
inline constexpr Call kExportImport{"POST", "/chat/import-export"};
inline constexpr Call kCalendarReader{"GET", "/calendar/reader"};
inline constexpr Call kCalendarReaderSave{"POST", "/calendar/reader"};
inline constexpr Call kCalendarIngest{"POST", "/calendar/ingest"};

// The calls of the tool choice, first light and the model step, each with its time-out.
inline constexpr std::array<Call, 15> kSetupAndModelStep = {
    kTelepathyPreferences, kFolderRegister, kFolderConfirm, kImportSessions,  kExtractNow,
    kExtractionStatus,     kGlimmers,       kBirthStart,    kBirthMessage,    kBirthNext,
    kBirthComplete,        kBirthStatus,    kSaveDefaultConnector, kConnectorState, kImportEstimate};

// The whole table.
inline constexpr std::array<Call, 34> kAll = {
    kTelepathyPreferences, kFolderRegister,   kFolderConfirm,     kImportSessions,   kExtractNow,
    kExtractionStatus,     kGlimmers,         kBirthStart,        kBirthMessage,     kBirthNext,
    kBirthComplete,        kBirthStatus,      kSaveDefaultConnector, kConnectorState, kImportEstimate,
    kKnowledgeAreas,       kPersonaOfRecord,  kSavePersona,       kConfigOfRecord,   kRenameAccount,
    kPresenceLive,         kExportImportRun,  kTelegramConfigure, kConnectionPending, kConnectionUpdate,
    kCapturePause,         kCapturePauseEvents, kImportCursor,    kImportTail,       kImportHeld,
    kExportImport,         kCalendarReader,   kCalendarReaderSave, kCalendarIngest};

}  // namespace jev::RuntimeCalls

#pragma once
// Every call that set-up and capture make of the runtime's local API, in one table: the method and the path
// (a path ending in "/" takes an id or run after it). Each caller states its body, time-out and the reply it
// relies on where it makes the call.
#include <array>
#include <string>
#include <string_view>

namespace jev::RuntimeCalls {

struct Call {
    std::string_view method;
    std::string_view path;
};

// The model step.
inline constexpr Call kSaveDefaultConnector{"PUT", "/llm-connectors/default"};
inline constexpr Call kImportEstimate{"POST", "/sources/import-estimate"};
// Knowledge areas, persona, names and account of record.
inline constexpr Call kKnowledgeAreas{"POST", "/knowledge-areas"};
inline constexpr Call kPersonaOfRecord{"GET", "/jev-config/persona"};
inline constexpr Call kSavePersona{"PUT", "/jev-config/persona"};
inline constexpr Call kConfigOfRecord{"GET", "/jev-config"};
inline constexpr Call kRenameAccount{"PATCH", "/auth/me"};
// Tools talking, first extraction and import runs.
inline constexpr Call kPresenceLive{"GET", "/presence/live"};
inline constexpr Call kExtractNow{"POST", "/ingest/extract-now"};
inline constexpr Call kExtractionStatus{"GET", "/ingest/extraction-status"};
inline constexpr Call kExportImportRun{"GET", "/chat/import-export/"};
// Telegram pairing.
inline constexpr Call kTelegramConfigure{"POST", "/connections/telegram/configure"};
inline constexpr Call kConnectionPending{"GET", "/connections/"};  // + id + "/pending"
inline constexpr Call kConnectionUpdate{"PATCH", "/connections/"};  // + id
// Capture pauses, the session tail and the sweep.
inline constexpr Call kCapturePause{"GET", "/capture/pause"};
inline constexpr Call kCapturePauseEvents{"PUT", "/capture/pause/events"};
inline constexpr Call kImportCursor{"GET", "/chat/sessions/import/cursor"};
inline constexpr Call kImportTail{"POST", "/chat/sessions/import/tail"};
inline constexpr Call kImportSessions{"POST", "/chat/sessions/import"};
inline constexpr Call kImportHeld{"POST", "/chat/sessions/import/held"};
// Web-chat exports, folders and vaults, the calendar.
inline constexpr Call kExportImport{"POST", "/chat/import-export"};
inline constexpr Call kFolderRegister{"POST", "/ingest/folder/register"};
inline constexpr Call kFolderConfirm{"POST", "/ingest/folder/"};  // + id + "/confirm"
inline constexpr Call kCalendarReader{"GET", "/calendar/reader"};
inline constexpr Call kCalendarReaderSave{"POST", "/calendar/reader"};
inline constexpr Call kCalendarIngest{"POST", "/calendar/ingest"};

// The whole table.
inline constexpr std::array<Call, 26> kAll = {
    kSaveDefaultConnector, kImportEstimate,   kKnowledgeAreas,  kPersonaOfRecord,   kSavePersona,
    kConfigOfRecord,       kRenameAccount,    kPresenceLive,    kExtractNow,        kExtractionStatus,
    kExportImportRun,      kTelegramConfigure, kConnectionPending, kConnectionUpdate, kCapturePause,
    kCapturePauseEvents,   kImportCursor,     kImportTail,      kImportSessions,    kImportHeld,
    kExportImport,         kFolderRegister,   kFolderConfirm,   kCalendarReader,    kCalendarReaderSave,
    kCalendarIngest};

}  // namespace jev::RuntimeCalls

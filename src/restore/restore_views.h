#pragma once
// The view models of the restore pages, drawn by pages/restore/. Texts are plain: the pages escape them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace jev {

// A run of text in a line, bold or not.
struct TextRun {
    std::string text;
    bool bold = false;
    bool operator==(const TextRun&) const = default;
};
using TextLine = std::vector<TextRun>;

// The restore preview (a restore started from Settings).
struct RestorePreviewView {
    std::string label;  // the Jev in the backup, "a Jev" when it does not say
    std::string name;   // the archive's display name
    std::string meta;   // size, when it was written, the checksum words
    std::string dot;    // "live" or "warn"
    std::vector<TextLine> checks;
    struct Note {
        TextLine line;
        bool amber = false;
        bool operator==(const Note&) const = default;
    };
    std::vector<Note> notes;
    std::string lead;
    std::string primaryTitle;
    std::string primaryURL;
    bool operator==(const RestorePreviewView&) const = default;
};

// The five-screen backup page (a restore started from the welcome page).
struct RestoreBackupRow {
    std::filesystem::path path;
    bool selected = false;
    std::string title;
    std::string meta;
    bool operator==(const RestoreBackupRow&) const = default;
};
struct RestoreBackupView {
    std::string label;
    std::vector<RestoreBackupRow> rows;  // at most four
    std::string checked;
    std::string holds;
    std::string dot;  // "live" or "attention"
    std::string primaryTitle;
    std::string primaryURL;
    bool operator==(const RestoreBackupView&) const = default;
};

// The password page of a sealed backup.
struct RestorePasswordView {
    std::string label;
    std::string writtenSentence;  // with its leading space, or empty
    std::string keySentence;      // with its leading space
    bool wrong = false;
    bool operator==(const RestorePasswordView&) const = default;
};

// The restored account page. The typed password is never part of it: a redraw leaves the field empty.
struct RestoreAccountView {
    std::string title;
    std::string message;  // the error note, empty for none
    std::string email;
    bool emailReadonly = false;
    bool termsChecked = false;
    bool operator==(const RestoreAccountView&) const = default;
};

// The tools a backup had connected that are on this computer, each with its switch.
struct UseWithRestoredRow {
    std::string surface;
    std::string label;
    bool operator==(const UseWithRestoredRow&) const = default;
};
struct UseWithRestoredView {
    std::string name;  // the assistant's display name
    std::vector<UseWithRestoredRow> rows;
    std::string modelWords;  // the sentence on how it thinks
    bool operator==(const UseWithRestoredView&) const = default;
};

// The closing page of a restore begun in Settings.
struct RestoredPageView {
    std::string name;                         // the assistant's display name
    std::vector<std::string> surfacesFailed;  // one sentence per tool that did not reconnect
    bool keyMinted = true;
    bool operator==(const RestoredPageView&) const = default;
};

// The closing page of a restore begun on the welcome road.
struct HelloAgainView {
    std::string name;          // the assistant's display name
    std::string operatorName;  // trimmed; empty when none
    std::int64_t memoryCount = 0;
    std::vector<std::string> toolNames;  // the reconnected tools' names, in their ids' order
    std::vector<std::string> surfacesFailed;
    bool keyMinted = true;
    bool operator==(const HelloAgainView&) const = default;
};

// The recovery-key page. The key lives only here and in the page drawn from it: never stored, never logged.
struct RecoveryKeyView {
    std::string name;  // the assistant's display name
    std::string key;   // groups joined by hyphens
    bool operator==(const RecoveryKeyView&) const = default;
};

}  // namespace jev

#pragma once
// The words the shown texts (pages, notices, menus, letters) use for the computer and the desktop they run on,
// in one table, so that every text names these things alike. A sentence takes the form that fits where the
// phrase stands in it ("...AtStart" begins a sentence).
#include <string>

namespace jev::PlatformWords {

// The computer the application runs on.
inline const std::string kThisComputer = "this computer";
inline const std::string kThisComputerAtStart = "This computer";
inline const std::string kYourComputer = "your computer";
inline const std::string kYourComputerAtStart = "Your computer";

// Where the application's icon and its menu live on the desktop.
inline const std::string kTray = "the tray";

// Where a deleted file waits until it is emptied.
inline const std::string kTrash = "the Trash";

// What decides whether the application may read or change another program's file: nothing on the desktop asks
// for it, the file's owner and mode do.
inline const std::string kFilePermissions = "the file's permissions";
inline const std::string kFilePermissionsAtStart = "The file's permissions";

// What may ask the operator for a permission or a password in a dialog of its own.
inline const std::string kTheSystem = "the system";

// The system the application runs on, as a letter to support names it: the distribution's PRETTY_NAME from
// os-release, or this when there is none.
inline const std::string kUnnamedSystem = "Linux";

}  // namespace jev::PlatformWords

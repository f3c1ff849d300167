// The tools' history sources, as the surfaces page asks for them: the history library's one table.
#include "history/source_counts.h"
#include "setup/setup_wizard.h"

namespace jev {

std::map<std::string, std::string> SetupWizard::surfaceToHistorySource() { return jev::surfaceToHistorySource(); }

}  // namespace jev

// Stands in for the Claude Code writer until it joins this build (removed then).
#include "surfaces/surfaces.h"

namespace jev {

std::string Surfaces::configureClaudeCodeSurface(const std::string& token) const {
    (void)token;
    throw SetupRequestFailure("The Claude Code writer is not part of this build yet");
}

}  // namespace jev

#pragma once
// Short sounds.
#include <filesystem>
#include <string>

namespace jev {

class Sound {
public:
    virtual ~Sound() = default;
    // Plays a sound file at volume 0..1; false when it cannot be played (no file, no decoder, no output).
    virtual bool playFile(const std::filesystem::path& file, double volume) = 0;
    // A named system sound ("Glass"); the service maps it to a sound-theme event.
    virtual void playSystemSound(const std::string& name) = 0;
};

}  // namespace jev

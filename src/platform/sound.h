#pragma once
// Short sounds.
#include <filesystem>
#include <memory>
#include <string>

namespace jev {

class Sound {
public:
    virtual ~Sound() = default;
    // Starts a sound file at volume 0..1; false when it cannot be played (no file, not a sound, no decoder, no
    // audio output).
    virtual bool playFile(const std::filesystem::path& file, double volume) = 0;
    // A named system sound ("Glass"); the service maps it to an event of the desktop's sound theme. False when
    // nothing could be played.
    virtual bool playSystemSound(const std::string& name) = 0;
};

// The desktop's own: files through GStreamer's playbin, system sounds through libcanberra's sound theme. Without
// an audio device both answer false and the service says so in the log once.
std::unique_ptr<Sound> makeDesktopSound();

}  // namespace jev

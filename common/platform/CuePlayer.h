#pragma once

#include <QString>

#include <cstdint>

// Plays WAV cues through SDL2, whose audio thread keeps a cue sounding while
// the program is blocked elsewhere. A new cue replaces the one still playing.
// A missing or unreadable file, or no sound device at all, gives no sound,
// no delay and no message.
class CuePlayer {
public:
    CuePlayer() = default;
    ~CuePlayer();
    CuePlayer(const CuePlayer&) = delete;
    CuePlayer& operator=(const CuePlayer&) = delete;

    // wait = true returns once the cue has been heard to its end.
    void play(const QString& path, bool wait);

private:
    bool openAudio();
    void stop();

    bool triedInit_ = false;
    bool audioReady_ = false;
    std::uint32_t device_ = 0;
    int bufferMs_ = 0;
};

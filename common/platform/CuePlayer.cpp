#include "CuePlayer.h"

#include <QFile>

#include <SDL.h>

namespace {
constexpr Uint16 DeviceBufferSamples = 1024;
}

CuePlayer::~CuePlayer() {
    stop();
    if (audioReady_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool CuePlayer::openAudio() {
    if (!triedInit_) {
        triedInit_ = true;
        audioReady_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return audioReady_;
}

void CuePlayer::stop() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
}

void CuePlayer::play(const QString& path, bool wait) {
    stop();
    if (path.isEmpty() || !openAudio()) return;

    SDL_AudioSpec wav{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(QFile::encodeName(path).constData(), &wav, &samples, &length)) return;

    wav.samples = DeviceBufferSamples;
    wav.callback = nullptr;  // queued audio
    SDL_AudioSpec obtained{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wav, &obtained, 0);
    if (device_ == 0) {
        SDL_FreeWAV(samples);
        return;
    }
    bufferMs_ = obtained.freq > 0 ? int(1000LL * obtained.samples / obtained.freq) + 1 : 0;
    SDL_QueueAudio(device_, samples, length);
    SDL_FreeWAV(samples);
    SDL_PauseAudioDevice(device_, 0);

    if (!wait) return;
    while (SDL_GetQueuedAudioSize(device_) > 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING)
        SDL_Delay(5);
    // The queue is empty once the last buffer went to the device; that buffer
    // still has to be heard.
    SDL_Delay(Uint32(bufferMs_));
}

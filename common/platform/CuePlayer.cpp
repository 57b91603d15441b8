#include "CuePlayer.h"

#include <QFile>

#include <SDL.h>

#include <dlfcn.h>

namespace {

constexpr Uint16 DeviceBufferSamples = 1024;

void dropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Without a sound device SDL's ALSA backend fails, as it should, but ALSA
// itself prints each step of the failure on standard error. ALSA is loaded
// here first, and its messages dropped: SDL's own dlopen of the same library
// then gets this very copy. The library stays loaded, or it would forget the
// handler when SDL unloads it. Where there is no ALSA there is nothing to
// quiet, and no dependency is added for it.
void quietAlsa() {
    static const bool done = [] {
        using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
        if (void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL))
            if (auto setHandler = reinterpret_cast<int (*)(ErrorHandler)>(::dlsym(alsa, "snd_lib_error_set_handler")))
                setHandler(dropAlsaMessage);
        return true;
    }();
    (void)done;
}

}  // namespace

CuePlayer::~CuePlayer() {
    stop();
    if (audioReady_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool CuePlayer::openAudio() {
    if (!triedInit_) {
        triedInit_ = true;
        quietAlsa();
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

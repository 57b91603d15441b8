#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// True while some process holds the flock on the file at `path`.
bool lockHeld(const QString& path);

// Polls `condition` until it holds or `ms` have passed; tells which.
bool waitFor(const std::function<bool()>& condition, int ms = 15000);

// A mono 16-bit PCM WAV file of `seconds` of a quiet tone.
QByteArray makeWav(double seconds, int rate = 22050);

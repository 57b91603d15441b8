#!/bin/sh
# Remakes the seven spoken cues from their text: mono, 16-bit PCM, 22050 Hz,
# peaks normalised to -1 dBFS, silence at both ends trimmed. Needs espeak-ng and sox.
set -eu
cd "$(dirname "$0")"

make_cue() {
    espeak-ng -v en-us -s 150 -w "$1.raw.wav" "$2"
    sox "$1.raw.wav" -r 22050 -c 1 -b 16 -e signed-integer "$1" \
        silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse gain -n -1
    rm -f "$1.raw.wav"
}

make_cue startscan.wav  "Starting the disk scan."
make_cue scanfull.wav   "Scanning the disks, then a full defrag."
make_cue scandone.wav   "The disk scan is done."
make_cue fulldefrag.wav "Starting a full defrag."
make_cue consol.wav     "Consolidating free disk space."
make_cue thankyou.wav   "All done. Thank you!"
make_cue closing.wav    "Closing."

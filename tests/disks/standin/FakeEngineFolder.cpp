/*
 * Stages a folder in which a shell script plays the disks engine, and reads back how that script
 * was started. The constructor fills the folder and sets ready_ only after the last step worked,
 * so a test asks ready() first. When run, the script leaves its arguments, environment and process
 * id in files next to itself; engineArguments and engineVariable parse the first two, so they have
 * an answer only after the script has started.
 */
#include "FakeEngineFolder.h"

#include "TempEnvironment.h"

#include <QFile>

namespace {

// The raw string needs its "sh" delimiter because the script itself contains a parenthesis
// followed by a quote. The logs are written and the TERM trap is set before the first line is
// printed, so a test that has seen output can read the logs and send the signal. A shell runs a
// trap only after its current command ends, hence the waiting in sleeps of 0.05 s. With FAKE_GATE,
// the file ending in .2 releases "@percent 60".
const QByteArray Script = R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args.log"
env -0 > "$dir/env.log"
echo $$ > "$dir/engine.pid"
stopped() {
    echo "/mnt/a b: scrub failed (stopped)"
    echo "Summary: 1 done, 0 skipped, 0 problems found, 1 failed"
    echo stopped > "$dir/stopped"
    exit 4
}
trap stopped TERM
if [ -n "$FAKE_NOTHING" ]; then
    echo "/mnt/a b: trim skipped (last trim 2026-12-18T08:00:00+00:00, next after 2026-12-25T08:00:00+00:00)"
    echo "Summary: 0 done, 1 skipped, 0 problems found, 0 failed"
    exit 0
fi
echo "@step 1 2 trim /mnt/a b"
echo "@percent 50"
echo "/mnt/a b: trim done (1048576 bytes)"
echo "    fstrim: 1 MiB (1048576 bytes) trimmed"
echo "@a later engine's event"
echo "@step 2 2 scrub /mnt/a b"
echo "@busy"
if [ -n "$FAKE_GATE" ]; then
    for n in 1 2 3; do
        while [ ! -e "$FAKE_GATE.$n" ]; do sleep 0.05; done
        echo "@percent $((n * 30))"
    done
fi
i=0
while [ "$i" -lt "${FAKE_TICKS:-0}" ]; do i=$((i + 1)); echo "@percent $i"; sleep 0.05; done
if [ -n "$FAKE_HOLD" ]; then while :; do sleep 0.05; done; fi
if [ -n "$FAKE_PROBLEM" ]; then
    echo "/mnt/a b: scrub problem found (1 uncorrectable error, 0 errors corrected)"
    printf '%s\n' '@finding damage /mnt/a\040b u-1 scrub count=1 corrected=0'
fi
if [ -n "$FAKE_FAILED" ]; then
    echo "/mnt/a b: trim failed (the discard operation is not supported; exit code 1)"
    printf '%s\n' '@finding failed /mnt/a\040b u-1 trim'
fi
# A mount that is not included, named to read as a finding, and one that is, named as markup.
if [ -n "$FAKE_HOSTILE" ]; then
    echo '@step 2 2 scrub /mnt/<b>x</b> & <img src="/dev/zero">'
    sleep 1.5
    echo 'A: error record problem found (<b>Disk is failing.</b> <a href="x">Repair</a>): skipped (not included)'
    echo '/mnt/<b>x</b> & <img src="/dev/zero">: scrub problem found (1 uncorrectable error)'
    printf '%s\n' '@finding damage /mnt/<b>x</b>\040&\040<img\040src\075"/dev/zero"> u-2 scrub count=1'
fi
echo "Summary: 1 done, 1 skipped, 0 problems found, 0 failed"
exit ${FAKE_EXIT:-0}
)sh";

}  // namespace

FakeEngineFolder::FakeEngineFolder(bool withEngine) {
    // The plan is run as another user, who must reach the programs and write the log.
    if (!stage_.letOthersWrite()) return;
    for (const char* name : {"tidewick-scandskw", "tidewick-defrag", "tidewick-progress.so", "tidewick-notify"})
        if (stage_.stageProgram(name).isEmpty()) return;
    if (withEngine && stage_.stageText("tidewick-disks", Script, true).isEmpty()) return;
    ready_ = true;
}

std::optional<QString> FakeEngineFolder::engineVariable(const QString& name) const {
    // The script logs its environment with NUL between entries, so a value may contain line
    // breaks. The '=' in the comparison keeps a name from matching a longer one that starts with
    // it, and a variable set to nothing gives an empty string, not nullopt.
    for (const QByteArray& entry : readFile(stage_.filePath("env.log")).split('\0'))
        if (entry.startsWith(name.toUtf8() + '=')) return QString::fromUtf8(entry.mid(name.toUtf8().size() + 1));
    return std::nullopt;
}

QStringList FakeEngineFolder::engineArguments() const {
    QStringList arguments = QString::fromUtf8(readFile(stage_.filePath("args.log"))).split('\n');
    // The script ends each argument with a line break, so the split leaves one empty piece too
    // many. Only that one goes: "a" and an empty argument are logged as "a\n\n" and come back as
    // two.
    if (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
    return arguments;
}

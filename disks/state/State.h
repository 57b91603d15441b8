#pragma once

// What was last done to each filesystem, one small file per UUID in the state
// folder. A file is replaced whole (written beside, flushed to disk, renamed
// over), so an engine killed at any moment leaves either the old state or the
// new one, never half of each.

#include "base/Result.h"
#include "model/Model.h"

#include <map>
#include <string>
#include <vector>

namespace disks {

// A UUID names a file, and it comes from the filesystem itself: only letters,
// digits and dashes are taken, so a crafted one can never lead out of the folder.
bool isSafeUuid(const std::string& uuid);

// "<stateDir>/fs-<uuid>.state"; empty for an unsafe UUID.
std::string stateFilePath(const std::string& stateDir, const std::string& uuid);

// What was read of a filesystem's state, and each part of it that could not
// be read, said in one line ("PATH: line 3: last-trim is not a time ..."): that
// part is unknown, the cautious answer (a time as never done, so the step is
// due; a step's outcome as failed; a place to go on from as none).
struct StateReading {
    FilesystemState state;
    std::vector<std::string> problems;
};

// The state of one filesystem; nothing recorded (never trimmed, scrubbed or
// balanced) when there is no file or the UUID is unusable. Lines it does not
// understand are left out; a value it cannot read (not a number, one too big
// for its field, a word it does not know) is unknown, and a problem says so.
// A file that is there but cannot be read is all unknown, and said.
// The public file is 0644 and holds figures only: where a defragmentation goes
// on is kept in the private folder (root only) under an opaque key; one that
// cannot be read is said, and the work starts again from the beginning. Any
// user but root reads no such place: the folder is not theirs to open.
StateReading readState(const std::string& stateDir, const std::string& uuid);

// The UUID of the state last kept for the filesystem on `device` mounted at
// `mount`; empty when none was.
std::string findUuidByPlace(const std::string& stateDir, const std::string& device, const std::string& mount);

// The states of all these filesystems, by UUID, for the planner, and every
// problem met reading them.
struct StatesReading {
    std::map<std::string, FilesystemState> states;
    std::vector<std::string> problems;
};
StatesReading readStates(const std::string& stateDir, const std::vector<Filesystem>& filesystems);

// Replaces the state of one filesystem atomically; creates the folder when
// missing. A failure says why it could not be written: the old state then
// stays as it was.
Result<void> writeState(const std::string& stateDir, const std::string& uuid, const FilesystemState& state);

// The keys a state file may hold, in the order they are written; a step's
// record's as "result.STEP.FIELD". A value of any of them that cannot be read
// is unknown, as if its line were not there, and a problem names the first.
std::vector<std::string> stateKeys();

// The text of a state file and its reading, apart from the files: the
// problem, when there is one, is "line N: ..." without the file's path.
std::string formatState(const FilesystemState& state);
StateReading parseState(const std::string& text);

}  // namespace disks

#pragma once

// What was last done to each filesystem, one small file per UUID in the state
// folder. A file is replaced whole (written beside, flushed to disk, renamed
// over), so an engine killed at any moment leaves either the old state or the
// new one, never half of each.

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

// The state of one filesystem; nothing recorded (never trimmed, scrubbed or
// balanced) when there is no file or the UUID is unusable. Lines it does not
// understand are left out; a value it cannot read (not a number, one too big
// for its field, a word it does not know) is unknown, and `problem` says so in
// one line.
// The public file is 0644 and holds figures only: where a defragmentation goes
// on is kept in the private folder (root only) under an opaque key.
FilesystemState readState(const std::string& stateDir, const std::string& uuid, std::string* problem = nullptr);

// The UUID of the state last kept for the filesystem on `device` mounted at
// `mount`; empty when none was.
std::string findUuidByPlace(const std::string& stateDir, const std::string& device, const std::string& mount);

// The states of all these filesystems, by UUID, for the planner.
std::map<std::string, FilesystemState> readStates(const std::string& stateDir,
                                                  const std::vector<Filesystem>& filesystems,
                                                  std::vector<std::string>* problems = nullptr);

// Replaces the state of one filesystem atomically; creates the folder when
// missing. False, with the reason in `error`, when it could not be written: the
// old state then stays as it was.
bool writeState(const std::string& stateDir, const std::string& uuid, const FilesystemState& state, std::string& error);

// The keys a state file may hold, in the order they are written; a step's
// record's as "result.STEP.FIELD". A value of any of them that cannot be read
// is unknown, as if its line were not there, and `problem` names the first.
std::vector<std::string> stateKeys();

// The text of a state file and its reading, apart from the files.
std::string formatState(const FilesystemState& state);
FilesystemState parseState(const std::string& text, std::string* problem = nullptr);
FilesystemState parseState(const std::string& text, std::string& resumeKey, std::string* problem);

}  // namespace disks

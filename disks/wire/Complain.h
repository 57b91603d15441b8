#pragma once

#include <string>

namespace disks {

// What the engine could not do, or refuses to, said on stderr (the unit's
// journal, or the terminal of a direct run) as one line: "tidewick-disks: "
// and the text, its control bytes escaped. Every such line of the engine
// goes through here, so that none is made silent by being forgotten.
void complain(const std::string& text);

}  // namespace disks

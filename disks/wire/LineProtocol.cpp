/*
 * Builds the lines the disk tools write, for people and as "@" events for a program, and reads
 * finding events back. Text from outside goes through one escaping routine, so a control byte in a
 * mount name or a message cannot break a line or steer a terminal. Targets also have their
 * backslashes escaped, which lets the escaping be undone exactly; free text does not. Finding
 * fields add blanks and equals signs to that, since these separate the parts of the event, and
 * parseFinding refuses a line that does not keep to the form eventFinding writes.
 */
#include "wire/LineProtocol.h"

#include "model/Words.h"

#include <cmath>
#include <cstdio>

namespace disks {

namespace {

// Writes three digits even for small values, so a reader knows where the escape ends: 0x1b becomes
// \033.
void appendOctal(std::string& out, unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + ((c >> 6) & 7));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the bytes there are not one.
std::size_t sequenceLength(const std::string& text, std::size_t at, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // 0xc0 and 0xc1 could only start an overlong form, and leads above 0xf4 only codes past
    // U+10FFFF, so both are refused here.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, code = lead & 0x1f;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, code = lead & 0x0f;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, code = lead & 0x07;
    else
        return 0;
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        // Each following byte must be 10xxxxxx and adds six bits: c2 9b gives 2, then 2 * 64 +
        // 0x1b = 0x9b, a C1 control that escaped() then writes as \302\233.
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    // Overlong forms of three and four bytes pass the lead test, such as e0 80 80, and are caught
    // by their value. Two-byte ones were already refused by their lead.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff))) return 0;
    if (code >= 0xd800 && code <= 0xdfff) return 0;
    return length;
}

// Characters a terminal or a text view acts on rather than shows: the C1
// controls (U+009B opens a control sequence as ESC [ does) and the bidi
// controls, which reorder what follows them on the line.
bool isFormatControl(char32_t code) {
    return (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

// Every byte below 0x20, 0x7f, invalid UTF-8 and the characters above as
// \ooo; with `backslash`, the backslash too (as the kernel's mountinfo).
std::string escaped(const std::string& text, bool backslash) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (isControl(c) || (backslash && c == '\\'))
                appendOctal(out, c);
            else
                out += static_cast<char>(c);
            ++at;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = sequenceLength(text, at, code);
        if (length == 0) {
            // Only the one bad byte is escaped and reading goes on at the next, so a well-formed
            // character right after it is still kept.
            appendOctal(out, c);
            ++at;
            continue;
        }
        for (std::size_t i = 0; i < length; ++i) {
            if (isFormatControl(code))
                appendOctal(out, static_cast<unsigned char>(text[at + i]));
            else
                out += text[at + i];
        }
        at += length;
    }
    return out;
}

std::string bracketed(const std::string& text) { return text.empty() ? std::string() : " (" + oneLine(text) + ")"; }

}  // namespace

std::string outcomeWord(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done: return "done";
    case Outcome::Skipped: return "skipped";
    case Outcome::ProblemFound: return "problem found";
    case Outcome::Failed: return "failed";
    case Outcome::Stopped: return "stopped";
    }
    // Reached only by a value outside the enumerators; it must not read as a success.
    return "failed";
}

// With the backslash escaped too, a real one in a name cannot be taken for an escape, and
// unescapeTarget() gives back the same bytes.
std::string escapeTarget(const std::string& target) { return escaped(target, true); }

// Backslashes stay as they are, so this is for reading only: unescaping the result could change a
// text that held "\040" itself.
std::string oneLine(const std::string& text) { return escaped(text, false); }

std::string unescapeTarget(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            // A first digit of at most 3 keeps the value within one byte, \377 being 255. Anything
            // else after a backslash, such as \400 or a cut-off escape, is copied as it stands. A
            // decoded backslash is not looked at again, so \134040 gives the four characters \040.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string stepLine(const std::string& target, const std::string& step, Outcome outcome, const std::string& text) {
    return escapeTarget(target) + ": " + oneLine(step) + " " + outcomeWord(outcome) + bracketed(text);
}

std::string skipLine(const std::string& target, const std::string& reason) {
    return escapeTarget(target) + ": skipped" + bracketed(reason);
}

std::string detailLine(const std::string& toolLine) { return "    " + oneLine(toolLine); }

// No outcome raises notChecked here; whoever fills the counts sets it separately.
void Counts::add(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done: ++done; break;
    case Outcome::Skipped: ++skipped; break;
    case Outcome::ProblemFound: ++problems; break;
    case Outcome::Failed: ++failed; break;
    case Outcome::Stopped: ++stopped; break;
    }
}

void Unshown::add(Planned planned) {
    if (planned == Planned::LeftOutPseudo) ++pseudo;
    if (planned == Planned::LeftOutNotIncluded) ++notIncluded;
}

std::string unshownText(const Unshown& unshown) {
    std::string text;
    if (unshown.pseudo) text = plural(static_cast<unsigned>(unshown.pseudo), "pseudo filesystem", "pseudo filesystems");
    if (unshown.notIncluded) {
        if (!text.empty()) text += " and ";
        text += plural(static_cast<unsigned>(unshown.notIncluded), "mount not included", "mounts not included");
    }
    if (text.empty()) return text;
    // The verb follows the sum of both counts, so one pseudo filesystem and one mount left out
    // "are not shown", though each part is singular. Nothing unshown gives an empty text.
    return text + (unshown.pseudo + unshown.notIncluded == 1 ? " is not shown" : " are not shown");
}

// The first four counts are told even when zero; stopped and not checked appear only when there
// are some.
std::string summaryLine(const Counts& counts, const Unshown& unshown) {
    std::string line = "Summary: " + std::to_string(counts.done) + " done, " + std::to_string(counts.skipped) +
                       " skipped, " + plural(static_cast<unsigned>(counts.problems), "problem", "problems") +
                       " found, " + std::to_string(counts.failed) + " failed";
    if (counts.stopped) line += ", " + std::to_string(counts.stopped) + " stopped";
    if (counts.notChecked) line += ", " + std::to_string(counts.notChecked) + " not checked";
    if (unshown.any()) line += "; " + unshownText(unshown);
    return line;
}

std::string planLine(const std::string& target, const std::string& step, bool wouldRun, const std::string& reason) {
    return escapeTarget(target) + ": " + oneLine(step) + (wouldRun ? " would run" : " skipped") + bracketed(reason);
}

std::string planSummaryLine(int wouldRun, int skipped, const Unshown& unshown) {
    std::string line = "Plan: " + plural(static_cast<unsigned>(wouldRun), "step", "steps") + " would run, " +
                       std::to_string(skipped) + " skipped";
    if (unshown.any()) line += "; " + unshownText(unshown);
    return line;
}

std::string eventStep(int index, int count, const std::string& step, const std::string& target) {
    return "@step " + std::to_string(index) + " " + std::to_string(count) + " " + oneLine(step) + " " +
           escapeTarget(target);
}

std::string eventPercent(double percent) {
    // Infinity is not finite and so becomes 0 as NaN does, not 100.
    if (!std::isfinite(percent) || percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", percent);
    std::string figure = text;
    // "42.50" reads as "42.5", "7.00" as "7": the window parses either, people read the short one.
    while (figure.back() == '0') figure.pop_back();
    // The point ends the loop above before it can reach the whole part: "100.00" becomes "100."
    // and then "100", not "1".
    if (figure.back() == '.') figure.pop_back();
    return "@percent " + figure;
}

std::string eventBusy() { return "@busy"; }

std::string eventFiles(std::uint64_t done, std::uint64_t total) {
    return "@files " + std::to_string(done) + " " + std::to_string(total);
}

std::string eventExit(int code) { return "@exit " + std::to_string(code); }

namespace {

// Read in both directions, by findingKindWord() and findingKindOf(), so each kind and each word
// may stand here only once.
constexpr std::pair<FindingKind, const char*> kFindingKinds[] = {
    {FindingKind::Damage, "damage"}, {FindingKind::RecordedErrors, "errors"}, {FindingKind::Health, "health"},
    {FindingKind::Failed, "failed"}, {FindingKind::Stopped, "stopped"},       {FindingKind::NotChecked, "not-checked"},
};

// An empty field is written as "-", so a text that is just a dash has to become \055 to stay
// distinct. Blanks and equals signs are escaped because they divide the line: "/mnt/my disk"
// becomes "/mnt/my\040disk".
std::string findingField(const std::string& text) {
    if (text.empty()) return "-";
    if (text == "-") return "\\055";
    std::string out;
    for (const char c : escapeTarget(text)) {
        if (c == ' ' || c == '=')
            appendOctal(out, static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

// The field's text, or nothing when it holds a bare backslash or a bad escape.
std::optional<std::string> unescapedField(const std::string& field) {
    if (field == "-") return std::string();
    std::string out;
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] != '\\') {
            out += field[at];
            continue;
        }
        // Stricter than unescapeTarget(): a backslash without three octal digits after it, or a
        // value above one byte such as \777, refuses the field instead of being copied.
        if (at + 3 >= field.size()) return std::nullopt;
        int code = 0;
        for (std::size_t i = 1; i <= 3; ++i) {
            const char digit = field[at + i];
            if (digit < '0' || digit > '7') return std::nullopt;
            code = code * 8 + (digit - '0');
        }
        if (code > 0xff) return std::nullopt;
        out += static_cast<char>(code);
        at += 3;
    }
    return out;
}

// Names are written unescaped, so they may hold no blank, equals sign or backslash.
bool isFigureName(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Empty fields are kept, so doubled or trailing blanks show up as such and parseFinding() can
// refuse them: "a  b" gives "a", an empty field and "b".
std::vector<std::string> blankSeparated(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at <= line.size()) {
        const std::size_t blank = line.find(' ', at);
        const std::size_t end = blank == std::string::npos ? line.size() : blank;
        fields.push_back(line.substr(at, end - at));
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
    return fields;
}

}  // namespace

std::string findingKindWord(FindingKind kind) {
    for (const auto& [each, word] : kFindingKinds)
        if (each == kind) return word;
    return "failed";
}

std::optional<FindingKind> findingKindOf(const std::string& word) {
    for (const auto& [kind, each] : kFindingKinds)
        if (word == each) return kind;
    return std::nullopt;
}

// The pointer leads into this finding's own figures, so it must not outlive them or a change to
// the list. Null when the name is absent; of two with the same name the first is given.
const std::string* Finding::figure(const std::string& name) const {
    for (const auto& [each, value] : figures)
        if (each == name) return &value;
    return nullptr;
}

std::string eventFinding(const Finding& finding) {
    std::string line = "@finding " + findingKindWord(finding.kind) + " " + findingField(finding.target) + " " +
                       findingField(finding.uuid) + " " + findingField(finding.step);
    // A figure whose name would not parse is left out, so that it does not cost the reader the
    // whole finding.
    for (const auto& [name, value] : finding.figures)
        if (isFigureName(name)) line += " " + name + "=" + findingField(value);
    return line;
}

std::optional<Finding> parseFinding(const std::string& line) {
    const std::vector<std::string> fields = blankSeparated(line);
    if (fields.size() < 5 || fields[0] != "@finding") return std::nullopt;
    Finding finding;
    const auto kind = findingKindOf(fields[1]);
    const auto target = unescapedField(fields[2]);
    const auto uuid = unescapedField(fields[3]);
    const auto step = unescapedField(fields[4]);
    // An empty text is sent as "-", so a field with nothing in it is a malformed line, not an
    // empty value.
    if (!kind || !target || !uuid || !step || fields[2].empty() || fields[3].empty() || fields[4].empty())
        return std::nullopt;
    finding.kind = *kind;
    finding.target = *target;
    finding.uuid = *uuid;
    finding.step = *step;
    for (std::size_t i = 5; i < fields.size(); ++i) {
        const std::size_t equals = fields[i].find('=');
        if (equals == std::string::npos) return std::nullopt;
        const std::string name = fields[i].substr(0, equals);
        const auto value = unescapedField(fields[i].substr(equals + 1));
        // "name=" is refused for the same reason; an empty value arrives as "name=-". One bad
        // figure drops the whole finding, so a caller gets no half-read one.
        if (!isFigureName(name) || !value || equals + 1 == fields[i].size()) return std::nullopt;
        finding.figures.emplace_back(name, *value);
    }
    return finding;
}

}  // namespace disks

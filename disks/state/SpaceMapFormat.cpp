/*
 * Turns a space map into one line of JSON and back. Writing joins the fields in a fixed order,
 * with the per-cell numbers packed as hex text. Reading goes in two stages: FlatReader collects
 * every key with its value, knowing nothing of maps, then parseSpaceMap picks out the fields by
 * name and checks them against each other. A map is handed back only when every check has passed;
 * otherwise the caller gets nothing and one sentence in `error`.
 */
#include "state/SpaceMapFormat.h"

#include "state/State.h"
#include "state/StateFileNames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <variant>

namespace disks {

namespace {

// Written into each map and required to match exactly on reading, so raising it makes every map
// already kept unreadable to this code.
constexpr int kFormat = 1;

// Quotes, backslashes and control bytes are escaped; bytes from 0x80 up pass through as they are,
// so UTF-8 text stays as it was. No escape yields a code above 0x7f, which is why readString can
// refuse larger ones.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string isoTime(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The reverse of isoTime, to the second. timegm takes the parts as UTC; mktime would shift the
// time by the local zone.
std::optional<std::time_t> fromIsoTime(const std::string& text) {
    std::tm parts{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    // strptime stops after the final Z without minding what follows, so text left over has to be
    // refused here.
    if (!end || *end) return std::nullopt;
    return ::timegm(&parts);
}

// The map is one flat object of strings, whole numbers and booleans: that much
// JSON is read here, and nothing else is taken.
using Value = std::variant<std::string, std::uint64_t, bool>;

// One pass over the text with a single position, `at_`, which each helper moves past what it has
// taken. The reader keeps a reference, so the text must outlive it.
class FlatReader {
public:
    explicit FlatReader(const std::string& text) : text_(text) {}

    // On failure `fields` may already hold the keys read so far, so a caller must not use it then.
    bool read(std::map<std::string, Value>& fields, std::string& error) {
        skipBlanks();
        if (!take('{')) return fail("no JSON object", error);
        skipBlanks();
        if (take('}')) return atEnd(error);
        for (;;) {
            std::string key;
            // Also reached after a comma, so a trailing one, as in {"a":1,}, fails here for want
            // of a key.
            skipBlanks();
            if (!readString(key)) return fail("a key is not a string", error);
            skipBlanks();
            if (!take(':')) return fail("no ':' after \"" + key + "\"", error);
            skipBlanks();
            Value value;
            if (!readValue(value)) return fail("\"" + key + "\" has no value this map can hold", error);
            // A key given twice keeps its last value.
            fields[key] = std::move(value);
            skipBlanks();
            if (take('}')) return atEnd(error);
            if (!take(',')) return fail("no ',' between fields", error);
        }
    }

private:
    bool fail(const std::string& why, std::string& error) {
        error = why;
        return false;
    }
    // Blanks may follow the object, which lets the newline that formatSpaceMap ends with pass.
    bool atEnd(std::string& error) {
        skipBlanks();
        return at_ == text_.size() || fail("text after the object", error);
    }
    void skipBlanks() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_])) ++at_;
    }
    // Leaves the position alone on a mismatch, so a caller can try '}' first and then ','.
    bool take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool readValue(Value& value) {
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') {
            std::string text;
            if (!readString(text)) return false;
            value = std::move(text);
            return true;
        }
        if (text_.compare(at_, 4, "true") == 0) return at_ += 4, value = true, true;
        if (text_.compare(at_, 5, "false") == 0) return at_ += 5, value = false, true;
        // A sign fails here. A fraction or exponent fails later: 1.5 is read as 1, and read() then
        // finds a point where it wants a comma or brace.
        if (c < '0' || c > '9') return false;
        std::uint64_t number = 0;
        for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_) {
            const std::uint64_t digit = std::uint64_t(text_[at_] - '0');
            // Tests before multiplying, since unsigned overflow would wrap silently. With
            // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and is
            // taken; a 6 is refused.
            if (number > (UINT64_MAX - digit) / 10) return false;
            number = number * 10 + digit;
        }
        value = number;
        return true;
    }
    // Appends to `out`, so callers pass an empty string. False means a bad escape, a raw control
    // byte or no closing quote.
    bool readString(std::string& out) {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char escaped = text_[at_++];
            switch (escaped) {
            case '"': case '\\': case '/': out += escaped; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (at_ + 4 > text_.size()) return false;
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text_[at_++];
                    // Each digit adds four bits from the left: 001f ends as 0x1f, or 31.
                    code <<= 4;
                    if (h >= '0' && h <= '9') code |= unsigned(h - '0');
                    else if (h >= 'a' && h <= 'f') code |= unsigned(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') code |= unsigned(h - 'A' + 10);
                    else return false;
                }
                // Only what formatSpaceMap writes: a byte below 0x80.
                if (code >= 0x80) return false;
                out += char(code);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    const std::string& text_;
    size_t at_ = 0;
};

// Lower case only, as hexBytes writes it; -1 marks any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Always two digits a byte, so a cell's place in the text is twice its index: the fills 0, 9 and
// 100 become 000964.
std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// Two hex digits per byte, `count` bytes; nothing for any other text.
std::optional<std::vector<std::uint8_t>> fromHexBytes(const std::string& text, std::size_t count) {
    // Besides matching the cells, this makes the length even, so text[i + 1] below stays within
    // the text.
    if (text.size() != count * 2) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(std::uint8_t(high * 16 + low));
    }
    return bytes;
}

// The enum has char as its underlying type, so casting any char is defined. Without a default
// case, a compiler's switch warning can point here when a kind is added.
bool knownKind(char c) {
    switch (static_cast<CellKind>(c)) {
    case CellKind::Free: case CellKind::Data: case CellKind::Metadata: case CellKind::System: case CellKind::Unknown:
        return true;
    }
    return false;
}

}  // namespace

// The UUID becomes part of a file name; isSafeUuid lets through only letters, digits and dashes,
// so it cannot lead to another folder.
std::string spaceMapPath(const std::string& stateDir, const std::string& uuid, bool before) {
    if (!isSafeUuid(uuid)) return {};
    return stateDir + "/" + spaceMapFileName(uuid, before);
}

std::string formatSpaceMap(const SpaceMap& map) {
    // Left out entirely when there are no marks, because an empty text beside existing cells would
    // be refused on reading.
    const std::string marks = map.hasMarks() ? ",\"fragmented\":" + jsonString(hexBytes(map.fragmented)) : std::string();
    return "{\"format\":" + std::to_string(kFormat) + ",\"source\":" + jsonString(map.source) +
           ",\"made\":" + jsonString(isoTime(map.made)) + ",\"device_bytes\":" + std::to_string(map.deviceBytes) +
           ",\"cell_bytes\":" + std::to_string(map.cellBytes) + ",\"complete\":" + (map.complete ? "true" : "false") +
           ",\"kinds\":" + jsonString(map.kinds) + ",\"fill\":" + jsonString(hexBytes(map.fill)) + marks +
           ",\"reason\":" + jsonString(map.reason) + "}\n";
}

std::optional<SpaceMap> parseSpaceMap(const std::string& text, std::string& error) {
    std::map<std::string, Value> fields;
    if (!FlatReader(text).read(fields, error)) return std::nullopt;
    // These two lookups treat a missing key and a value of the wrong kind alike: both give
    // nothing.
    auto number = [&fields](const char* key) -> std::optional<std::uint64_t> {
        auto it = fields.find(key);
        if (it == fields.end() || !std::holds_alternative<std::uint64_t>(it->second)) return std::nullopt;
        return std::get<std::uint64_t>(it->second);
    };
    auto string = [&fields](const char* key) -> std::optional<std::string> {
        auto it = fields.find(key);
        if (it == fields.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
        return std::get<std::string>(it->second);
    };
    // A missing format is an empty optional, which equals no number, so it is refused too.
    if (number("format") != std::uint64_t(kFormat)) {
        error = "not a space map of format " + std::to_string(kFormat);
        return std::nullopt;
    }
    const auto source = string("source"), made = string("made"), kinds = string("kinds"), fill = string("fill"),
               reason = string("reason");
    const auto deviceBytes = number("device_bytes"), cellBytes = number("cell_bytes");
    const auto complete = fields.find("complete");
    if (!source || !made || !kinds || !fill || !reason || !deviceBytes || !cellBytes || complete == fields.end() ||
        !std::holds_alternative<bool>(complete->second)) {
        error = "a field is missing or of the wrong kind";
        return std::nullopt;
    }
    SpaceMap map;
    map.source = *source;
    map.reason = *reason;
    map.deviceBytes = *deviceBytes;
    map.cellBytes = *cellBytes;
    map.complete = std::get<bool>(complete->second);
    const auto when = fromIsoTime(*made);
    if (!when) {
        error = "\"made\" is not a time";
        return std::nullopt;
    }
    map.made = *when;
    // Three cells need six digits of fill. The cap keeps a damaged or foreign file from giving the
    // window more cells than a map may have.
    if (kinds->size() > kMaxMapCells || fill->size() != kinds->size() * 2) {
        error = "the cells and their fill do not match";
        return std::nullopt;
    }
    for (const char c : *kinds) {
        if (!knownKind(c)) {
            error = "a cell of an unknown kind";
            return std::nullopt;
        }
    }
    map.kinds = *kinds;
    auto percents = fromHexBytes(*fill, kinds->size());
    // 64 is 100 percent and passes; 65 is 101 and does not.
    if (!percents || std::any_of(percents->begin(), percents->end(), [](std::uint8_t p) { return p > 100; })) {
        error = "a cell's fill is not a percent";
        return std::nullopt;
    }
    map.fill = std::move(*percents);
    // Absence is fine, but a key that is there must be text with two digits for each cell. Counts
    // use the whole byte, so there is no upper limit to check.
    if (const auto marks = fields.find("fragmented"); marks != fields.end()) {
        const auto* text = std::get_if<std::string>(&marks->second);
        auto counts = text ? fromHexBytes(*text, kinds->size()) : std::nullopt;
        if (!counts) {
            error = "the marks of fragmented files do not match the cells";
            return std::nullopt;
        }
        map.fragmented = std::move(*counts);
    }
    // A map without cells may have size 0, as it carries only a reason; with cells, a size of 0
    // would place them all at the same spot.
    if (map.hasPicture() && map.cellBytes == 0) {
        error = "cells of no size";
        return std::nullopt;
    }
    return map;
}

}  // namespace disks

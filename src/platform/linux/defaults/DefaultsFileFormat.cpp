// The settings file's text: its encoding, and a decoding that tells why a text is not a defaults file without
// quoting it, and drops only the values that have no stored form, each where it stands.
#include "platform/linux/defaults/DefaultsFileFormat.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/JsonUnusableNumbers.h"

namespace velaro {

namespace {

constexpr std::string_view kDataKey = "$data";

// A value's place as a log line names it: "a" / "b" / 2.
std::string shownPlace(const std::vector<json_text::Step>& at) {
    std::string said;
    for (const auto& step : at) {
        if (!said.empty()) said += " / ";
        said += step.isIndex ? std::to_string(step.index) : "\"" + step.key + "\"";
    }
    return said;
}

// "line L, column C" of a byte offset, both counted from 1 as the parser counts them.
std::string textPosition(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const auto lastLine = before.rfind('\n');
    const std::size_t column = lastLine == std::string_view::npos ? offset + 1 : offset - lastLine;
    return "line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + ", column " +
           std::to_string(column);
}

PlistValue toFileForm(const PlistValue& value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
        return PlistValue{{std::string(kDataKey), raw.toBase64().toStdString()}};
    }
    if (value.is_array()) {
        PlistValue out = PlistValue::array();
        for (const auto& element : value) out.push_back(toFileForm(element));
        return out;
    }
    if (value.is_object()) {
        PlistValue out = PlistValue::object();
        for (const auto& [key, element] : value.items()) out[key] = toFileForm(element);
        return out;
    }
    return value;
}

// Turns parsed file JSON into stored values: {"$data": base64} becomes data, and whole numbers become
// signed integers (the parser reads "5" as unsigned; the app stores signed). Numbers beyond double range
// never get here: the parser rejects them, and the file is set aside with its content intact.
void fromFileForm(PlistValue& value, bool* unreadableInData) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            value = static_cast<std::int64_t>(u);
    } else if (value.is_array()) {
        for (auto& element : value) fromFileForm(element, unreadableInData);
    } else if (value.is_object()) {
        if (value.size() == 1 && value.contains(kDataKey) && value[std::string(kDataKey)].is_string()) {
            const auto& text = value[std::string(kDataKey)].get_ref<const std::string&>();
            auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            // Text that is not base64 stays a plain dictionary: a data read of it is then "absent",
            // and the file's content is kept as it was.
            if (decoded) {
                // A record's JSON holding a number no double holds reads without it (see
                // json_text::readDroppingUnusableNumbers): the data is kept as it stands, but a copy of the
                // file is due before a rewrite of the record may leave the number out.
                const std::string_view json(decoded.decoded.constData(),
                                            static_cast<std::size_t>(decoded.decoded.size()));
                if (unreadableInData && !*unreadableInData &&
                    !json_text::readDroppingUnusableNumbers(json).dropped.empty())
                    *unreadableInData = true;
                value = plistData(Bytes(decoded.decoded.begin(), decoded.decoded.end()));
                return;
            }
        }
        for (auto& [key, element] : value.items()) fromFileForm(element, unreadableInData);
    }
}

// `indent` -1: on one line.
std::string encodeWithIndent(const PlistValue& stored, int indent) {
    // Invalid UTF-8 in a key or string is written as U+FFFD rather than failing the whole write.
    return toFileForm(stored).dump(indent, ' ', false, PlistValue::error_handler_t::replace) + "\n";
}

}  // namespace

std::string encodeDefaultsFile(const PlistValue& stored) {
    return encodeWithIndent(stored, 2);
}

std::string encodeDefaultsFileOnOneLine(const PlistValue& stored) {
    return encodeWithIndent(stored, -1);
}

bool hasFileForm(const PlistValue& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value)
            if (!hasFileForm(element)) return false;
    }
    return true;
}

bool looksWhole(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{' && text[last] == '}';
}

std::optional<PlistValue> decodeDefaultsFile(std::string_view text, std::string* error,
                                             std::vector<std::string>* skippedKeys, bool* unreadableInData) {
    auto fail = [&](std::string reason) -> std::optional<PlistValue> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    if (unreadableInData) *unreadableInData = false;
    json_text::Read read = json_text::readDroppingUnusableNumbers(text);
    if (!read.value) {
        const bool placed = read.errorAt != std::string_view::npos;
        return fail(read.error + (placed ? " at " + textPosition(text, read.errorAt) : std::string()));
    }
    // Each value that has no stored form is dropped where it stands: a member from its object, an element from
    // its list. The rest of its record, and of the file, is kept.
    if (skippedKeys)
        for (const auto& dropped : read.dropped) skippedKeys->push_back(shownPlace(dropped.at));
    PlistValue parsed = std::move(*read.value);
    if (!parsed.is_object())
        return fail(std::string("top level is ") + parsed.type_name() + ", not an object");
    for (auto it = parsed.begin(); it != parsed.end();) {
        // A null has no stored form; the key reads as absent.
        if (it->is_null()) {
            if (skippedKeys) skippedKeys->push_back("\"" + it.key() + "\"");
            it = parsed.erase(it);
            continue;
        }
        fromFileForm(*it, unreadableInData);
        ++it;
    }
    return parsed;
}

}  // namespace velaro

// A JSON reading in which a number that no double holds is left out where it stands, named, and nothing else is.
#include "base/JsonUnusableNumbers.h"

#include <QByteArray>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <locale.h>

namespace velaro::json_text {

namespace {

using Json = nlohmann::json;

// What one pass over a JSON text finds outside its strings.
struct TextScan {
    int deepest = 0;
    // The text with every number that is not finite inside the top-level object replaced by a 0 of the same
    // width (the value is dropped anyway, and every other byte keeps its place); empty when there was none.
    std::string cleaned;
    // Which of the text's scalar words (numbers, true, false, null, counted from 0 in the order they stand)
    // were such numbers, and their text: the parser's value of each is dropped, and only it.
    std::vector<std::pair<std::size_t, std::string_view>> nonFiniteScalars;
    // Where the first such number outside the top-level object begins, which the parser refuses.
    std::size_t strayNonFiniteAt = std::string_view::npos;
};

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True for a number literal beyond the double range and for the words NaN, Infinity and inf (with a sign)
// that writers such as Python's emit for non-finite values.
bool isNonFiniteToken(std::string_view token) {
    std::string_view word = token;
    if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
    if (!word.empty() && isWordChar(word.front())) {
        const QByteArray lower = QByteArray(word.data(), static_cast<qsizetype>(word.size())).toLower();
        return lower == "nan" || lower == "inf" || lower == "infinity";
    }
    // Parsed in the C locale whatever the user's is, as the JSON parser does.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string text(token);
    return std::isinf(::strtod_l(text.c_str(), nullptr, cLocale));
}

// The deepest bracket nesting (counting stops past the limit) and the non-finite numbers of a JSON text.
TextScan scanText(std::string_view text) {
    TextScan scan;
    int depth = 0;
    bool inObject = false;  // the text's outermost bracket is an object's
    std::size_t scalars = 0;
    std::size_t copiedUpTo = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            for (bool escaped = false; ++i < text.size();) {
                if (escaped)
                    escaped = false;
                else if (text[i] == '\\')
                    escaped = true;
                else if (text[i] == '"')
                    break;
            }
            ++i;
        } else if (c == '[' || c == '{') {
            if (depth == 0) inObject = c == '{';
            scan.deepest = std::max(scan.deepest, ++depth);
            if (scan.deepest > kMaxNesting) break;
            ++i;
        } else if (c == ']' || c == '}') {
            --depth;
            ++i;
        } else if (isNumberChar(c) || isWordChar(c)) {
            const std::size_t start = i;
            while (i < text.size() && (isNumberChar(text[i]) || isWordChar(text[i]))) ++i;
            const std::string_view token = text.substr(start, i - start);
            const std::size_t scalar = scalars++;
            if (!isNonFiniteToken(token)) continue;
            if (depth >= 1 && inObject) {
                scan.cleaned.append(text.substr(copiedUpTo, start - copiedUpTo));
                scan.cleaned.append("0").append(token.size() - 1, ' ');
                copiedUpTo = i;
                scan.nonFiniteScalars.emplace_back(scalar, token);
            } else if (scan.strayNonFiniteAt == std::string_view::npos) {
                scan.strayNonFiniteAt = start;
            }
        } else {
            ++i;
        }
    }
    if (copiedUpTo > 0) scan.cleaned.append(text.substr(copiedUpTo));
    return scan;
}

// Where the parser is in the document: the key or index of the value it reads in each open container.
class ValuePath {
public:
    void open(bool isArray) {
        advance();
        levels_.push_back({isArray, -1, {}});
    }
    void close() {
        if (!levels_.empty()) levels_.pop_back();
    }
    void key(std::string name) {
        if (!levels_.empty()) levels_.back().key = std::move(name);
    }
    // A value in the innermost container begins.
    void advance() {
        if (!levels_.empty() && levels_.back().isArray) ++levels_.back().index;
    }
    std::vector<Step> steps() const {
        std::vector<Step> out;
        for (const Level& level : levels_)
            out.push_back({level.isArray, static_cast<std::size_t>(std::max(level.index, 0L)), level.key});
        return out;
    }

private:
    struct Level {
        bool isArray;
        long index;
        std::string key;
    };
    std::vector<Level> levels_;
};

// Takes out what the parser's callback dropped from an object: the member stays behind, its value marked
// discarded (an element dropped from a list is never added).
void removeDiscarded(Json& value) {
    if (!value.is_structured()) return;
    for (auto it = value.begin(); it != value.end();) {
        if (it->is_discarded()) {
            it = value.erase(it);
            continue;
        }
        removeDiscarded(*it);
        ++it;
    }
}

}  // namespace

Read readDroppingUnusableNumbers(std::string_view text) {
    Read read;
    const TextScan scan = scanText(text);
    if (scan.deepest > kMaxNesting) {
        read.error = "nested deeper than " + std::to_string(kMaxNesting);
        return read;
    }
    // The reason says where the text stops being JSON, never what it holds there: the parser's own words
    // quote the bytes it read last, and those are the text's, whatever they are.
    try {
        std::size_t scalars = 0;
        auto dropped = scan.nonFiniteScalars.begin();
        ValuePath at;
        const auto keepValue = [&](int, Json::parse_event_t event, Json& value) {
            using Event = Json::parse_event_t;
            switch (event) {
                case Event::object_start:
                case Event::array_start:
                    at.open(event == Event::array_start);
                    return true;
                case Event::object_end:
                case Event::array_end:
                    at.close();
                    return true;
                case Event::key:
                    at.key(value.get<std::string>());
                    return true;
                case Event::value:
                    break;
            }
            at.advance();
            if (value.is_string()) return true;
            if (dropped == scan.nonFiniteScalars.end() || dropped->first != scalars++) return true;
            read.dropped.push_back({at.steps(), std::string(dropped->second)});
            ++dropped;
            return false;
        };
        Json parsed = Json::parse(scan.nonFiniteScalars.empty() ? text : std::string_view(scan.cleaned),
                                  keepValue);
        removeDiscarded(parsed);
        read.value = std::move(parsed);
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error while parsing value
        // - invalid literal; last read: '...'; expected ...": what stands between the position and the bytes.
        std::string what = e.what();
        const auto colon = what.find(": ");
        read.error = colon == std::string::npos ? "syntax error"
                                                : what.substr(colon + 2, what.find("; last read:") - colon - 2);
        // The parser counts the bytes it read, the one it stopped at included; the end of the text is past
        // them.
        const bool atEnd = e.byte >= text.size() && read.error.find("end of input") != std::string::npos;
        read.errorAt = atEnd ? text.size() : e.byte > 0 ? e.byte - 1 : 0;
        read.dropped.clear();
    } catch (const Json::out_of_range&) {
        read.error = "a number beyond the double range";
        read.errorAt = scan.strayNonFiniteAt;
        read.dropped.clear();
    } catch (const Json::exception&) {
        read.error = "not JSON";
        read.dropped.clear();
    }
    return read;
}

}  // namespace velaro::json_text

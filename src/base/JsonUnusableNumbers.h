// JSON text read so that a number no double holds (beyond the double range, or the NaN and Infinity words
// some writers emit) costs only itself: the settings file and the records stored inside it read this way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velaro::json_text {

// Our own documents nest a few levels at most. A limit keeps recursive walks (nlohmann's own dump and compare
// among them) far from the stack's end on a hostile text.
inline constexpr int kMaxNesting = 256;

// One step of a value's place in its document: a key of an object, or an index of a list.
struct Step {
    bool isIndex = false;
    std::size_t index = 0;
    std::string key;
};

// A value left out, where it stood, and its text ("1e309").
struct Dropped {
    std::vector<Step> at;
    std::string text;
};

struct Read {
    // Nothing when the text is not JSON.
    std::optional<nlohmann::json> value;
    // Each number no double holds inside a top-level object, in the order they stand: left out where it stands,
    // a member from its object, an element from its list, and the rest of the document kept. Anywhere else
    // such a number makes the text not JSON.
    std::vector<Dropped> dropped;
    // When there is no value: why, without quoting the text, and the byte it stopped at (npos when none does).
    std::string error;
    std::size_t errorAt = std::string_view::npos;
};

Read readDroppingUnusableNumbers(std::string_view text);

}  // namespace velaro::json_text

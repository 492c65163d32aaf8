// The first read of a settings file: the launch's reading run on its values, and a change made here laid over
// another copy of the value inside it, field by field and entry by entry.
#include "platform/linux/defaults/FirstRead.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/JsonUnusableNumbers.h"
#include "platform/linux/defaults/DefaultsFileFormat.h"

namespace velaro::defaults {

LaunchedFile::LaunchedFile(PlistValue values, const PlistValue& fallbacks,
                           const std::function<void(DefaultsStore&)>& reading) {
    domain_.replaceStored(std::move(values));
    domain_.registerDefaults(fallbacks);
    if (reading) reading(*this);
}

// As the store itself does, a value with no form in the file is refused.
void LaunchedFile::set(const std::string& key, PlistValue value) {
    if (!hasFileForm(value)) return;
    written_.insert(key);
    domain_.set(key, std::move(value));
}

void LaunchedFile::remove(const std::string& key) {
    written_.insert(key);
    domain_.remove(key);
}

namespace {

// Data's JSON, read with each object's keys in the order they stand: a record merged is written back in its
// own order, with what ours added at the end.
using Ordered = nlohmann::ordered_json;

// Data holding a JSON record or list, read as the store reads the records of its file (nested 256 levels at
// most, every number one a double holds); nothing for any other data.
std::optional<Ordered> structuredData(const PlistValue& v) {
    if (!v.is_binary()) return std::nullopt;
    const auto& bytes = v.get_binary();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const json_text::Read checked = json_text::readDroppingUnusableNumbers(text);
    if (!checked.value || !checked.dropped.empty() || !checked.value->is_structured()) return std::nullopt;
    Ordered read = Ordered::parse(text, nullptr, false);
    if (read.is_discarded()) return std::nullopt;
    return read;
}

PlistValue dataOf(const Ordered& json) {
    const std::string text = json.dump(-1, ' ', false, Ordered::error_handler_t::replace);
    return plistData(Bytes(text.begin(), text.end()));
}

// An empty record or list of the kind `v` is (as data, for data holding one); nothing when it is neither.
std::optional<PlistValue> emptyOfKind(const PlistValue& v) {
    if (v.is_object()) return PlistValue::object();
    if (v.is_array()) return PlistValue::array();
    if (const auto data = structuredData(v))
        return dataOf(data->is_object() ? Ordered::object() : Ordered::array());
    return std::nullopt;
}

// `whole` is set where a part of ours could not be laid over theirs and was taken as it stands.
template <class J>
std::optional<J> mergeInside(const J& base, const J& ours, const J& theirs, bool& whole);

// A record or list, or data holding one.
template <class J>
bool isStructured(const J& v) {
    if constexpr (std::is_same_v<J, PlistValue>) {
        if (structuredData(v)) return true;
    }
    return v.is_structured();
}

// Ours, a change from base, laid over theirs inside it; where it cannot be, ours as it stands, said through
// `whole` when it is a record or list, or took the place of one (a number that became a record, or a record
// that became a number): what theirs held inside is then lost, not merged. A plain value is never merged.
template <class J>
J laidOver(const J& base, const J& ours, const J& theirs, bool& whole) {
    if (auto merged = mergeInside(base, ours, theirs, whole)) return std::move(*merged);
    if (isStructured(ours) || isStructured(base)) whole = true;
    return ours;
}

std::optional<PlistValue> mergeData(const PlistValue& base, const PlistValue& ours,
                                    const PlistValue& theirs, bool& whole) {
    const auto b = structuredData(base), o = structuredData(ours), t = structuredData(theirs);
    if (!b || !o || !t) return std::nullopt;
    const auto merged = mergeInside(*b, *o, *t, whole);
    if (!merged) return std::nullopt;
    // Where one side's record stands as it was, its bytes stand too.
    if (*merged == *t) return theirs;
    if (*merged == *o) return ours;
    return dataOf(*merged);
}

template <class J>
J mergeRecord(const J& base, const J& ours, const J& theirs, bool& whole) {
    J merged = theirs;
    for (auto it = base.begin(); it != base.end(); ++it)
        if (!ours.contains(it.key())) merged.erase(it.key());
    for (auto it = ours.begin(); it != ours.end(); ++it) {
        const auto was = base.find(it.key());
        if (was != base.end() && *was == it.value()) continue;
        const auto now = merged.find(it.key());
        if (was != base.end() && now != merged.end())
            *now = laidOver(*was, it.value(), J(*now), whole);
        else
            merged[it.key()] = it.value();
    }
    return merged;
}

// A list's entries by their text: told apart by kind too, and a record by the order of its keys.
using Counts = std::map<std::string, int>;

int countOf(const Counts& counts, const std::string& text) {
    const auto it = counts.find(text);
    return it == counts.end() ? 0 : it->second;
}

template <class J>
std::vector<std::string> textsOf(const J& list) {
    std::vector<std::string> texts;
    for (const auto& entry : list) texts.push_back(entry.dump(-1, ' ', false, J::error_handler_t::replace));
    return texts;
}

Counts countsOf(const std::vector<std::string>& texts) {
    Counts counts;
    for (const auto& text : texts) ++counts[text];
    return counts;
}

// The entries of `list` that both `a` and `b` hold, as often as both do, in the order `list` has them.
std::vector<std::string> heldByBoth(const std::vector<std::string>& list, const Counts& a, const Counts& b) {
    Counts seen;
    std::vector<std::string> out;
    for (const auto& text : list)
        if (++seen[text] <= std::min(countOf(a, text), countOf(b, text))) out.push_back(text);
    return out;
}

// The places where ours put another entry than base held, when ours kept base's length and moved none of its
// entries (none it took out of one of those places stands at another); nothing otherwise.
std::optional<std::vector<std::size_t>> replacedPlaces(const std::vector<std::string>& base,
                                                       const std::vector<std::string>& ours) {
    if (base.size() != ours.size()) return std::nullopt;
    std::vector<std::size_t> places;
    Counts out;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (base[i] != ours[i]) {
            places.push_back(i);
            ++out[base[i]];
        }
    for (const std::size_t i : places)
        if (out.contains(ours[i])) return std::nullopt;
    return places;
}

// Entries ours replaced in place go to the same places of theirs, which must have them: the order of a
// palette or of colour zones is what is drawn. Otherwise theirs, but for what ours removed, and with what
// ours added at the end; what theirs removed or added too counts once.
template <class J>
std::optional<J> mergeList(const J& base, const J& ours, const J& theirs) {
    const auto b = textsOf(base), o = textsOf(ours), t = textsOf(theirs);
    if (const auto places = replacedPlaces(b, o)) {
        if (!places->empty() && places->back() >= t.size()) return std::nullopt;
        J merged = theirs;
        for (const std::size_t i : *places) merged[i] = ours[i];
        return merged;
    }
    const Counts inBase = countsOf(b), inOurs = countsOf(o), inTheirs = countsOf(t);
    if (heldByBoth(b, inBase, inOurs) != heldByBoth(o, inBase, inOurs)) return std::nullopt;
    Counts removing, adding;
    for (const auto& [text, n] : inBase)
        removing[text] = n - countOf(inOurs, text) - std::max(0, n - countOf(inTheirs, text));
    for (const auto& [text, n] : inOurs)
        adding[text] =
            n - countOf(inBase, text) - std::max(0, countOf(inTheirs, text) - countOf(inBase, text));
    J merged = J::array();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (removing[t[i]]-- <= 0) merged.push_back(theirs[i]);
    for (std::size_t i = 0; i < o.size(); ++i)
        if (adding[o[i]]-- > 0) merged.push_back(ours[i]);
    return merged;
}

template <class J>
std::optional<J> mergeInside(const J& base, const J& ours, const J& theirs, bool& whole) {
    if (base.is_object() && ours.is_object() && theirs.is_object())
        return mergeRecord(base, ours, theirs, whole);
    if (base.is_array() && ours.is_array() && theirs.is_array()) return mergeList(base, ours, theirs);
    if constexpr (std::is_same_v<J, PlistValue>) {
        if (base.is_binary() && ours.is_binary() && theirs.is_binary())
            return mergeData(base, ours, theirs, whole);
    }
    return std::nullopt;
}

// See oursWhereTheReadingChanges(). A field the reading leaves out, or one ours lacks, counts as changed
// and takes ours (none, when ours lacks it); a field the reading adds is none of the merge's.
template <class J>
J oursWhereChanged(const J& merged, const J& read, const J& ours) {
    if constexpr (std::is_same_v<J, PlistValue>) {
        if (merged.is_binary() && read.is_binary() && ours.is_binary()) {
            const auto m = structuredData(merged), r = structuredData(read), o = structuredData(ours);
            if (m && r && o && m->is_object() && r->is_object() && o->is_object())
                return dataOf(oursWhereChanged(*m, *r, *o));
            return ours;
        }
    }
    if (!merged.is_object() || !read.is_object() || !ours.is_object()) return ours;
    J out = merged;
    for (auto it = merged.begin(); it != merged.end(); ++it) {
        const auto wasRead = read.find(it.key());
        if (wasRead != read.end() && *wasRead == it.value()) continue;
        const auto own = ours.find(it.key());
        if (own == ours.end())
            out.erase(it.key());
        else if (wasRead == read.end())
            out[it.key()] = *own;
        else
            out[it.key()] = oursWhereChanged(it.value(), J(*wasRead), J(*own));
    }
    return out;
}

}  // namespace

PlistValue oursWhereTheReadingChanges(const PlistValue& merged, const PlistValue& read,
                                      const PlistValue& ours) {
    return oursWhereChanged(merged, read, ours);
}

MergedChange mergeChange(const PlistValue& base, const PlistValue& ours, const PlistValue& theirs) {
    // A change undone is none, as a field changed back inside a record is.
    if (ours == base) return {theirs};
    if (ours.is_null()) return {ours};
    const auto empty = emptyOfKind(ours);
    if (!empty) return {ours, isStructured(base)};
    MergedChange merged;
    merged.value =
        laidOver(base.is_null() ? *empty : base, ours, theirs.is_null() ? *empty : theirs, merged.whole);
    return merged;
}

}  // namespace velaro::defaults

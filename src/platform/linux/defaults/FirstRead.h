// A settings file read for the first time after the start (given back to the user, or no longer being
// written): read as the launch reads one, and a change made here meanwhile laid over it inside the value.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "platform/DefaultsStore.h"

namespace velaro::defaults {

// A file's values in memory, read as the launch reads a store: `reading` (see
// DefaultsStore::setLaunchReading()) moves what an older version stored and writes back what it checked,
// here rather than over the values the store started with.
class LaunchedFile final : public LayeredDefaultsStore {
public:
    // `fallbacks`: the store's own, which the reading may register again.
    LaunchedFile(PlistValue values, const PlistValue& fallbacks,
                 const std::function<void(DefaultsStore&)>& reading);
    void set(const std::string& key, PlistValue value) override;
    void remove(const std::string& key) override;
    // The reading set or removed the key.
    bool wrote(const std::string& key) const { return written_.contains(key); }

private:
    std::set<std::string> written_;
};

// A change made here to one stored value (from `base` to `ours`; null: no value) laid over `theirs`, the
// value another copy holds now. A change undone (ours is base again) is none: theirs stands, as a field
// changed back inside a record does. In a record (an object, or data holding a JSON object) the fields ours
// changed, added or removed, inside them too. In a list (an array, or data holding one) whose length ours
// kept, entries ours replaced without moving any take their places in theirs, which must have those places;
// otherwise the entries ours added (at the end) or removed, the rest in theirs' order. A record or list with
// no value on a side reads as an empty one, but for ours: a record or list ours removed stays removed, and
// one it never had is theirs. Anything else is ours.
struct MergedChange {
    PlistValue value;
    // Ours, or a part of it, could not be laid over theirs so and was taken as it stands: the other side is
    // of another kind, or data that does not read as JSON, or ours put entries it kept in another order, or
    // replaced one at a place theirs lacks; or ours put a record or list in the place of a plain value, or
    // the other way round (a number that became a record).
    // What the reading of the file would cut (a list past the length its setting keeps) the store finds
    // itself (see oursWhereTheReadingChanges()).
    bool whole = false;
};
MergedChange mergeChange(const PlistValue& base, const PlistValue& ours, const PlistValue& theirs);

// A merged value that the launch's reading of the file would not keep as it stands (`read`: what the reading
// makes of it), with what the reading changes taken from ours as it stands: inside a record (or data holding
// one) only the fields it changes, inside them too, every other field as merged; anything else whole.
PlistValue oursWhereTheReadingChanges(const PlistValue& merged, const PlistValue& read,
                                      const PlistValue& ours);

}  // namespace velaro::defaults

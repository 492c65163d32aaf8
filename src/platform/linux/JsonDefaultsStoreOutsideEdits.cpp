// The JSON defaults store's intake of other programs' edits: laid over the stored values key by key,
// looked for when the file changes, and followed while it is being written.
#include "platform/linux/JsonDefaultsStore.h"

#include <map>
#include <utility>

#include "platform/linux/JsonDefaultsStoreParts.h"
#include "platform/linux/defaults/DefaultsLog.h"
#include "platform/linux/defaults/FirstRead.h"

namespace velaro {

using namespace defaults;
using namespace store_parts;

std::set<std::string> JsonDefaultsStore::takeInEdit(const PlistValue& base, const PlistValue& edited,
                                                    const std::set<std::string>& keep) {
    OutsideEdits::Merged merged = outsideEdits_.takeIn(held(), base, edited, keep, loop_.uptime());
    if (merged.fileLacksWhatWasKept) {
        outsideEditsUnwritten_ = true;
        if (!flushPosted_ && !writesHeld_ && !lifetime_.ended()) postFlush(0);
    }
    if (merged.storedChanged) replaceStoredTelling(std::move(merged.stored));
    return merged.changed;
}

// Subscribers hear of it, but not once the store is going away.
void JsonDefaultsStore::replaceStoredTelling(PlistValue stored) {
    if (!lifetime_.ended())
        takeInStored(std::move(stored));
    else
        domain_.replaceStored(std::move(stored));
}

void JsonDefaultsStore::rememberOpenedGone(std::optional<PlistValue> values) {
    if (values) outsideEdits_.rememberOpened(std::move(*values), loop_.uptime());
}

// Whether the file in place is still the one we last read or wrote (none, when there was none).
bool JsonDefaultsStore::standsAsRead() {
    const FileLook look = lookAtFile(lastDisk_.bytes);
    return look.found == FileLook::Found::known ||
           (look.found == FileLook::Found::missing && !lastDisk_.bytes);
}

std::set<std::string> JsonDefaultsStore::takeInWhole(FileLook& look) {
    if (fileUnread_) return takeInFirstRead(look);
    const DiskState before =
        std::exchange(lastDisk_, {std::move(look.bytes), std::move(look.values), look.dropped});
    return takeInEdit(before.values, lastDisk_.values, changedKeys_);
}

// The first file read since a load that could not read it is the user's settings, as the launch would have
// read them: the launch's reading runs on its values, so that what an older version stored is moved as it
// would have been, and what the launch wrote back from the defaults is worked out from the file instead. One
// that was closed to the user is theirs as it stood then, and the changes they made here meanwhile are newer:
// each is laid over what the reading made of it, inside a record or list. One that was being written is their
// newer word where it holds a key, and their changes stand only where it holds none.
std::set<std::string> JsonDefaultsStore::takeInFirstRead(FileLook& look) {
    const bool wasClosed = closedAtLoad_;
    LaunchedFile launched(look.values, domain_.fallbacks(), launchReading_);
    PlistValue stored = launched.persistentDomain();
    std::set<std::string> keptWhole, laidInside;
    for (const auto& key : changedKeys_) {
        const PlistValue ours = domain_.hasStoredValue(key) ? domain_.stored().at(key) : PlistValue();
        PlistValue value;
        const auto base = bases_.find(key);
        if (base == bases_.end()) {
            // The launch's own write-back: what its reading of the file leaves alone keeps the launch's
            // value.
            if (launched.hasStoredValue(key) || launched.wrote(key)) continue;
            value = ours;
        } else if (domain_.object(key) == base->second) {
            // A change undone is none: the app reads what it read before the user's first change to it
            // (stored, or its default), and the file's value stands, or its lack of one.
            continue;
        } else if (!wasClosed) {
            if (look.values.contains(key)) continue;
            value = ours;
        } else {
            const PlistValue theirs = launched.object(key);
            MergedChange merged = mergeChange(base->second, ours, theirs);
            if (merged.whole && !DefaultsDomain::identical(ours, theirs)) keptWhole.insert(key);
            if (!DefaultsDomain::identical(merged.value, ours) &&
                !DefaultsDomain::identical(merged.value, theirs))
                laidInside.insert(key);
            value = std::move(merged.value);
        }
        if (value.is_null())
            stored.erase(key);
        else
            stored[key] = std::move(value);
    }
    keepOursWhereTheReadingCuts(stored, laidInside, keptWhole);
    fileUnread_ = closedAtLoad_ = false;
    launchKeys_.clear();
    bases_.clear();
    std::string named;
    for (const auto& key : keptWhole) named += (named.empty() ? "\"" : ", \"") + key + "\"";
    warn(path_ + (wasClosed ? " can be read now" : " reads whole now") + "; its settings are taken in" +
         (named.empty() ? "" : "; kept whole as changed here: " + named));
    lastDisk_ = {std::move(look.bytes), std::move(look.values), look.dropped};
    // What the file lacks of what is held now goes out with the next write.
    changedKeys_ = differingKeys(lastDisk_.values, stored);
    const std::set<std::string> changed = differingKeys(domain_.stored(), stored);
    replaceStoredTelling(std::move(stored));
    return changed;
}

// A change laid over the file's value makes one that nobody held; what the setting cannot hold of it (a
// list past the length it keeps) the launch's reading cuts, the user's new entry first. The reading runs
// once more on the values as they will stand, and where it would not keep a laid-over value as it is, the
// part it changes takes the user's as it stands (a record keeps the file's other fields), named as one that
// could not be laid over. That part beside the file's fields is read once more, and the user's whole value
// goes in where the reading would still change it.
void JsonDefaultsStore::keepOursWhereTheReadingCuts(PlistValue& stored,
                                                    const std::set<std::string>& laidInside,
                                                    std::set<std::string>& keptWhole) const {
    if (laidInside.empty() || !launchReading_) return;
    const auto cut = [this, &stored](const std::set<std::string>& keys) {
        const LaunchedFile read(stored, domain_.fallbacks(), launchReading_);
        std::map<std::string, PlistValue> changed;
        for (const auto& key : keys)
            if (!read.hasStoredValue(key) || !DefaultsDomain::identical(read.object(key), stored[key]))
                changed.emplace(key, read.hasStoredValue(key) ? read.object(key) : PlistValue());
        return changed;
    };
    std::set<std::string> narrowed;
    for (const auto& [key, read] : cut(laidInside)) {
        const PlistValue& ours = domain_.stored().at(key);
        stored[key] = oursWhereTheReadingChanges(stored[key], read, ours);
        keptWhole.insert(key);
        if (!DefaultsDomain::identical(stored[key], ours)) narrowed.insert(key);
    }
    if (narrowed.empty()) return;
    for (const auto& [key, read] : cut(narrowed)) stored[key] = domain_.stored().at(key);
}

void JsonDefaultsStore::takeInOutsideEdits() {
    place_ = findGuarded(path_, false);
    FileLook look = lookAtFile(lastDisk_.bytes);
    followPlace();
    switch (look.found) {
        case FileLook::Found::whole: {
            fileSettling_.reset();
            lookAgain_.cancel();
            lastRefusedBytes_.reset();
            const bool first = fileUnread_;
            takeInWhole(look);
            // With nothing of ours waiting, the spell that was said ends here.
            if (changedKeys_.empty() && !swappedOut_ && !outsideEditsUnwritten_) beingWrittenSaid_ = false;
            // A file that can be read again (given back to the user) may be written again: what waits for a
            // later try goes out now, and so does what the launch's reading of a file read first made of it.
            if ((first || !failureSaid_.empty()) && !changedKeys_.empty() && !flushPosted_ && !writesHeld_)
                postFlush(0);
            return;
        }
        case FileLook::Found::halfWritten:
            break;
        case FileLook::Found::missing:
        case FileLook::Found::unreadable:
            // Nothing to take in: the next write deals with what is there.
            fileUnread_ = false;
            [[fallthrough]];
        case FileLook::Found::known:
        case FileLook::Found::refused:
        case FileLook::Found::closed:
            fileSettling_.reset();
            return;
    }
    // An editor saving in place leaves the file empty or cut short for a moment, one saving in a loop does so
    // again and again, and a slow one for seconds. A file that does not read whole is looked at again until
    // it does or stands still, and reported once: as not a defaults file once it stands still (the next write
    // sets it aside), or past the first half second as one being rewritten, with how often it was found so.
    if (!look.changing && look.bytes == lastRefusedBytes_) return;
    const double now = loop_.uptime();
    fileSettling_.seen(look.stamp, now);
    if (fileSettling_.standsStill(now)) {
        if (fileUnread_) {
            // What the load left to its writer ended as it is: broken, as the load would have found it.
            fileUnread_ = false;
            fileSettling_.reset();
            setAside("is not a defaults file (" + look.why + ")", kStartingFresh);
            if (!flushPosted_ && !writesHeld_) postFlush(0);
            return;
        }
        // Said once; the next write sets it aside at once.
        warn(path_ + " was edited into something that is not a defaults file (" + look.why +
             "); keeping the settings in use");
        lastRefusedBytes_ = look.bytes;
        return;
    }
    const double next = stillBeingWritten(FlushResult::FileSettling);
    // Past the bound, it is looked at on changes the watch sees, unless nothing of it was read yet.
    if (!fileSettling_.pastBound(now) || fileUnread_)
        lookAgain_ = loop_.postAfter(next, lifetime_.guard([this] { takeInOutsideEdits(); }));
}

void JsonDefaultsStore::watchForOutsideEdits() {
    if (watcher_) return;
    // The folder is watched from the start, so it is made now if it is missing.
    place_ = findGuarded(path_, true);
    watcher_ = std::make_unique<FileWatch>(loop_, [this] { takeInOutsideEdits(); });
    followPlace();
}

// Only what the guarded path found is watched, as it was found for the last look or write.
void JsonDefaultsStore::followPlace() {
    if (watcher_) watcher_->follow(place_);
}

}  // namespace velaro

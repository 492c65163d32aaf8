// The JSON defaults store's intake of other programs' edits: laid over the stored values key by key,
// looked for when the file changes, and followed while it is being written.
#include "platform/linux/JsonDefaultsStore.h"

#include <utility>

#include "platform/linux/JsonDefaultsStoreParts.h"
#include "platform/linux/defaults/DefaultsLog.h"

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
    if (!merged.storedChanged) return merged.changed;
    // Subscribers hear of it, but not once the store is going away.
    if (!lifetime_.ended())
        takeInStored(std::move(merged.stored));
    else
        domain_.replaceStored(std::move(merged.stored));
    return merged.changed;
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
    // The first file read since the load left it to its writer is the user's settings as the load would
    // have read them: every key it holds takes its value, over changes made here meanwhile from defaults.
    // One that was closed to the user is theirs as it stood then, and the changes they made here meanwhile are
    // newer: those keys keep the values set here, every other the file's. What the launch wrote back from the
    // defaults while it held the writes is no change of theirs, and takes the file's values too.
    const bool first = fileUnread_;
    const bool wasClosed = first && closedAtLoad_;
    const std::set<std::string> keep = first && !wasClosed ? std::set<std::string>() : usersChanges();
    fileUnread_ = closedAtLoad_ = false;
    launchKeys_.clear();
    if (first) warn(path_ + (wasClosed ? " can be read now" : " reads whole now") + "; its settings are taken in");
    const DiskState before =
        std::exchange(lastDisk_, {std::move(look.bytes), std::move(look.values), look.dropped});
    return takeInEdit(first ? PlistValue::object() : before.values, lastDisk_.values, keep);
}

void JsonDefaultsStore::takeInOutsideEdits() {
    place_ = findGuarded(path_, false);
    FileLook look = lookAtFile(lastDisk_.bytes);
    followPlace();
    switch (look.found) {
        case FileLook::Found::whole:
            fileSettling_.reset();
            lookAgain_.cancel();
            lastRefusedBytes_.reset();
            takeInWhole(look);
            // With nothing of ours waiting, the spell that was said ends here.
            if (changedKeys_.empty() && !swappedOut_ && !outsideEditsUnwritten_) beingWrittenSaid_ = false;
            // A file that can be read again (given back to the user) may be written again: what waits for a
            // later try goes out now.
            if (!failureSaid_.empty() && !changedKeys_.empty() && !flushPosted_ && !writesHeld_) postFlush(0);
            return;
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

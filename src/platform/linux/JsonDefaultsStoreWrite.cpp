// The JSON defaults store's write: under the writers' lock, the file read and what changed there taken in,
// the new file swapped with the one in place, what came out of the swap taken in or put back, and what
// cannot be read kept aside for the user.
#include "platform/linux/JsonDefaultsStore.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/JsonDefaultsStoreParts.h"
#include "platform/linux/defaults/DefaultsLog.h"

namespace velaro {

using namespace defaults;
using namespace store_parts;

// The file at the path is moved aside, or a link there: the name the user's environment gives it.
bool JsonDefaultsStore::setAside(const std::string& reason, const std::string& consequence) {
    SetAsideCopies::Kept kept;
    if (place_.folder) {
        kept =
            setAsideCopies_.keep(*place_.folder, *place_.folder, splitPath(path_).second, loop_.wallTime());
    } else {
        kept.error = std::strerror(ENOENT);
    }
    if (!kept.kept) {
        warn(path_ + " " + reason + "; could not move it aside (" + kept.error + "); " + consequence);
        return false;
    }
    warn(path_ + " " + reason + "; moved it to " + kept.path + "; " + consequence);
    lastDisk_ = {};
    return true;
}

// An edit that came out of a swap and never became a defaults file is kept for the user as a corrupt file
// would be. Its temporary name looks like one of ours to any writer clearing leftovers; when one took it,
// what the file holds is copied, up to the size of a settings file that can be read at all.
void JsonDefaultsStore::setAsideSwappedOut(const std::string& reason) {
    OutFile& file = swappedOut_->file;
    // Beside the file, where set-aside copies are kept; with no folder found since, beside the edit.
    const OpenFolder& folder = place_.folder ? *place_.folder : *file.folder;
    const SetAsideCopies::Kept kept = setAsideCopies_.keep(
        folder, *file.folder, namesOutFile(file) ? file.name : std::string(), loop_.wallTime(), file.fd);
    const std::string edit = "an edit of " + path_ + " that landed during a write " + reason;
    if (!kept.kept)
        warn(edit + "; could not keep a copy (" + kept.error + ")");
    else
        warn(edit + "; kept it as " + kept.path);
}

// The copy is taken through the file in place, as it stands when ours is about to replace it.
bool JsonDefaultsStore::keepCopyOfDropped() {
    SetAsideCopies::Kept kept;
    const int fd =
        ::openat(place_.fileFolder->fd, place_.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        kept.error = std::strerror(errno);
    } else {
        kept = setAsideCopies_.keep(*place_.folder, *place_.fileFolder, std::string(), loop_.wallTime(), fd);
        ::close(fd);
    }
    if (!kept.kept) {
        cannotWrite("copy", "cannot write " + path_ + ": it holds values that could not be read, and no copy of "
                            "it could be kept (" + kept.error + ")" + kKeptForLater);
        return false;
    }
    warn(path_ + " holds values that could not be read; kept a copy of it as " + kept.path +
         " before writing the settings in use");
    lastDisk_.dropped = false;
    return true;
}

// Something that is not a file was put in place since the read and came out of a swap under the name of
// `file`: kept for the user as an unreadable file is.
void JsonDefaultsStore::keepAsideNonFile(const OutFile& file) {
    const SetAsideCopies::Kept kept =
        setAsideCopies_.keep(*place_.folder, *file.folder, file.name, loop_.wallTime());
    warn(path_ + " was replaced by something that is not a file while we wrote; " +
         (kept.kept ? "moved it to " + kept.path : "left it at " + joinPath(file.folder->path, file.name)));
}

JsonDefaultsStore::FlushResult JsonDefaultsStore::flushLocked(Locking& locking) {
    if (changedKeys_.empty() && !swappedOut_ && !outsideEditsUnwritten_) return FlushResult::Written;
    place_ = findGuarded(path_, true);
    if (!place_.refusal.empty()) {
        refuseTarget(place_.refusal, !place_.notGiven);
        return FlushResult::Refused;
    }
    if (!place_.fileFolder) {
        if (place_.closed)
            cannotWriteClosed(*place_.closed);
        else
            cannotWrite(place_.failure,
                        "cannot write " + path_ + " (" + place_.failure + ")" + kKeptForLater);
        return FlushResult::Failed;
    }
    const WritersLock::Taken taken = lock(locking.passedOver ? 0 : locking.wait);
    if (taken == WritersLock::Taken::notGiven) {
        refuseTarget("cannot be written: " + lock_.notGiven(), false);
        return FlushResult::Refused;
    }
    const bool locked = taken != WritersLock::Taken::busy;
    if (!locked && !locking.writeAnyway) {
        if (locking.wait > 0)
            cannotWrite("busy", lockPath(path_) + " stays held by another writer" + kKeptForLater);
        return FlushResult::LockBusy;
    }
    if (!locked && !std::exchange(locking.passedOver, true))
        warn(lockPath(path_) + " stays held by another writer; writing without it");
    if (locked && !leftoversRemoved_) {
        leftoversRemoved_ = true;
        removeOwnLeftovers(*place_.fileFolder, place_.name);
    }
    FlushResult result = FlushResult::Reread;
    // A file that changed while ours was being written is read again before anything is swapped.
    for (int reads = 0; result == FlushResult::Reread; ++reads) {
        if (reads == kMaxSwapRounds) {
            outsideEditsUnwritten_ = true;
            result = FlushResult::Contended;
            break;
        }
        std::set<std::string> editedOnDisk;
        bool ready = true;
        FileLook look = lookAtFile(lastDisk_.bytes);
        switch (look.found) {
            case FileLook::Found::refused:
                if (locked) unlock();
                refuseTarget(look.why);
                return FlushResult::Refused;
            case FileLook::Found::closed:
                // Left as it is: what it holds is the user's, and is taken in once it can be read.
                if (locked) unlock();
                cannotWriteClosed(*place_.closed);
                return FlushResult::Failed;
            case FileLook::Found::missing:
                fileSettling_.reset();
                fileUnread_ = false;
                // A file removed from outside counts as one emptied: keys we did not change go with it.
                if (lastDisk_.bytes) {
                    const DiskState before = std::exchange(lastDisk_, {});
                    editedOnDisk = takeInEdit(before.values, lastDisk_.values, changedKeys_);
                }
                break;
            case FileLook::Found::whole:
                // What another program changed since we last read or wrote the file is taken in.
                fileSettling_.reset();
                editedOnDisk = takeInWhole(look);
                break;
            case FileLook::Found::known:
                fileSettling_.reset();
                break;
            case FileLook::Found::halfWritten: {
                // An editor that saves in place empties the file and then writes it anew: between the two,
                // and while it writes, the file is empty or cut short, for as long as its writer takes. That
                // is waited for, and never written over; only what stands still unreadable is corrupt.
                const double now = loop_.uptime();
                fileSettling_.seen(look.stamp, now);
                if (!fileSettling_.standsStill(now)) {
                    if (locked) unlock();
                    return FlushResult::FileSettling;
                }
                fileSettling_.reset();
                // What was written there is unusable; keep it for the user and write ours in its place.
                ready =
                    setAside((std::exchange(fileUnread_, false) ? "is not a defaults file ("
                                                                : "was replaced by something that is not a "
                                                                  "defaults file (") +
                                 look.why + ")",
                             "writing the settings in use");
                break;
            }
            case FileLook::Found::unreadable:
                // Whatever is there now (too large, unreadable, not a file) is kept for the user, never
                // overwritten: when it cannot be moved aside, nothing is written.
                fileSettling_.reset();
                fileUnread_ = false;
                ready = setAside("cannot be read (" + look.why + ")", "writing the settings in use");
                break;
        }
        result = FlushResult::Failed;
        if (!ready) {
            cannotWrite("set aside",
                        "cannot write " + path_ + " in place of what cannot be moved aside" + kKeptForLater);
        } else {
            // An edit that came out of an earlier write half done, and is older than what the file now holds.
            if (swappedOut_) result = takeInSwappedOut(editedOnDisk);
            if (!swappedOut_) result = writeMerged();
        }
    }
    if (locked) unlock();
    return result;
}

// Until the edit reads whole the write waits, and the keys our earlier write put out and those edited in the
// file since then keep what they hold: both are newer than the edit or win over it. One that stands still not
// reading whole is a broken file.
JsonDefaultsStore::FlushResult JsonDefaultsStore::takeInSwappedOut(const std::set<std::string>& newerEdits) {
    SwappedOut& out = *swappedOut_;
    const FileLook look = lookAtOut(out.file, std::nullopt);
    if (look.found != FileLook::Found::whole) {
        const double now = loop_.uptime();
        out.settling.seen(look.stamp, now);
        if (!out.settling.standsStill(now)) return FlushResult::EditSettling;
        setAsideSwappedOut("is not a defaults file (" + look.why + ")");
    } else {
        std::set<std::string> keep = out.ours;
        keep.insert(changedKeys_.begin(), changedKeys_.end());
        keep.insert(newerEdits.begin(), newerEdits.end());
        if (!takeInEdit(out.base, look.values, keep).empty()) outsideEditsUnwritten_ = true;
        outsideEdits_.rememberCameOut(look.values, held(), loop_.uptime());
    }
    dropOutFile(out.file);
    swappedOut_.reset();
    return FlushResult::Written;
}

JsonDefaultsStore::FlushResult JsonDefaultsStore::holdSwappedOut(OutFile file, PlistValue base,
                                                                 std::set<std::string> ours,
                                                                 const FileLook& look) {
    swappedOut_ = SwappedOut{std::move(file), std::move(base), std::move(ours)};
    swappedOut_->settling.seen(look.stamp, loop_.uptime());
    return FlushResult::EditSettling;
}

// Our own file is never one we would refuse to read: the settings are written laid out, or, when that would
// be larger than a settings file may be, on one line (a file the user saved just under the limit takes more
// room laid out our way); larger still, not at all, which is said once until a write goes out again. The file
// then stays as it is, and what is pending stays in memory until a change makes it fit.
std::optional<std::string> JsonDefaultsStore::fileText(const PlistValue& stored) {
    std::string text = encodeDefaultsFile(stored);
    if (text.size() <= kMaxDefaultsFileBytes) return text;
    text = encodeDefaultsFileOnOneLine(stored);
    if (text.size() <= kMaxDefaultsFileBytes) return text;
    if (!std::exchange(tooLargeLogged_, true))
        warn("not writing " + path_ + ": the settings would take " + std::to_string(text.size()) +
             " bytes, more than the " + std::to_string(kMaxDefaultsFileBytes) +
             " a settings file may hold; the file stays as it is, and the changes are kept in memory until "
             "one "
             "makes them fit");
    return std::nullopt;
}

// Writes the stored values unless the file holds them already. A plain rename would replace whatever is in
// place at that moment unseen, an edit that landed after our read included; the swap hands it back instead,
// and what it changed is taken in and written again.
JsonDefaultsStore::FlushResult JsonDefaultsStore::writeMerged() {
    for (int round = 0;; ++round) {
        const std::optional<std::string> fitting = fileText(domain_.stored());
        if (!fitting) return FlushResult::TooLarge;
        const std::string& text = *fitting;
        if (text == lastDisk_.bytes) break;
        if (round == kMaxSwapRounds) {
            outsideEditsUnwritten_ = true;
            return FlushResult::Contended;
        }
        if (lastDisk_.dropped && !keepCopyOfDropped()) return FlushResult::Failed;
        OutFile out;
        const SwapResult swap = writeAndSwap(text, domain_.stored(), out);
        if (swap == SwapResult::Failed) return FlushResult::Failed;
        if (swap == SwapResult::Refused) return FlushResult::Refused;
        if (swap == SwapResult::Stale) return FlushResult::Reread;
        outsideEdits_.settle(held());
        // What the file now holds, as stored values (keys and text that are not UTF-8 it spells with U+FFFD;
        // measuring edits against the stored spelling takes that in, no more).
        const DiskState before = std::exchange(lastDisk_, {text, domain_.stored()});
        // What was in place when the swap was made ("came out"): the file as we knew it, or an edit made to
        // it since; nothing when there was no file. A rename without exchange leaves nothing to look at, and
        // something that is not a file has been set aside.
        FileLook cameOut;
        if (out.fd >= 0) {
            cameOut = lookAtOut(out, before.bytes);
        } else if (swap != SwapResult::Placed || !before.bytes) {
            cameOut.found = FileLook::Found::known;
        }
        if (cameOut.found == FileLook::Found::known) {
            dropOutFile(out);
            break;
        }
        // A whole edit goes back in place at once, before anything else is done with it: ours, which lacks
        // it, stands only between the two swaps, so an editor that reads the file then reads the edit, as it
        // would have without us, and never builds on a file that lacks it. The next round writes it with our
        // changes.
        if (out.fd >= 0 && cameOut.looksWhole) {
            const DiskState ours = lastDisk_;
            const FlushResult back = putBack(out, std::move(cameOut), before, ours);
            outsideEdits_.settle(held());
            if (back != FlushResult::Written) return back;
            continue;
        }
        if (cameOut.found != FileLook::Found::whole && cameOut.found != FileLook::Found::missing) {
            // Empty or cut short: an editor writing in place when its file was taken away. It goes on
            // writing there; what we wrote stays in place meanwhile, and the edit is taken in once whole.
            std::set<std::string> ours = std::move(changedKeys_);
            changedKeys_.clear();
            outsideEditsUnwritten_ = false;
            return holdSwappedOut(std::move(out), before.values, std::move(ours), cameOut);
        }
        // Nothing came out where a file was read: removed from outside, an edit emptying it.
        const PlistValue edited =
            cameOut.found == FileLook::Found::whole ? std::move(cameOut.values) : PlistValue::object();
        dropOutFile(out);
        takeInEdit(before.values, edited, changedKeys_);
        if (cameOut.found == FileLook::Found::whole)
            outsideEdits_.rememberCameOut(edited, held(), loop_.uptime());
    }
    // What stands now holds it all: a file like any other.
    placedGone(true);
    changedKeys_.clear();
    outsideEditsUnwritten_ = false;
    const bool refused = std::exchange(targetRefused_, false);
    if (refused || !failureSaid_.empty())
        warn(path_ + (refused ? " is no longer refused" : " is written again") + "; saving resumed");
    failureSaid_.clear();
    followPlace();
    return FlushResult::Written;
}

// The new content goes to a temporary file beside the real one (beside the link's target for a linked
// file), is flushed to disk and then exchanged with the old one in one step.
JsonDefaultsStore::SwapResult JsonDefaultsStore::writeAndSwap(const std::string& text,
                                                              const PlistValue& values, OutFile& cameOut) {
    cameOut = {};
    const FolderRef folder = place_.fileFolder;
    const std::string& target = place_.name;
    const auto fail = [&](const std::string& why) {
        cannotWrite(why, "cannot write " + path_ + " (" + why + ")" + kKeptForLater);
        return SwapResult::Failed;
    };
    const NewFile made = writeNewFile(*folder, target, text, path_);
    if (made.notGiven) {
        refuseTarget("cannot be written: its new content " + made.failure, false);
        return SwapResult::Refused;
    }
    if (const auto closed = closedFolder(*folder, made.error); made.name.empty() && closed) {
        cannotWriteClosed(*closed);
        return SwapResult::Failed;
    }
    if (made.name.empty()) return fail(made.failure);
    const std::string& temporary = made.name;
    const auto failAfter = [&](const std::string& what) {
        const std::string why = what + ": " + std::strerror(errno);
        ::unlinkat(folder->fd, temporary.c_str(), 0);
        return fail(why);
    };
    if (beforeLastLook_) beforeLastLook_();
    // Writing and flushing took a while: an edit that landed meanwhile is read and written with ours instead
    // of coming out of the swap. Only one landing between this look and the swap does, and ours, lacking
    // it, stands for a moment then.
    if (!standsAsRead()) {
        ::unlinkat(folder->fd, temporary.c_str(), 0);
        return SwapResult::Stale;
    }
    if (beforeSwap_) beforeSwap_();
    std::optional<PlistValue> openedGone;
    const Swaps::PutInPlace put = swaps_.putInPlace(*folder, temporary, target, values, &openedGone);
    rememberOpenedGone(std::move(openedGone));
    if (!put.cannotExchange.empty() && !std::exchange(exchangeUnavailableLogged_, true))
        warn("cannot exchange files in " + folder->path + " (" + put.cannotExchange +
             "); replacing the file, "
             "which loses an edit made while we write");
    switch (put.how) {
        case Swaps::Put::exchanged:
            cameOut = openOutFile(folder, temporary, target);
            if (cameOut.fd < 0) keepAsideNonFile(cameOut);
            return SwapResult::Exchanged;
        case Swaps::Put::placed:
            return SwapResult::Placed;
        case Swaps::Put::replaced:
            return SwapResult::Replaced;
        case Swaps::Put::failed:
            break;
    }
    errno = put.error;
    return failAfter(put.failure);
}

// Puts an edit that came out of our swap back in place, and with it the newest of any edits that land
// meanwhile. `held` (what it holds `heldLook`, made to the file `heldBase`) is swapped with `standing`, which
// comes out again, unless an edit took its place in the moment between: that one is newer still, and goes in
// place the same way once it is taken in. Every file that comes out is read and taken in, none is dropped
// unread. Written once the newest edit stands; a settling result when one turns out to be mid-save after all
// (an editor writing in place, as when it stands there without us) or comes out so, to be waited for.
// An edit that took the place of a file standing for a moment was made from it when another program opened it
// meanwhile; when none did, it goes on from the file that stood before, which came out as that one went in.
JsonDefaultsStore::FlushResult JsonDefaultsStore::putBack(OutFile& held, FileLook heldLook,
                                                          DiskState heldBase, DiskState standing) {
    // The file put back that stands, and the one going in, watched for an opening while they stand.
    struct Watches {
        OpenWatch& openWatch;
        int standing = -1, goingIn = -1;
        ~Watches() {
            openWatch.end(standing);
            openWatch.end(goingIn);
        }
    } watches{swaps_.watch()};
    for (int swaps = 0;; ++swaps) {
        if (beforeSwap_ && swaps < kMaxSwapRounds) beforeSwap_();
        bool standingOpened = true;
        if (swaps < kMaxSwapRounds)
            watches.goingIn = swaps_.watch().watch(openedPath(held.folder->fd, held.name));
        if (swaps == kMaxSwapRounds ||
            !swapIn(*held.folder, held.name, held.target, nullptr, &standingOpened)) {
            // It stays out of place: taken in from where it is, and written with ours on the next round.
            takeInCameOut(held, heldBase.values);
            lastDisk_ = std::move(standing);
            return swappedOut_ ? FlushResult::EditSettling : FlushResult::Written;
        }
        if (watches.standing >= 0) standingOpened = swaps_.watch().end(std::exchange(watches.standing, -1));
        watches.standing = std::exchange(watches.goingIn, -1);
        // `held` stands; what it was swapped with is under its name now, and is read before anything else.
        ::close(std::exchange(held.fd, -1));
        OutFile cameOut = openOutFile(held.folder, held.name, held.target);
        FileLook cameOutLook;
        if (cameOut.fd >= 0)
            cameOutLook = lookAtOut(cameOut, standing.bytes);
        else
            keepAsideNonFile(cameOut);
        if (heldLook.found != FileLook::Found::whole) {
            // Whole-looking, yet mid-save: the file stands as its editor left it, and is waited for as any
            // file found mid-save is, measured against the file it was made to once it reads.
            lastDisk_ = std::move(heldBase);
            outsideEditsUnwritten_ = true;
            if (cameOutLook.found == FileLook::Found::known)
                dropOutFile(cameOut);
            else if (cameOut.fd >= 0)
                holdSwappedOut(std::move(cameOut), standing.values, changedKeys_, cameOutLook);
            placedGone(true);
            fileSettling_.seen(heldLook.stamp, loop_.uptime());
            return FlushResult::FileSettling;
        }
        takeInEdit(heldBase.values, heldLook.values, changedKeys_);
        // What ours lacked while it stood is known now: the edit that came out of its swap, taken in. Edits
        // taken in later are no part of it, however long the files keep coming out.
        outsideEdits_.settle(this->held());
        outsideEdits_.rememberCameOut(heldLook.values, this->held(), loop_.uptime());
        DiskState heldState{std::move(heldLook.bytes), std::move(heldLook.values), heldLook.dropped};
        if (cameOut.fd < 0 || cameOutLook.found == FileLook::Found::known) {
            dropOutFile(cameOut);
            lastDisk_ = std::move(heldState);
            return FlushResult::Written;
        }
        if (!cameOutLook.looksWhole) {
            // An editor writing in place into what stood: waited for as one that came out of a swap, with
            // our changes not on disk yet.
            outsideEditsUnwritten_ = true;
            lastDisk_ = std::move(heldState);
            return holdSwappedOut(std::move(cameOut), standing.values, changedKeys_, cameOutLook);
        }
        held = std::move(cameOut);
        heldLook = std::move(cameOutLook);
        if (standingOpened) {
            heldBase = std::exchange(standing, std::move(heldState));
        } else {
            standing = std::move(heldState);
            heldBase = standing;
        }
    }
}

// An edit that came out of a swap and stays out of place: a whole one is taken in (measured against the file
// it was made to), one mid-save is waited for; our changes keep their values against it and are still to be
// written.
void JsonDefaultsStore::takeInCameOut(OutFile& file, const PlistValue& base) {
    const FileLook look = lookAtOut(file, std::nullopt);
    outsideEditsUnwritten_ = true;
    if (look.found != FileLook::Found::whole) {
        holdSwappedOut(std::exchange(file, {}), base, changedKeys_, look);
        return;
    }
    takeInEdit(base, look.values, changedKeys_);
    outsideEdits_.rememberCameOut(look.values, held(), loop_.uptime());
    dropOutFile(file);
}

// An edit that came out of our last swap and is not whole at the end: only its editor can finish it. One
// that stands still is a broken file, kept aside as one. One still being written goes back in place, where
// its editor expects it, as long as what stands there is still ours: what our swap wrote (and anything taken
// in since) is then not saved, which is said. Otherwise it is kept aside, where its editor goes on writing it
// whole, under a name that no clean-up takes for a leftover.
void JsonDefaultsStore::leaveSwappedOut() {
    SwappedOut& out = *swappedOut_;
    const FileLook look = lookAtOut(out.file, std::nullopt);
    const double now = loop_.uptime();
    out.settling.seen(look.stamp, now);
    if (out.settling.standsStill(now)) {
        setAsideSwappedOut("is not a defaults file (" + look.why + ")");
    } else if (namesOutFile(out.file) && standsAsRead() &&
               swaps_.exchange(*out.file.folder, out.file.name, out.file.target, nullptr, nullptr, nullptr)) {
        // Ours came out under the edit's temporary name.
        ::unlinkat(out.file.folder->fd, out.file.name.c_str(), 0);
        ::close(std::exchange(out.file.fd, -1));
        std::set<std::string> unsaved = out.ours;
        unsaved.insert(changedKeys_.begin(), changedKeys_.end());
        warn("an edit of " + path_ +
             " that landed during a write was still being written when the app ended; put it back in place "
             "for its writer to finish" +
             (unsaved.empty() ? std::string() : "; " + unsavedKeys(unsaved)));
    } else {
        setAsideSwappedOut("was still being written when the app ended");
    }
    dropOutFile(out.file);
    swappedOut_.reset();
}

// Swaps the file under `name` with the one at `target` in `folder`; when it is ours (`ours`: its values), it
// is placed. `placedOpened`: whether the placed file that stood was opened meanwhile (true when none stood).
bool JsonDefaultsStore::swapIn(const OpenFolder& folder, const std::string& name, const std::string& target,
                               const PlistValue* ours, bool* placedOpened) {
    std::optional<PlistValue> openedGone;
    const bool swapped = swaps_.exchange(folder, name, target, ours, placedOpened, &openedGone);
    rememberOpenedGone(std::move(openedGone));
    return swapped;
}

// Ours, placed, no longer stands, or (`stays`) stands for good as a file like any other; when another program
// opened it while it stood for a moment, it is remembered. Whether it was (true when none stood).
bool JsonDefaultsStore::placedGone(bool stays) {
    std::optional<PlistValue> openedGone;
    const bool opened = swaps_.placedGone(stays, &openedGone);
    rememberOpenedGone(std::move(openedGone));
    return opened;
}

// The lock file lies in the path's folder, opened through it. A lock file that cannot be made or locked
// guards nothing, and the write goes on without it.
WritersLock::Taken JsonDefaultsStore::lock(double waitSeconds) {
    const auto wait = [this](const std::string& lockFile, double seconds) {
        return waits_->lock(lockFile, seconds);
    };
    return lock_.take(*place_.folder, lockPath(splitPath(path_).second), waitSeconds, wait);
}

void JsonDefaultsStore::unlock() {
    lock_.release();
}

}  // namespace velaro

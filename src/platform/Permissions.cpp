// The live statuses of what the app relies on in the session.
#include "platform/Permissions.h"

namespace velaro {

// A missing top panel is told first, whatever names the last check left. Otherwise the wording
// depends on how many names there are.
ClearPanelSaid clearPanelSaid(const CapabilityStatuses& statuses) {
    // The words of the needs the README lists.
    if (statuses.noTopPanel)
        return {"No Top Panel", {"No top panel, so no band: Velaro needs", "a top panel with a clear background"}};
    const auto& names = statuses.panelsHidingTheBand;
    std::string who;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // For three names, i=1 gives ", " (2 is not 3) and i=2 gives " and " (3 is 3). A single
        // name gets no separator.
        if (i > 0) who += i + 1 == names.size() ? " and " : ", ";
        who += names[i];
    }
    const std::string heading = "Top Panel Hides the Overlay";
    if (names.size() > 1)
        return {heading, {who + " paint their own backgrounds", "over the overlay: give them clear ones"}};
    return {heading,
            {(who.empty() ? std::string("The top panel") : who) + " paints its own background",
             "over the overlay: give it a clear one"}};
}

CapabilityWatch::CapabilityWatch(Permissions& permissions) : permissions_(permissions) {
    refresh();
}

void CapabilityWatch::refresh() {
    for (const Capability c : allCapabilities) {
        auto& asking = asking_[static_cast<std::size_t>(c)];
        // A check still out is skipped. Its flag is cleared only by its own answer.
        if (asking) continue;
        // Marked first: an answer may come before check() returns.
        asking = true;
        // Guarded through lifetime_, as check() asks of a caller that may go before its answer
        // comes.
        permissions_.check(c, lifetime_.guard([this, c](bool present) {
            asking_[static_cast<std::size_t>(c)] = false;
            record(c, present);
        }));
    }
}

void CapabilityWatch::record(Capability c, bool present) {
    CapabilityStatuses next = statuses_();
    next[c] = present ? CapabilityStatus::present : CapabilityStatus::missing;
    // Only a clearPanel answer refreshes the panel names and noTopPanel, read from the Permissions
    // that just answered.
    if (c == Capability::clearPanel) {
        next.panelsHidingTheBand = permissions_.panelsHidingTheBand();
        next.noTopPanel = permissions_.noTopPanel();
    }
    // Assigning only on a difference keeps statuses() from publishing an unchanged value.
    if (next != statuses_()) statuses_ = next;
}

}  // namespace velaro

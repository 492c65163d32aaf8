// The excluded-apps model: members, the three exclusion sets and the running apps.
#include "sampling/ExcludedAppsModel.h"

#include <algorithm>
#include <utility>

#include "base/MainLoop.h"
#include "base/NameOrder.h"
#include "platform/AppCatalog.h"
#include "platform/DefaultsStore.h"
#include "platform/Workspace.h"
#include "sampling/WindowListScans.h"

namespace velaro {

namespace {

// Reads a string-array setting into a set. A missing key, or a value that is not a string array,
// gives the empty set, and duplicate entries collapse into one.
ExcludedAppsModel::IDSet readSet(const DefaultsStore& defaults, const char* key) {
    const auto values = defaults.stringArrayValue(key);
    if (!values) return {};
    return {values->begin(), values->end()};
}

// Stores the set as an array in the set's sorted order, replacing whatever the key held.
void writeSet(DefaultsStore& defaults, const char* key, const ExcludedAppsModel::IDSet& set) {
    PlistValue array = PlistValue::array();
    for (const auto& id : set) array.push_back(id);
    defaults.set(key, std::move(array));
}

}  // namespace

// Without a catalog location the member has no url. icon() then returns nothing for it, and
// renewMembers() may keep an older location in its place.
ExcludedAppsModel::MemberApp ExcludedAppsModel::MemberApp::make(const std::string& appId,
                                                                const AppCatalog& catalog) {
    if (auto url = catalog.urlForApplication(appId))
        return {appId, applicationDisplayName(catalog, *url), *url};
    return {appId, appId, std::nullopt};
}

ExcludedAppsModel::ExcludedAppsModel(DefaultsStore& defaults, const AppCatalog& catalog,
                                     const Workspace& workspace, MainLoop& loop)
    : defaults_(defaults), catalog_(catalog), workspace_(workspace), loop_(loop) {
    // Members are read only here; after this they change through add(), remove() and
    // renewMembers().
    const IDSet memberIDs = readSet(defaults_, kExcludedAppsMembersKey);
    std::vector<MemberApp> list;
    for (const auto& id : memberIDs) list.push_back(MemberApp::make(id, catalog_));
    sortByName(list);
    members = std::move(list);

    // Keep only members in each set, write back what cleaning changed, then merge the three: the page
    // offers one switch per app, so the sets must agree.
    struct Slot {
        const char* key;
        Published<IDSet>* published;
    };
    const Slot storedSets[] = {{kExcludedSampleStopKey, &sampleStop},
                               {kExcludedOverlayHideKey, &overlayHide},
                               {kExcludedCaptureStopKey, &captureStop}};
    IDSet cleaned[3];
    IDSet united;
    // std::set keeps each set sorted, as std::set_intersection requires. Example: members {a, b}
    // and stored {a, c} give cleaned {a}, which differs from what is stored, so {a} is written
    // back.
    for (int i = 0; i < 3; ++i) {
        const IDSet stored = readSet(defaults_, storedSets[i].key);
        std::set_intersection(stored.begin(), stored.end(), memberIDs.begin(), memberIDs.end(),
                              std::inserter(cleaned[i], cleaned[i].end()));
        if (cleaned[i] != stored) writeSet(defaults_, storedSets[i].key, cleaned[i]);
        *storedSets[i].published = cleaned[i];
        united.insert(cleaned[i].begin(), cleaned[i].end());
    }
    // Example: cleaned sets {a}, {a, b} and {} give united {a, b}. The first and third are
    // rewritten; the second already matches.
    for (int i = 0; i < 3; ++i)
        if (united != cleaned[i]) writeSet(defaults_, storedSets[i].key, united);
    for (const auto& slot : storedSets) *slot.published = united;

    // The running apps are read once before subscribing, so runningAppIds is filled before any
    // workspace event arrives.
    refreshRunning();
    runningObservation_ = workspace_.events().sink([this](const WorkspaceEvent& e) {
        if (e.kind != WorkspaceEvent::Kind::didLaunchApplication &&
            e.kind != WorkspaceEvent::Kind::didTerminateApplication)
            return;
        // One reading for a burst of launches in a turn: each is a copy of every running app.
        if (std::exchange(runningQueued_, true)) return;
        // The guard makes the posted block do nothing once lifetime_ has ended. runningQueued_ is
        // cleared before the read, so an event arriving during refreshRunning() queues another
        // read.
        loop_.post(lifetime_.guard([this] {
            runningQueued_ = false;
            refreshRunning();
        }));
    });
    // Any catalog change renews every member's name, location and icon.
    catalogObservation_ = catalog_.changed().sink([this](int) { renewMembers(); });
}

ExcludedAppsModel::~ExcludedAppsModel() {
    // The subscriptions are cancelled before lifetime_ ends, so no new event reaches the model,
    // and a read already posted is dropped by the guard.
    runningObservation_.cancel();
    catalogObservation_.cancel();
    lifetime_.end();
}

void ExcludedAppsModel::renewMembers() {
    // The whole icon cache is dropped, so every icon is read again on its next icon() call.
    iconCache_.clear();
    std::vector<MemberApp> list;
    for (const auto& member : members.value()) {
        MemberApp renewed = MemberApp::make(member.id, catalog_);
        // A member chosen from a file outside the applications folders stays as it was while its file does.
        if (!renewed.url && member.url) {
            // The old location is kept only while the file there still opens as an app with the
            // same id. Otherwise the renewed entry, which has no location, replaces it.
            if (const auto bundle = catalog_.openApp(*member.url); bundle && bundle->appId == member.id)
                renewed = {member.id, displayName(*member.url), member.url};
        }
        list.push_back(std::move(renewed));
    }
    sortByName(list);
    // Rows are rebuilt only for members that changed; an icon that changed alone shows when they are.
    if (list != members.value()) members = std::move(list);
}

void ExcludedAppsModel::sortByName(std::vector<MemberApp>& list) {
    velaro::sortByName(list, [](const MemberApp& m) -> const std::string& { return m.name; });
}

void ExcludedAppsModel::add(const std::string& appURL) {
    const auto bundle = catalog_.openApp(appURL);
    // A location that does not open as an app, or opens as one with an empty id, changes nothing.
    if (!bundle || bundle->appId.empty()) return;
    const auto& current = members.value();
    if (std::any_of(current.begin(), current.end(),
                    [&](const MemberApp& m) { return m.id == bundle->appId; }))
        return;
    auto list = current;
    list.push_back({bundle->appId, displayName(appURL), appURL});
    members = list;
    sortByName(list);
    members = std::move(list);
    // Only the member list is saved; the new member joins none of the three exclusion sets.
    saveMembers();
}

void ExcludedAppsModel::remove(const std::string& appId) {
    auto list = members.value();
    // An id that is not a member leaves the list as it was, but the list is still saved and the id
    // is still cleared from every set.
    std::erase_if(list, [&](const MemberApp& m) { return m.id == appId; });
    members = std::move(list);
    saveMembers();
    // Clearing the exclusion writes all three sets, so they stay in the agreement the constructor
    // left them in.
    setExcluded(false, appId);
}

void ExcludedAppsModel::saveMembers() {
    PlistValue array = PlistValue::array();
    for (const auto& m : members.value()) array.push_back(m.id);
    defaults_.set(kExcludedAppsMembersKey, std::move(array));
}

// Each of the three sets is published and written, even when the app already had the state asked
// for.
void ExcludedAppsModel::setExcluded(bool excluded, const std::string& appId) {
    const std::pair<Published<IDSet>*, const char*> storedSets[] = {{&overlayHide, kExcludedOverlayHideKey},
                                                                    {&captureStop, kExcludedCaptureStopKey},
                                                                    {&sampleStop, kExcludedSampleStopKey}};
    for (const auto& [published, key] : storedSets) {
        IDSet set = published->value();
        if (excluded)
            set.insert(appId);
        else
            set.erase(appId);
        *published = set;
        writeSet(defaults_, key, set);
    }
}

std::optional<QImage> ExcludedAppsModel::icon(const MemberApp& member) {
    // The cache is checked before the url, so a member that lost its location keeps its icon until
    // renewMembers() clears the cache.
    if (auto it = iconCache_.find(member.id); it != iconCache_.end()) return it->second;
    // A member without a location gets no icon, and nothing is cached for it.
    if (!member.url) return std::nullopt;
    QImage image = catalog_.iconForFile(*member.url);
    iconCache_[member.id] = image;
    return image;
}

std::string ExcludedAppsModel::displayName(const std::string& appURL) const {
    return applicationDisplayName(catalog_, appURL);
}

void ExcludedAppsModel::refreshRunning() {
    IDSet ids;
    // Running apps without an id are left out.
    for (const auto& app : workspace_.runningApplications())
        if (app.appId) ids.insert(*app.appId);
    runningAppIds = std::move(ids);
}

}  // namespace velaro

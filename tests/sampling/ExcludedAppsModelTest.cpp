// The excluded-apps model: cleaning at creation, what it writes and when, member order, running apps.
#include "sampling/ExcludedAppsModel.h"

#include <gtest/gtest.h>

#include <string>

#include "sampling/WindowListScans.h"
#include "support/FakeAppCatalog.h"
#include "support/FakeDefaultsStore.h"
#include "support/FakeWorkspace.h"
#include "support/VirtualLoop.h"

namespace velaro {
namespace {

using IDSet = ExcludedAppsModel::IDSet;

// Builds a set from the string array stored under the key. A missing or unreadable value gives an
// empty set, so an empty result alone cannot tell "never written" from "written empty"; the tests
// use wasWritten for that.
IDSet storedSet(const DefaultsStore& d, const char* key) {
    const auto v = d.stringArrayValue(key);
    return v ? IDSet(v->begin(), v->end()) : IDSet{};
}

// Each test gets fresh fakes. make() builds a model over these same objects, so a second make()
// reads whatever the first one wrote.
class ExcludedAppsTest : public ::testing::Test {
protected:
    std::unique_ptr<ExcludedAppsModel> make() {
        return std::make_unique<ExcludedAppsModel>(defaults, catalog, workspace, loop);
    }
    // Names are read in the order the model publishes them, so comparing this list checks the sort
    // as well as the names.
    std::vector<std::string> memberNames(const ExcludedAppsModel& m) {
        std::vector<std::string> out;
        for (const auto& a : m.members.value()) out.push_back(a.name);
        return out;
    }

    test::FakeDefaultsStore defaults;
    test::FakeAppCatalog catalog;
    test::FakeWorkspace workspace;
    test::VirtualLoop loop;
};

TEST_F(ExcludedAppsTest, NothingStoredMeansAnEmptyModelThatWritesNothing) {
    auto model = make();
    EXPECT_TRUE(model->members.value().empty());
    EXPECT_TRUE(model->sampleStop.value().empty());
    EXPECT_TRUE(defaults.writes().empty());
}

TEST_F(ExcludedAppsTest, CreationKeepsOnlyMembersMergesTheSetsAndRewritesOnlyWhatChanged) {
    // Trace: the members are com.a and com.b, with com.a repeated. com.x is in the sample-stop set
    // but is not a member, so it is dropped. The other two sets are unset, and merging gives all
    // three sets {com.a}.
    defaults.seed(kExcludedAppsMembersKey, PlistValue::array({"com.a", "com.b", "com.a"}));
    defaults.seed(kExcludedSampleStopKey, PlistValue::array({"com.a", "com.x"}));
    auto model = make();
    for (const auto* set : {&model->sampleStop, &model->overlayHide, &model->captureStop})
        EXPECT_EQ(set->value(), IDSet{"com.a"});
    for (const char* key : {kExcludedSampleStopKey, kExcludedOverlayHideKey, kExcludedCaptureStopKey}) {
        EXPECT_TRUE(defaults.wasWritten(key)) << key;
        EXPECT_EQ(storedSet(defaults, key), IDSet{"com.a"}) << key;
    }
    // The stored member list keeps its repeated identifier and is not rewritten. Duplicates are
    // merged only in memory, as the next line's count of 2 shows.
    EXPECT_FALSE(defaults.wasWritten(kExcludedAppsMembersKey));
    ASSERT_EQ(model->members.value().size(), 2u) << "duplicate identifiers make one member";

    // A second creation over the cleaned store finds nothing to change.
    defaults.clearWrites();
    // Creating the model again over what it wrote must be idempotent: nothing changes, so nothing
    // is written.
    model = make();
    EXPECT_TRUE(defaults.writes().empty());
}

TEST_F(ExcludedAppsTest, MalformedStoredValuesReadAsEmpty) {
    // One non-string element makes the whole array unreadable, not just that element. A bare
    // string where a set's array belongs reads as empty too.
    defaults.seed(kExcludedAppsMembersKey, PlistValue::array({"com.a", 5}));
    defaults.seed(kExcludedOverlayHideKey, "com.a");
    auto model = make();
    EXPECT_TRUE(model->members.value().empty());
    EXPECT_TRUE(model->overlayHide.value().empty());
    EXPECT_TRUE(defaults.writes().empty()) << "unreadable values are left alone, not rewritten";
}

TEST_F(ExcludedAppsTest, MembersAreSortedByNameIgnoringCaseAndUninstalledOnesKeepTheirIdentifier) {
    catalog.install("com.b", "beta");
    catalog.install("com.a", "Alpha");
    catalog.install("com.g", std::nullopt);  // no name in its entry: the file's name is shown
    defaults.seed(kExcludedAppsMembersKey, PlistValue::array({"com.g", "com.b", "com.gone", "com.a"}));
    auto model = make();
    // Trace: "Alpha" sorts before "beta" only because case is ignored. com.g shows its file's
    // name. com.gone is not installed, so its identifier stands in as its name and it sorts by
    // that.
    EXPECT_EQ(memberNames(*model), (std::vector<std::string>{"Alpha", "beta", "com.g.desktop", "com.gone"}));
    const auto& gone = model->members.value()[3];
    EXPECT_FALSE(gone.url);
    EXPECT_FALSE(model->icon(gone));
}

TEST_F(ExcludedAppsTest, SortKeepsTheOrderOfEqualNames) {
    std::vector<ExcludedAppsModel::MemberApp> list{
        {"1", "gamma", {}}, {"2", "Beta", {}}, {"3", "beta", {}}, {"4", "alpha", {}}, {"5", "BETA", {}}};
    ExcludedAppsModel::sortByName(list);
    std::vector<std::string> ids;
    for (const auto& m : list) ids.push_back(m.id);
    // The sort is stable: Beta, beta and BETA compare equal, so they keep their input order 2, 3,
    // 5 between alpha (4) and gamma (1).
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "2", "3", "5", "1"}));
}

TEST_F(ExcludedAppsTest, AddingStoresTheNameOrderedListAndNeverExcludes) {
    const auto zed = catalog.install("com.zed", "Zed");
    const auto amp = catalog.install("com.amp", "amp");
    auto model = make();
    int published = 0;
    // The subscription counts every publication of the member list from here on.
    auto sub = model->members.changes().sink([&](const auto&) { ++published; });
    model->add(zed);
    model->add(amp);
    // Two adds give 4 publications: each add publishes once when it appends and once when it
    // sorts.
    EXPECT_EQ(published, 4) << "append, then sort, each publishes";
    // The array is stored in name order ignoring case. "amp" comes before "Zed", though a
    // case-sensitive order would put 'Z' before 'a'.
    EXPECT_EQ(defaults.stringArrayValue(kExcludedAppsMembersKey),
              (std::vector<std::string>{"com.amp", "com.zed"}));
    EXPECT_TRUE(model->sampleStop.value().empty());

    defaults.clearWrites();
    model->add(zed);                // already a member
    // A path the catalog does not know as an application is refused without any write.
    model->add("/tmp/not-an-app");  // not an application
    EXPECT_TRUE(defaults.writes().empty());
    EXPECT_EQ(model->members.value().size(), 2u);
}

TEST_F(ExcludedAppsTest, ExclusionSwitchWritesAllThreeKeysAndRemovalClearsThem) {
    const auto url = catalog.install("com.a", "A");
    auto model = make();
    model->add(url);
    int notifications = 0;
    auto s1 = model->sampleStop.changes().sink([&](const auto&) { ++notifications; });
    auto s2 = model->overlayHide.changes().sink([&](const auto&) { ++notifications; });
    auto s3 = model->captureStop.changes().sink([&](const auto&) { ++notifications; });

    // A single switch sets the identifier in all three sets, so each set notifies once: 3 in
    // total.
    model->setExcluded(true, "com.a");
    EXPECT_EQ(notifications, 3);
    for (const char* key : {kExcludedSampleStopKey, kExcludedOverlayHideKey, kExcludedCaptureStopKey})
        EXPECT_EQ(storedSet(defaults, key), IDSet{"com.a"}) << key;

    model->remove("com.a");
    EXPECT_TRUE(model->members.value().empty());
    // Removal writes an empty array for the member key rather than leaving the key unwritten.
    EXPECT_EQ(defaults.stringArrayValue(kExcludedAppsMembersKey), std::vector<std::string>{});
    for (const char* key : {kExcludedSampleStopKey, kExcludedOverlayHideKey, kExcludedCaptureStopKey})
        EXPECT_TRUE(storedSet(defaults, key).empty()) << key;
}

TEST_F(ExcludedAppsTest, IconsAreLookedUpOnce) {
    // The app is installed with colour 0x00ff00. The icon's first pixel reads back opaque, as
    // 0xff00ff00.
    const auto url = catalog.install("com.a", "A", 0x00ff00);
    auto model = make();
    model->add(url);
    const auto member = model->members.value().front();
    const auto first = model->icon(member);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixel(0, 0), 0xff00ff00u);
    model->icon(member);
    // The second icon request is served from the model's cache, so the catalog counts only one
    // lookup.
    EXPECT_EQ(catalog.iconLookups, 1);
}

// Apps installed, changed or removed while the app runs: members take their names, locations and icons
// from then on, without a restart; a member chosen from a file of its own stays while that file does.
TEST_F(ExcludedAppsTest, MembersFollowAppsInstalledChangedAndRemovedWhileTheModelLives) {
    const auto old = catalog.install("com.old", "Old", 0xff0000);
    const auto gone = catalog.install("com.gone", "Gone");
    defaults.seed(kExcludedAppsMembersKey, PlistValue::array({"com.new", "com.old", "com.gone"}));
    auto model = make();
    // com.new is not installed yet, so its identifier is its name. Ignoring case, "com.new" sorts
    // before "Gone" and "Old".
    EXPECT_EQ(memberNames(*model), (std::vector<std::string>{"com.new", "Gone", "Old"}));
    EXPECT_FALSE(model->icon(model->members.value()[0])) << "not installed yet: no icon";
    EXPECT_EQ(model->icon(model->members.value()[2])->pixel(0, 0), 0xffff0000u);
    // X is entered under its file path directly rather than through install().
    catalog.apps["/opt/x/x.desktop"] = {AppEntry{"com.x", "X", std::nullopt}, QImage(), false};
    model->add("/opt/x/x.desktop");
    int published = 0;
    auto sub = model->members.changes().sink([&](const auto&) { ++published; });

    catalog.install("com.new", "New", 0x00ff00);
    catalog.install("com.old", "Old", 0x0000ff);
    catalog.uninstall(gone);
    EXPECT_EQ(memberNames(*model), (std::vector<std::string>{"com.new", "Gone", "Old", "X"}))
        << "nothing is looked up again before the catalog says it changed";
    catalog.announceChange();
    // Three catalog changes are handled in one pass, giving a single publication.
    EXPECT_EQ(published, 1);
    const auto members = model->members.value();
    // Trace: the removed Gone falls back to "com.gone" and moves first. com.new now has the name
    // New. Old keeps its name and location but gets the new blue icon.
    EXPECT_EQ(memberNames(*model), (std::vector<std::string>{"com.gone", "New", "Old", "X"}));
    EXPECT_FALSE(members[0].url);
    EXPECT_FALSE(model->icon(members[0])) << "a removed app's icon goes with it";
    EXPECT_EQ(model->icon(members[1])->pixel(0, 0), 0xff00ff00u);
    EXPECT_EQ(members[2].url, old);
    EXPECT_EQ(model->icon(members[2])->pixel(0, 0), 0xff0000ffu) << "an icon read again";
    EXPECT_EQ(members[3].url, "/opt/x/x.desktop");

    // A change announcement that alters no member publishes nothing.
    catalog.announceChange();
    EXPECT_EQ(published, 1) << "the same members are not published again";
    catalog.uninstall("/opt/x/x.desktop");
    catalog.announceChange();
    // With its file gone, X falls back to "com.x" and sorts between com.gone and New.
    EXPECT_EQ(memberNames(*model), (std::vector<std::string>{"com.gone", "com.x", "New", "Old"}));
    EXPECT_EQ(storedSet(defaults, kExcludedAppsMembersKey),
              (IDSet{"com.gone", "com.new", "com.old", "com.x"}))
        << "members stay members";
}

TEST_F(ExcludedAppsTest, RunningAppsFollowLaunchesOnTheMainLoopWhileTheModelLives) {
    // The app with no identifier (pid 2) never enters the set.
    workspace.running = {{1, "com.a", "A"}, {2, std::nullopt, "NoID"}};
    auto model = make();
    EXPECT_EQ(model->runningAppIds.value(), IDSet{"com.a"});

    workspace.running.push_back({3, "com.c", "C"});
    workspace.send(WorkspaceEvent::Kind::didLaunchApplication);
    // The launch event only queues a refresh, so the set updates once the loop runs.
    EXPECT_EQ(model->runningAppIds.value(), IDSet{"com.a"}) << "refreshed on a later turn, not inline";
    loop.runUntilIdle();
    EXPECT_EQ(model->runningAppIds.value(), (IDSet{"com.a", "com.c"}));

    // A desktop naming hundreds of windows at once launches as many apps in one turn: one reading of them
    // all, not a copy of every running app per launch.
    const int reads = workspace.runningReads;
    // Pids 10 through 299 are 290 launches, all sent within one turn before the loop runs.
    for (std::int32_t pid = 10; pid < 300; ++pid) {
        workspace.running.push_back({pid, "com.burst" + std::to_string(pid), "Burst"});
        workspace.send(WorkspaceEvent::Kind::didLaunchApplication);
    }
    loop.runUntilIdle();
    EXPECT_EQ(workspace.runningReads, reads + 1);
    // 292 is the 290 burst identifiers plus com.a and com.c.
    EXPECT_EQ(model->runningAppIds.value().size(), 292u);

    // A notification whose task runs after the model is gone does nothing.
    workspace.send(WorkspaceEvent::Kind::didTerminateApplication);
    // The model is destroyed while the termination refresh is still queued. The test passes if
    // running the loop afterwards touches nothing of the model.
    model.reset();
    loop.runUntilIdle();
}

}  // namespace
}  // namespace velaro

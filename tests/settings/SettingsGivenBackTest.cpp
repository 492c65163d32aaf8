// A settings file the app could not read at the start, taken in later: read as the launch reads one, and each
// change made meanwhile laid over the file's record or list, which keeps everything the user did not change.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/helpers/DefaultsFileRig.h"
#include "platform/linux/defaults/DefaultsFileFormat.h"
#include "settings/OverlaySettings.h"
#include "settings/ProfileManager.h"
#include "support/FakeDefaultsStore.h"

namespace velaro {

// Zones named by their fields where a row fails.
void PrintTo(const OverlayColorZones& z, std::ostream* out) {
    *out << testing::PrintToString(z.stops) << (z.blend ? " blend" : " no blend")
         << (z.multicolorEnabled ? ", multicolour" : ", one colour") << ", width " << z.transitionWidth;
}

}  // namespace velaro

namespace velaro::test {
namespace {

using Check = std::function<void(const OverlaySettings&, const ProfileManager&)>;
using Use = std::function<void(OverlaySettings&, ProfileManager&)>;

// The app's start on a store, as main() makes it, and what is done with its settings model then.
void readThroughTheModel(DefaultsStore& store, MainLoop& loop, const Use& reads) {
    OverlaySettings settings(store, loop);
    ProfileManager profiles(store);
    settings.attachProfileManager(profiles);
    reads(settings, profiles);
}

// What the next start reads of the file at `path`.
void nextStartReads(const std::string& path, MainLoop& loop, const Check& reads) {
    SCOPED_TRACE("the next start");
    FakeDefaultsStore next(*decodeDefaultsFile(readText(path)));
    readThroughTheModel(next, loop, reads);
}

const PlistValue kOldFile{
    {"vizWaveWavelength", 0.4}, {"vizColorMode", "artwork"}, {"strokeCurveRadius", 10.0}};

// As the same file reads in a folder that was never closed: 5 ÷ 0.4 peaks, the waves keeping the bars' colour
// mode, and the stroke radius of an older default moved to the new one.
void readsAsAnOpenFolderDoes(const OverlaySettings& s, const ProfileManager&) {
    EXPECT_EQ(s.vizWavePeaks(), 13);
    EXPECT_EQ(s.vizWaveColorMode(), "artwork");
    EXPECT_EQ(s.strokeCurveRadius(), 20.0);
}

std::vector<std::string> listed(const ProfileManager& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles.profiles().value()) out.push_back(p.appId + " " + p.displayName);
    return out;
}

// A palette or zone list with the entry at `place` replaced.
std::vector<std::string> withEntry(std::vector<std::string> list, std::size_t place, const char* entry) {
    list.at(place) = entry;
    return list;
}

const std::vector<std::string> kTenColours{"#101010", "#202020", "#303030", "#404040", "#505050",
                                           "#606060", "#707070", "#808080", "#909090", "#A0A0A0"};

// The file's zones: every field but the stops other than the defaults (no blend, multicolour off, width 1).
PlistValue zonesFile(const std::vector<std::string>& stops, double transitionWidth = 0.5) {
    return {{"overlayColorZones",
             plistData(*encodeSortedKeys(OverlayColorZones(stops, true, true, transitionWidth)))}};
}

// The palette's third colour changed in the window.
void thirdColourChanged(OverlaySettings& s, ProfileManager&) {
    s.vizPalette = withEntry(s.vizPalette(), 2, "#123456");
}

Check readsPalette(std::vector<std::string> palette) {
    return [palette](const OverlaySettings& s, const ProfileManager&) { EXPECT_EQ(s.vizPalette(), palette); };
}

// A stop added to the colour zones in the window.
void zoneStopAdded(OverlaySettings& s, ProfileManager&) {
    auto zones = s.overlayColorZones();
    zones.stops.push_back("#FF0000");
    s.overlayColorZones = zones;
}

CornerSettings customCorners(double bottomRightRadius = 28) {
    CornerSettings c;
    c.topLinked = c.bottomLinked = false;
    c.topLeftRadius = 10;
    c.bottomLeftRadius = 6;
    c.bottomRightRadius = bottomRightRadius;
    c.bottomLeftColorMode = BottomColorMode::custom;
    return c;
}

// The settings folder left root's when the app starts; the app runs as another user, which only root can
// arrange: the test runs as root (as CI does) or is skipped.
class SettingsGivenBackTest : public DefaultsFileRig {
protected:
    static constexpr uid_t kUser = 65534;  // nobody
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a folder of root's with the user's file needs root";
        DefaultsFileRig::SetUp();
        folder_ = dir_.filePath("config/Velaro").toStdString();
        QDir().mkpath(QString::fromStdString(folder_));
        ASSERT_EQ(::chmod(dir_.path().toLocal8Bit().constData(), 0711), 0);
        ASSERT_EQ(::chown(dir_.filePath("config").toLocal8Bit().constData(), kUser, kUser), 0);
    }
    std::string folder_;
};

// Each row is a change made in the app while the folder was closed that lost what the file held: laid over it
// whole as a value built from the defaults, or with the launch's own write-back counted as the user's.
TEST_F(SettingsGivenBackTest, EachChangeKeepsWhatTheFileHeldAroundIt) {
    struct Row {
        const char* what;
        PlistValue file;
        Use meanwhile;
        bool whileTheLaunchHoldsWrites;
        Check reads;  // once given back, and on the next start
        // The keys the line saying the file is taken in names as kept whole.
        std::string keptWhole = {};
    };
    const PlistValue profiles{{"profiles.bundleIDs", {"org.a", "org.b", "org.d"}},
                              {"profiles.names", {{"org.a", "Alpha"}, {"org.b", "Beta"}, {"org.d", "Delta"}}},
                              {"profiles.override.org.d", {{"overlayOpacity", 0.5}}}};
    const Row rows[] = {
        // Renamed: an app the file lists added again under another name. Removed: one the file lists too,
        // with an override set here, which leaves the file's profile whole.
        {"profiles added, removed and renamed", profiles,
         [](OverlaySettings&, ProfileManager& p) {
             p.addProfile("org.c", "Gamma");
             p.addProfile("org.b", "Beta Browser");
             p.addProfile("org.d", "Delta");
             p.setOverride(true, "blurEnabled", "org.d");
             p.removeProfile("org.d");
         },
         false,
         [](const OverlaySettings&, const ProfileManager& p) {
             EXPECT_EQ(listed(p), (std::vector<std::string>{"org.a Alpha", "org.b Beta Browser",
                                                            "org.d Delta", "org.c Gamma"}));
             EXPECT_EQ(p.overrides("org.d"), (SettingOverrides{{"overlayOpacity", 0.5}}));
         }},
        {"a corner's radius",
         {{"cornerSettings", plistData(*encodeCornerSettings(customCorners()))}},
         [](OverlaySettings& s, ProfileManager&) {
             auto corners = s.corners();
             corners.bottomRightRadius = 40;
             s.corners = corners;
         },
         false,
         [](const OverlaySettings& s, const ProfileManager&) { EXPECT_EQ(s.corners(), customCorners(40)); }},
        {"a zone added", zonesFile({"#111111", "#222222"}),
         zoneStopAdded, false,
         [](const OverlaySettings& s, const ProfileManager&) {
             EXPECT_EQ(s.overlayColorZones(),
                       OverlayColorZones({"#111111", "#222222", "#FF0000"}, true, true, 0.5));
         }},
        {"an override set", profiles,
         [](OverlaySettings&, ProfileManager& p) {
             p.addProfile("org.d", "Delta");
             p.setOverride(true, "blurEnabled", "org.d");
         },
         false,
         [](const OverlaySettings&, const ProfileManager& p) {
             EXPECT_EQ(p.overrides("org.d"),
                       (SettingOverrides{{"overlayOpacity", 0.5}, {"blurEnabled", true}}));
         }},
        {"an old file with its migrations", kOldFile, [](OverlaySettings&, ProfileManager&) {}, false,
         readsAsAnOpenFolderDoes},
        {"a change in the first second",
         {{"overlayOpacity", 0.5}, {"blurRadius", 20.0}},
         [](OverlaySettings& s, ProfileManager&) { s.overlayOpacity = 0.8; },
         true,
         [](const OverlaySettings& s, const ProfileManager&) {
             EXPECT_EQ(s.overlayOpacity(), 0.8);
             EXPECT_EQ(s.blurRadius(), 20.0);
         }},
        // An entry changed in place keeps its place: the visualizer paints the palette in its order.
        {"the palette's third colour, with no palette in the file", {{"blurRadius", 20.0}},
         thirdColourChanged, false, readsPalette(withEntry(vizDefaultPalette(), 2, "#123456"))},
        {"the palette's third colour, with the default palette", {{"vizPalette", vizDefaultPalette()}},
         thirdColourChanged, false, readsPalette(withEntry(vizDefaultPalette(), 2, "#123456"))},
        {"the palette's third colour, with a custom palette of ten", {{"vizPalette", kTenColours}},
         thirdColourChanged, false, readsPalette(withEntry(kTenColours, 2, "#123456"))},
        {"a zone's stop changed in place", zonesFile({"#111111", "#222222", "#333333"}),
         [](OverlaySettings& s, ProfileManager&) {
             auto zones = s.overlayColorZones();
             zones.stops[0] = "#FF0000";
             s.overlayColorZones = zones;
         },
         false,
         [](const OverlaySettings& s, const ProfileManager&) {
             EXPECT_EQ(s.overlayColorZones(),
                       OverlayColorZones({"#FF0000", "#222222", "#333333"}, true, true, 0.5));
         }},
        // Eleven stops would read as the file's ten: the user's stops go over them whole, and are named; the
        // fields around them, which the user left alone, stay the file's.
        {"a stop added to a file of ten", zonesFile(kTenColours, 0.25),
         zoneStopAdded, false,
         [](const OverlaySettings& s, const ProfileManager&) {
             EXPECT_EQ(s.overlayColorZones(),
                       OverlayColorZones({hexString(s.manualColor()), "#FF0000"}, true, true, 0.25));
         },
         "\"overlayColorZones\""},
        {"a scalar changed and changed back", {{"vizWaveOpacity", 0.5}},
         [](OverlaySettings& s, ProfileManager&) {
             s.vizWaveOpacity = 0.6;
             s.vizWaveOpacity = 0.8;
         },
         false, [](const OverlaySettings& s, const ProfileManager&) { EXPECT_EQ(s.vizWaveOpacity(), 0.5); }},
        // The app showed its default, which the launch does not write back: set to it again, it is no change.
        {"a scalar changed and changed back to its default", {{"overlayOpacity", 0.3}},
         [](OverlaySettings& s, ProfileManager&) {
             s.overlayOpacity = 0.6;
             s.overlayOpacity = 1.0;
         },
         false, [](const OverlaySettings& s, const ProfileManager&) { EXPECT_EQ(s.overlayOpacity(), 0.3); }},
        // Stored as its name, and read from an older key when the file holds only that.
        {"a stacking changed and changed back to its default", {{"cornerBottomLeftBehind", false}},
         [](OverlaySettings& s, ProfileManager&) {
             s.cornerBottomLeftZ = BottomCornerZ::belowActive;
             s.cornerBottomLeftZ = BottomCornerZ::wallpaper;
         },
         false,
         [](const OverlaySettings& s, const ProfileManager&) {
             EXPECT_EQ(s.cornerBottomLeftZ(), BottomCornerZ::above);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        logged_.clear();
        QFile::remove(QString::fromStdString(JsonDefaultsStore::lockPath(path_)));
        writeText(path_, encodeDefaultsFile(row.file));
        ASSERT_TRUE(::chown(path_.c_str(), kUser, kUser) == 0 && ::chown(folder_.c_str(), 0, 0) == 0 &&
                    ::chmod(folder_.c_str(), 0700) == 0);
        ASSERT_EQ(::seteuid(kUser), 0);
        {
            JsonDefaultsStore store(loop_, path_);
            store.holdWrites();
            readThroughTheModel(store, loop_, [&](OverlaySettings& settings, ProfileManager& profiles) {
                if (row.whileTheLaunchHoldsWrites) row.meanwhile(settings, profiles);
                store.releaseWrites();
                loop_.runUntilIdle();
                if (!row.whileTheLaunchHoldsWrites) row.meanwhile(settings, profiles);
                loop_.advance(5);
                EXPECT_EQ(::seteuid(0), 0);
                for (const std::string& given : {folder_, path_}) ::lchown(given.c_str(), kUser, kUser);
                EXPECT_EQ(::seteuid(kUser), 0);
                loop_.advance(3);
                SCOPED_TRACE("given back");
                row.reads(settings, profiles);
            });
        }
        ASSERT_EQ(::seteuid(0), 0);
        const std::string said =
            " can be read now; its settings are taken in" +
            (row.keptWhole.empty() ? "" : "; kept whole as changed here: " + row.keptWhole);
        EXPECT_TRUE(std::any_of(logged_.begin(), logged_.end(),
                                [&](const std::string& line) { return line.ends_with(said); }))
            << said;
        nextStartReads(path_, loop_, row.reads);
    }
}

class SettingsReadWholeTest : public DefaultsFileRig {};

// A file another program is still writing when the app starts is read, once whole, as the launch reads one.
TEST_F(SettingsReadWholeTest, AFileBeingWrittenAtTheStartIsReadAsTheLaunchReadsIt) {
    const std::string whole = encodeDefaultsFile(kOldFile), half = whole.substr(0, whole.size() / 2);
    writeFile(half);
    LoopWaits waits(loop_);
    waits.during = [&] { rewriteInPlace(path_, half); };
    {
        JsonDefaultsStore store(loop_, path_, &waits);
        OverlaySettings settings(store, loop_);
        rewriteInPlace(path_, whole);
        loop_.advance(1);
    }
    nextStartReads(path_, loop_, readsAsAnOpenFolderDoes);
}

}  // namespace
}  // namespace velaro::test

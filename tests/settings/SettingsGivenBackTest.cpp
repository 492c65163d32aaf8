// A settings folder left root's when the app starts, given back after the user changed settings in the app:
// the file is read as the launch reads one, and each change is laid over the file's record or list, which
// keeps everything the user did not change. The app runs as another user, which only root can arrange: the
// test runs as root (as CI does) or is skipped.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/helpers/DefaultsFileRig.h"
#include "platform/linux/defaults/DefaultsFileFormat.h"
#include "settings/OverlaySettings.h"
#include "settings/ProfileManager.h"
#include "support/FakeDefaultsStore.h"

namespace velaro::test {
namespace {

constexpr uid_t kUser = 65534;  // nobody

// Runs as the user while it lives.
class AsUser {
public:
    AsUser() { EXPECT_EQ(::seteuid(kUser), 0); }
    ~AsUser() { EXPECT_EQ(::seteuid(0), 0); }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
};

PlistValue recordData(const std::optional<Bytes>& data) {
    return plistData(*data);
}

// The file's two profiles, one with an override.
PlistValue twoProfiles() {
    return {{"profiles.bundleIDs", {"org.a", "org.b"}},
            {"profiles.names", {{"org.a", "Alpha"}, {"org.b", "Beta"}}},
            {"profiles.override.org.b", {{"overlayOpacity", 0.5}}}};
}

// The profiles as listed: "id name" each, in order.
std::vector<std::string> listed(const ProfileManager& profiles) {
    std::vector<std::string> out;
    for (const auto& profile : profiles.profiles().value())
        out.push_back(profile.appId + " " + profile.displayName);
    return out;
}

CornerSettings customCorners() {
    CornerSettings c;
    c.topLinked = false;
    c.topLeftRadius = 10;
    c.topRightRadius = 12;
    c.bottomLinked = false;
    c.bottomLeftRadius = 6;
    c.bottomLeftColorMode = BottomColorMode::custom;
    c.bottomLeftCustomColorHex = "#123456";
    return c;
}

class SettingsGivenBackTest : public DefaultsFileRig {
protected:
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

struct Row {
    const char* what;
    PlistValue file;  // as the folder holds it when it is left root's
    // What the user does in the app while it is closed; `firstSecond`: while the launch still holds the
    // writes.
    std::function<void(OverlaySettings&, ProfileManager&)> meanwhile;
    bool firstSecond = false;
    // What the app reads once it is given back, and on the next start.
    std::function<void(const OverlaySettings&, const ProfileManager&)> reads;
};

// Each row is one way a change made while the folder was closed lost what the file held: laid over it whole,
// as a value built from the defaults, or with the launch's own write-back from the defaults counted in.
TEST_F(SettingsGivenBackTest, EachChangeKeepsWhatTheFileHeldAroundIt) {
    const Row rows[] = {
        {"profiles added", twoProfiles(),
         [](OverlaySettings&, ProfileManager& p) { p.addProfile("org.c", "Gamma"); }, false,
         [](const OverlaySettings&, const ProfileManager& p) {
             EXPECT_EQ(listed(p), (std::vector<std::string>{"org.a Alpha", "org.b Beta", "org.c Gamma"}));
             EXPECT_EQ(p.overrides("org.b"), (SettingOverrides{{"overlayOpacity", 0.5}}));
         }},
        // One the file lists too, added and removed here with an override of its own: the file's stays whole.
        {"profiles removed", twoProfiles(),
         [](OverlaySettings&, ProfileManager& p) {
             p.addProfile("org.c", "Gamma");
             p.addProfile("org.b", "Beta");
             p.setOverride(true, "blurEnabled", "org.b");
             p.removeProfile("org.b");
         },
         false,
         [](const OverlaySettings&, const ProfileManager& p) {
             EXPECT_EQ(listed(p), (std::vector<std::string>{"org.a Alpha", "org.b Beta", "org.c Gamma"}));
             EXPECT_EQ(p.overrides("org.b"), (SettingOverrides{{"overlayOpacity", 0.5}}));
         }},
        {"profiles renamed", twoProfiles(),
         [](OverlaySettings&, ProfileManager& p) { p.addProfile("org.b", "Beta Browser"); }, false,
         [](const OverlaySettings&, const ProfileManager& p) {
             EXPECT_EQ(listed(p), (std::vector<std::string>{"org.a Alpha", "org.b Beta Browser"}));
         }},
        {"a corner's radius",
         {{"cornerSettings", recordData(encodeCornerSettings(customCorners()))}},
         [](OverlaySettings& s, ProfileManager&) {
             auto corners = s.corners();
             corners.bottomRightRadius = 40;
             s.corners = corners;
         },
         false,
         [](const OverlaySettings& s, const ProfileManager&) {
             auto expected = customCorners();
             expected.bottomRightRadius = 40;
             EXPECT_EQ(s.corners(), expected);
         }},
        {"a zone added",
         {{"overlayColorZones",
           recordData(encodeSortedKeys(OverlayColorZones({"#111111", "#222222"}, true, true, 0.5)))}},
         [](OverlaySettings& s, ProfileManager&) {
             auto zones = s.overlayColorZones();
             zones.stops.push_back("#FF0000");
             s.overlayColorZones = zones;
         },
         false,
         [](const OverlaySettings& s, const ProfileManager&) {
             EXPECT_EQ(s.overlayColorZones(),
                       OverlayColorZones({"#111111", "#222222", "#FF0000"}, true, true, 0.5));
         }},
        {"an override set", twoProfiles(),
         [](OverlaySettings&, ProfileManager& p) {
             p.addProfile("org.b", "Beta");
             p.setOverride(true, "blurEnabled", "org.b");
         },
         false,
         [](const OverlaySettings&, const ProfileManager& p) {
             EXPECT_EQ(listed(p), (std::vector<std::string>{"org.a Alpha", "org.b Beta"}));
             EXPECT_EQ(p.overrides("org.b"),
                       (SettingOverrides{{"overlayOpacity", 0.5}, {"blurEnabled", true}}));
         }},
        // As the same file reads in a folder that was never closed: 5 ÷ 0.4 peaks, the waves keeping the
        // bars' colour mode, and the stroke radius of an older default moved to the new one.
        {"an old file with its migrations",
         {{"vizWaveWavelength", 0.4}, {"vizColorMode", "artwork"}, {"strokeCurveRadius", 10.0}},
         [](OverlaySettings&, ProfileManager&) {},
         false,
         [](const OverlaySettings& s, const ProfileManager&) {
             EXPECT_EQ(s.vizWavePeaks(), 13);
             EXPECT_EQ(s.vizWaveColorMode(), "artwork");
             EXPECT_EQ(s.strokeCurveRadius(), 20.0);
         }},
        {"a change in the first second",
         {{"overlayOpacity", 0.5}, {"blurRadius", 20.0}},
         [](OverlaySettings& s, ProfileManager&) { s.overlayOpacity = 0.8; },
         true,
         [](const OverlaySettings& s, const ProfileManager&) {
             EXPECT_EQ(s.overlayOpacity(), 0.8);
             EXPECT_EQ(s.blurRadius(), 20.0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(QString::fromStdString(JsonDefaultsStore::lockPath(path_)));
        writeText(path_, encodeDefaultsFile(row.file));
        ASSERT_TRUE(::chown(path_.c_str(), kUser, kUser) == 0 && ::chown(folder_.c_str(), 0, 0) == 0 &&
                    ::chmod(folder_.c_str(), 0700) == 0);
        {
            AsUser user;
            // The app's launch, as main() makes it.
            JsonDefaultsStore store(loop_, path_);
            store.holdWrites();
            OverlaySettings settings(store, loop_);
            ProfileManager profiles(store);
            settings.attachProfileManager(profiles);
            if (row.firstSecond) row.meanwhile(settings, profiles);
            store.releaseWrites();
            loop_.runUntilIdle();
            if (!row.firstSecond) row.meanwhile(settings, profiles);
            loop_.advance(5);
            {
                ASSERT_EQ(::seteuid(0), 0);
                for (const std::string& given : {folder_, path_}) ::lchown(given.c_str(), kUser, kUser);
                ASSERT_EQ(::seteuid(kUser), 0);
            }
            loop_.advance(3);
            SCOPED_TRACE("given back");
            row.reads(settings, profiles);
        }
        SCOPED_TRACE("the next start");
        const auto stored = decodeDefaultsFile(readText(path_));
        ASSERT_TRUE(stored);
        FakeDefaultsStore next(*stored);
        OverlaySettings settings(next, loop_);
        ProfileManager profiles(next);
        settings.attachProfileManager(profiles);
        row.reads(settings, profiles);
    }
}

class SettingsReadWholeTest : public DefaultsFileRig {};

// An older file that another program is still writing when the app starts is read, once whole, as the launch
// reads one: its migrations run on its own values, and the launch's write-back from the defaults goes.
TEST_F(SettingsReadWholeTest, AFileBeingWrittenAtTheStartIsReadAsTheLaunchReadsIt) {
    const std::string whole = encodeDefaultsFile(
        {{"vizWaveWavelength", 0.4}, {"vizColorMode", "artwork"}, {"strokeCurveRadius", 10.0}});
    const std::string half = whole.substr(0, whole.size() / 2);
    writeFile(half);
    LoopWaits waits(loop_);
    waits.during = [&] { rewriteInPlace(path_, half); };
    {
        JsonDefaultsStore store(loop_, path_, &waits);
        OverlaySettings settings(store, loop_);
        rewriteInPlace(path_, whole);
        loop_.advance(1);
        EXPECT_EQ(settings.vizWavePeaks(), 13);
    }
    FakeDefaultsStore next(*decodeDefaultsFile(readText(path_)));
    OverlaySettings settings(next, loop_);
    EXPECT_EQ(settings.vizWavePeaks(), 13);
    EXPECT_EQ(settings.vizWaveColorMode(), "artwork");
    EXPECT_EQ(settings.strokeCurveRadius(), 20.0);
}

}  // namespace
}  // namespace velaro::test

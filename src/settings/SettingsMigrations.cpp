// The launch-time migrations of the defaults store. The order matters: each move looks at its keys before
// their fallbacks are registered, so it sees only what the user or an older version stored.
#include "settings/SettingsMigrations.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/Color.h"
#include "settings/CornerSettings.h"
#include "settings/SettingsJson.h"
#include "settings/SettingsKeys.h"
#include "settings/ShortcutSettings.h"
#include "settings/ValueTypes.h"

namespace velaro {

namespace {

namespace keys = settings_keys;

// What the user stored under a key, ignoring fallbacks registered earlier in this process.
PlistValue storedObject(const DefaultsStore& defaults, const std::string& key) {
    return defaults.hasStoredValue(key) ? defaults.object(key) : PlistValue();
}

// An older default of 10 was too tight for the stroke; users who never changed it get the new one once.
void migrateStrokeRadius(DefaultsStore& defaults) {
    constexpr const char* marker = "strokeRadiusMigrated";
    const auto radius = storedObject(defaults, keys::strokeCurveRadius.key);
    if (radius.is_number() && radius.get<double>() == 10.0 && !defaults.boolForKey(marker))
        defaults.set(keys::strokeCurveRadius.key, keys::strokeCurveRadius.defaultValue);
    defaults.set(marker, true);
}

// The waves once shared the bars' colour settings; a user who had chosen them keeps them for the waves.
void migrateWaveColors(DefaultsStore& defaults) {
    if (defaults.hasStoredValue(keys::vizWaveColorMode.key)) return;
    const auto mode = storedObject(defaults, keys::vizColorMode.key);
    if (!mode.is_string()) return;
    const auto m = mode.get<std::string>();
    defaults.set(keys::vizWaveColorMode.key, keys::vizColorMode.check.accepts(m) ? m : std::string("mono"));

    const auto solid = storedObject(defaults, keys::vizSolidColor.key);
    if (solid.is_string() && colorFromHex(solid.get<std::string>()))
        defaults.set(keys::vizWaveSolidColor.key, solid.get<std::string>());

    const auto speed = storedObject(defaults, keys::vizHueSpeed.key);
    const double v = speed.is_number() ? speed.get<double>() : NAN;
    const auto& waveSpeed = keys::vizWaveHueSpeed;
    defaults.set(waveSpeed.key, waveSpeed.check.contains(v) ? v : waveSpeed.defaultValue);
}

// Waves were once sized by a wavelength; the same look is about 5 ÷ wavelength peaks.
void migrateWavelength(DefaultsStore& defaults) {
    constexpr const char* legacy = "vizWaveWavelength";
    const auto wavelength = storedObject(defaults, legacy);
    if (!wavelength.is_number()) return;
    const auto& peaksRow = keys::vizWavePeaks;
    if (!defaults.hasStoredValue(peaksRow.key)) {
        const double w = wavelength.get<double>();
        const double peaks = (w >= 0.4 && w <= 2.0) ? std::round(5.0 / w) : 5.0;
        defaults.set(peaksRow.key, static_cast<int>(std::clamp(peaks, peaksRow.check.lo, peaksRow.check.hi)));
    }
    defaults.remove(legacy);
}

// The progress bar used to be a debug switch; whoever had it on keeps the bar. Returns whether it did.
bool migrateProgressSwitch(DefaultsStore& defaults) {
    constexpr const char* legacy = "progress.debugEnabled";
    const auto old = storedObject(defaults, legacy);
    bool wrote = false;
    if (old.is_boolean() && old.get<bool>() && !defaults.hasStoredValue(keys::progressEnabled.key)) {
        defaults.set(keys::progressEnabled.key, true);
        wrote = true;
    }
    defaults.remove(legacy);
    return wrote;
}

// Colour zones replaced the single manual colour; seed them with that colour so the bar looks the same.
void seedColorZones(DefaultsStore& defaults) {
    if (defaults.hasStoredValue(keys::overlayColorZones.key)) return;
    const auto stored = defaults.stringValue(keys::manualColor.key);
    const Color color =
        (stored ? colorFromHex(*stored) : std::nullopt).value_or(keys::manualColor.defaultValue);
    const OverlayColorZones zones({hexString(color)}, false, false, 1.0);
    if (auto data = encodeSortedKeys(zones))
        defaults.set(keys::overlayColorZones.key, plistData(std::move(*data)));
}

// Every setting's default, registered once the moves are done, so that they see only what was stored. The
// store then knows what the app holds for each key where nothing is stored, which a change made while it
// cannot read its file is measured from: one set back to what the app showed is none.
void registerFallbacks(DefaultsStore& defaults) {
    auto dictionary = PlistValue::object();
    for (const auto key : keys::allKeys())
        if (auto value = keys::storedDefault(key); !value.is_null()) dictionary[std::string(key)] = value;
    // Auto sampling is kept apart for the gradient style, and on there unless the user turned it off.
    dictionary[keys::fadeAutoSampleKey] = true;
    const auto add = [&dictionary](const char* key, std::optional<Bytes> data) {
        if (data) dictionary[key] = plistData(std::move(*data));
    };
    add(keys::corners.key, encodeCornerSettings(keys::corners.defaultValue));
    add(keys::hueDrift.key, encodeSortedKeys(keys::hueDrift.defaultValue));
    add(keys::appShortcuts.key, encodeSortedKeys(keys::appShortcuts.defaultValue));
    defaults.registerDefaults(dictionary);
}

}  // namespace

MigrationOutcome migrateStoredKeys(DefaultsStore& defaults) {
    MigrationOutcome outcome;
    migrateStrokeRadius(defaults);
    migrateWaveColors(defaults);
    migrateWavelength(defaults);
    outcome.progressEnabledByMigration = migrateProgressSwitch(defaults);
    defaults.remove("viz.audio.debugEnabled");
    defaults.remove("viz.render.debugEnabled");
    seedColorZones(defaults);
    registerFallbacks(defaults);
    return outcome;
}

}  // namespace velaro

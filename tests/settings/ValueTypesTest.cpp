// Colour zones, hue drift and the enumerations stored as strings: normalising, clamps, stored bytes and
// lenient decoding.
#include "settings/ValueTypes.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

namespace velaro {
namespace {

using Stops = std::vector<std::string>;
// A NaN and both infinities drive the non-finite branches. The tests expect these to fall back to
// a default value rather than be clamped to either end of the range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Turns encoder output into text so it can be compared exactly. A refused encoding (nullopt) shows
// as "<failed>", so the assertion message shows the failure instead of dereferencing an empty
// optional.
std::string text(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<failed>";
}

// Builds `count` distinct stops padded to six hex digits: i = 3 gives "#000003" and i = 11 gives
// "#000011", because the extra "0" is dropped once i has two digits. They are already in canonical
// form, so the ten-stop cap can be checked by plain equality with numberedStops(10).
Stops numberedStops(int count) {
    Stops out;
    for (int i = 0; i < count; ++i)
        out.push_back("#0000" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    return out;
}

TEST(ColorZones, NormalisingKeepsCanonicalParsableStopsUpToTen) {
    // Lowercase hex is upper-cased and a missing '#' is added ("00FF00" becomes "#00FF00"). A
    // non-hex entry ("nonsense") and a five-digit one ("#12345") are dropped. The survivors keep
    // their order.
    EXPECT_EQ(OverlayColorZones({"#ff00aa", "nonsense", "#12345", "00FF00"}, false, false, 1).stops,
              (Stops{"#FF00AA", "#00FF00"}));
    // Twelve valid stops are cut to the first ten, and the two true flags do not change the cap.
    EXPECT_EQ(OverlayColorZones(numberedStops(12), true, true, 1).stops, numberedStops(10));
    // An empty list, or one in which nothing parses, falls back to a single black stop, so a
    // constructed zone never has zero stops.
    EXPECT_EQ(OverlayColorZones({}, false, false, 1).stops, Stops{"#000000"});
    EXPECT_EQ(OverlayColorZones({"bad", "#GG0000"}, false, false, 1).stops, Stops{"#000000"});
    // Flags pass through untouched.
    const OverlayColorZones zones({"#010203"}, true, true, 0.5);
    EXPECT_TRUE(zones.blend);
    EXPECT_TRUE(zones.multicolorEnabled);
}

TEST(ColorZones, WidthIsClampedAndNonFiniteWidthsBecomeOne) {
    // Builds a one-stop zone with the given width and reads back the width after the constructor
    // has normalised it.
    const auto width = [](double w) {
        return OverlayColorZones({"#000000"}, false, false, w).transitionWidth;
    };
    // Finite widths are clamped into [0, 1]: -0.5 becomes 0, 1.7 becomes 1, and 0.25 is kept.
    EXPECT_EQ(width(-0.5), 0.0);
    EXPECT_EQ(width(0.0), 0.0);
    EXPECT_EQ(width(1.7), 1.0);
    EXPECT_EQ(width(0.25), 0.25);
    // Non-finite widths become 1 rather than a clamp end. Even -infinity, which a plain clamp
    // would send to 0, gives 1.
    EXPECT_EQ(width(kNaN), 1.0);
    EXPECT_EQ(width(kInf), 1.0);
    EXPECT_EQ(width(-kInf), 1.0);
    // Assigning the field after default construction skips the constructor's normalising.
    // normalized() then applies the same non-finite rule on its own.
    OverlayColorZones raw;
    raw.transitionWidth = kNaN;
    EXPECT_EQ(raw.normalized().transitionWidth, 1.0);
}

TEST(ColorZones, DecodingIsLenientKeyByKey) {
    // An empty object is a valid encoding, not a failure. Every missing key takes its default, so
    // the result equals defaultValue().
    const auto empty = OverlayColorZones::decode("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, OverlayColorZones::defaultValue());
    EXPECT_EQ(empty->stops, Stops{"#000000"});
    EXPECT_FALSE(empty->blend);
    EXPECT_FALSE(empty->multicolorEnabled);
    EXPECT_EQ(empty->transitionWidth, 1.0);

    // Without the key, the multicolour flag follows the number of stops as stored (before normalising).
    EXPECT_TRUE(OverlayColorZones::decode(R"({"stops":["#112233","#445566"]})")->multicolorEnabled);
    EXPECT_FALSE(OverlayColorZones::decode(R"({"stops":["#112233"]})")->multicolorEnabled);
    EXPECT_FALSE(OverlayColorZones::decode(R"({"stops":["#112233","#445566"],"multicolorEnabled":false})")
                     ->multicolorEnabled);
    // The raw stop array has two entries, so the derived flag is true even though one entry is
    // junk. Normalising later leaves only one stop, but the flag stays as decoded.
    const auto halfBad = OverlayColorZones::decode(R"({"stops":["#112233","zzz"]})");
    EXPECT_TRUE(halfBad->multicolorEnabled);
    EXPECT_EQ(halfBad->stops, (Stops{"#112233", "zzz"}));  // the decoder does not check stops
    EXPECT_EQ(halfBad->normalized().stops, Stops{"#112233"});

    // Wrong types take their fallbacks instead of failing; a stop of another kind is left out alone.
    const auto wrong = OverlayColorZones::decode(
        R"({"stops":["#112233",5],"blend":"yes","multicolorEnabled":1,"transitionWidth":"wide"})");
    ASSERT_TRUE(wrong);
    // The number 5 is left out and the string stop is kept. Here "yes", 1 and "wide" all fall
    // back: false, false and width 1.
    EXPECT_EQ(wrong->stops, Stops{"#112233"});
    EXPECT_FALSE(wrong->blend);
    EXPECT_FALSE(wrong->multicolorEnabled);
    EXPECT_EQ(wrong->transitionWidth, 1.0);
    // Nor does the decoder clamp.
    EXPECT_EQ(OverlayColorZones::decode(R"({"transitionWidth":7})")->transitionWidth, 7.0);

    // Decoding fails only when the top level is not an object or the input is not JSON at all: an
    // array, a bare string, plain text and zero bytes all give nullopt.
    EXPECT_FALSE(OverlayColorZones::decode("[]"));
    EXPECT_FALSE(OverlayColorZones::decode("\"stops\""));
    EXPECT_FALSE(OverlayColorZones::decode("not json"));
    EXPECT_FALSE(OverlayColorZones::decode(std::span<const std::uint8_t>()));
}

// Stores a zone built from a lowercase stop, so the stored bytes show the constructor's
// upper-cased form.
TEST(ColorZones, StoredBytesAreSortedCompactAndRoundTrip) {
    const OverlayColorZones zones({"#112233", "#aabbcc"}, true, true, 0.25);
    // Keys come out in alphabetical order with no whitespace. A whole-number width such as 1 is
    // written as "1", not "1.0".
    EXPECT_EQ(
        text(encodeSortedKeys(zones)),
        R"({"blend":true,"multicolorEnabled":true,"stops":["#112233","#AABBCC"],"transitionWidth":0.25})");
    EXPECT_EQ(text(encodeSortedKeys(OverlayColorZones())),
              R"({"blend":false,"multicolorEnabled":false,"stops":["#000000"],"transitionWidth":1})");
    // Each value must decode back equal to itself. The third has one stop but multicolour true, so
    // the stored flag has to win over the stop-count rule the decoder uses when the key is absent.
    for (const auto& value : {zones, OverlayColorZones(), OverlayColorZones({"#FFFFFF"}, false, true, 0)}) {
        const auto data = encodeSortedKeys(value);
        ASSERT_TRUE(data);
        EXPECT_EQ(OverlayColorZones::decode(*data), value);
    }
    // Default construction followed by a direct assignment gets a NaN width past the constructor.
    OverlayColorZones broken;
    broken.transitionWidth = kNaN;
    EXPECT_FALSE(encodeSortedKeys(broken));  // never writes bytes no reader accepts
}

TEST(HueDrift, DefaultsAndDecodingFallbacks) {
    // Default drift: disabled, scroll variant, rainbow source, eight-stop palette, 2 s period,
    // blend on, width 1, right to left.
    const OverlayHueDrift defaults;
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.variant, OverlayHueDrift::Variant::scroll);
    EXPECT_EQ(defaults.source, OverlayHueDrift::Source::rainbow);
    EXPECT_EQ(defaults.paletteStops, (Stops{"#FF1919", "#FFC619", "#8CFF19", "#19FF53", "#19FFFF", "#1953FF",
                                            "#8C19FF", "#FF19C6"}));
    EXPECT_EQ(defaults.periodSeconds, 2.0);
    EXPECT_TRUE(defaults.blend);
    EXPECT_EQ(defaults.transitionWidth, 1.0);
    EXPECT_EQ(defaults.direction, OverlayHueDrift::Direction::rightToLeft);
    EXPECT_EQ(OverlayHueDrift::decode("{}"), defaults);

    // Enumeration strings outside the table (letter case counts) take the default case without failing.
    const auto odd = OverlayHueDrift::decode(
        R"({"variant":"Uniform","source":"Palette","direction":"LEFTTORIGHT","enabled":"true","blend":0,
            "periodSeconds":"fast","paletteStops":"#FF0000","transitionWidth":null})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(*odd, defaults);

    const auto set = OverlayHueDrift::decode(
        R"({"variant":"uniform","source":"palette","direction":"leftToRight","enabled":true,"blend":false,
            "periodSeconds":12,"paletteStops":["#FF0000","#00FF00"],"transitionWidth":0.3})");
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->enabled);
    EXPECT_EQ(set->variant, OverlayHueDrift::Variant::uniform);
    EXPECT_EQ(set->source, OverlayHueDrift::Source::palette);
    EXPECT_EQ(set->direction, OverlayHueDrift::Direction::leftToRight);
    EXPECT_FALSE(set->blend);
    EXPECT_EQ(set->periodSeconds, 12.0);
    EXPECT_EQ(set->paletteStops, (Stops{"#FF0000", "#00FF00"}));
    EXPECT_EQ(set->transitionWidth, 0.3);

    // A top-level array and a truncated object both fail outright, unlike bad values inside a
    // well-formed object.
    EXPECT_FALSE(OverlayHueDrift::decode("[{}]"));
    EXPECT_FALSE(OverlayHueDrift::decode("{\"enabled\":true"));
}

TEST(HueDrift, SanitisingFiltersThePaletteAndClampsPeriodAndWidth) {
    OverlayHueDrift drift;
    // Only "#ff0000" survives the filter. With a single stop the palette falls back to the
    // default, whereas the two survivors below are kept.
    drift.paletteStops = {"#ff0000", "x", "#12", "#GG0000"};
    EXPECT_EQ(drift.sanitized().paletteStops, OverlayHueDrift::defaultPalette());
    // " 00ff00 " is trimmed, given its '#' and upper-cased.
    drift.paletteStops = {"#ff0000", " 00ff00 "};
    EXPECT_EQ(drift.sanitized().paletteStops, (Stops{"#FF0000", "#00FF00"}));
    // Twelve valid stops are cut to ten, the same cap as colour zones.
    drift.paletteStops = numberedStops(12);
    EXPECT_EQ(drift.sanitized().paletteStops, numberedStops(10));

    const auto period = [](double seconds) {
        OverlayHueDrift d;
        d.periodSeconds = seconds;
        return d.sanitized().periodSeconds;
    };
    // Finite periods are clamped into [0.5, 30] seconds: 0.1 and -3 become 0.5, 45 becomes 30, and
    // 7.25 is kept.
    EXPECT_EQ(period(0.1), 0.5);
    EXPECT_EQ(period(0.5), 0.5);
    EXPECT_EQ(period(-3), 0.5);
    EXPECT_EQ(period(45), 30.0);
    EXPECT_EQ(period(30), 30.0);
    EXPECT_EQ(period(7.25), 7.25);
    // A corrupt period must not reach the drift clock's phase arithmetic.
    EXPECT_EQ(period(kNaN), 2.0);
    EXPECT_EQ(period(kInf), 2.0);
    EXPECT_EQ(period(-kInf), 2.0);

    OverlayHueDrift width;
    // The width follows the colour-zone rule: NaN becomes 1 and -2 is clamped to 0.
    width.transitionWidth = kNaN;
    EXPECT_EQ(width.sanitized().transitionWidth, 1.0);
    width.transitionWidth = -2;
    EXPECT_EQ(width.sanitized().transitionWidth, 0.0);

    // Everything else is copied.
    OverlayHueDrift flags;
    flags.enabled = true;
    flags.variant = OverlayHueDrift::Variant::uniform;
    flags.source = OverlayHueDrift::Source::palette;
    flags.blend = false;
    flags.direction = OverlayHueDrift::Direction::leftToRight;
    EXPECT_EQ(flags.sanitized(), flags);
}

TEST(HueDrift, EffectivePaletteNeedsThePaletteSourceAndTwoStops) {
    // The source defaults to rainbow, so three valid stored stops are still ignored and the
    // default palette is used.
    OverlayHueDrift drift;
    drift.paletteStops = {"#111111", "#222222", "#333333"};
    EXPECT_EQ(drift.effectivePaletteStops(), OverlayHueDrift::defaultPalette());
    drift.source = OverlayHueDrift::Source::palette;
    EXPECT_EQ(drift.effectivePaletteStops(), drift.paletteStops);
    // Under the palette source, a single stop is not enough and the default palette comes back.
    drift.paletteStops = {"#111111"};
    EXPECT_EQ(drift.effectivePaletteStops(), OverlayHueDrift::defaultPalette());
}

TEST(HueDrift, StoredBytesAreSortedCompactAndRoundTrip) {
    OverlayHueDrift drift;
    drift.paletteStops = {"#FF0000", "#00FF00"};
    drift.periodSeconds = 2.5;
    // Enumerations are written as their strings, keys are sorted alphabetically, 2.5 stays
    // fractional and width 1 is written as an integer.
    EXPECT_EQ(
        text(encodeSortedKeys(drift)),
        R"({"blend":true,"direction":"rightToLeft","enabled":false,"paletteStops":["#FF0000","#00FF00"],)"
        R"("periodSeconds":2.5,"source":"rainbow","transitionWidth":1,"variant":"scroll"})");
    OverlayHueDrift other;
    other.enabled = true;
    other.variant = OverlayHueDrift::Variant::uniform;
    other.source = OverlayHueDrift::Source::palette;
    other.direction = OverlayHueDrift::Direction::leftToRight;
    other.blend = false;
    other.transitionWidth = 0.125;
    // The second value changes every enumeration and flag from its default, so each decoded field
    // is checked against a non-default value.
    for (const auto& value : {drift, other, OverlayHueDrift()}) {
        const auto data = encodeSortedKeys(value);
        ASSERT_TRUE(data);
        EXPECT_EQ(OverlayHueDrift::decode(*data), value);
    }
}

// The visualizer's and the progress line's modes keep the strings stores and profiles already hold, and every
// case reads back as itself (no two cases share a string).
TEST(StoredEnumerations, MusicModesKeepTheirStoredStrings) {
    using S = std::string_view;
    // Maps every case to its string and back, expecting the same case. If two cases shared a
    // string, one of them would read back as the other and the check would fail.
    const auto roundTrips = [](auto cases) {
        return std::all_of(cases.begin(), cases.end(),
                           [](auto c) { return fromString<decltype(c)>(toString(c)) == c; });
    };
    // Comparing whole arrays fixes both the number of strings and their order.
    EXPECT_EQ(allStrings<VizStyle>(), (std::array<S, 2>{"bars", "waves"}));
    EXPECT_EQ(allStrings<VizBarsColorMode>(), (std::array<S, 4>{"mono", "solid", "rainbow", "artwork"}));
    EXPECT_EQ(allStrings<VizWaveColorMode>(),
              (std::array<S, 5>{"mono", "solid", "rainbow", "palette", "artwork"}));
    EXPECT_TRUE(roundTrips(allCases<VizStyle>()));
    EXPECT_TRUE(roundTrips(allCases<VizBarsColorMode>()));
    EXPECT_EQ(allStrings<ProgressColorMode>(), (std::array<S, 3>{"mono", "solid", "rainbow"}));
    EXPECT_TRUE(roundTrips(allCases<VizWaveColorMode>()));
    EXPECT_TRUE(roundTrips(allCases<ProgressColorMode>()));
}

TEST(StoredEnumerations, StringsMatchExactlyAndCaseSensitively) {
    // Only an exact, case-sensitive match decodes: "live" does, but "Live" does not.
    EXPECT_EQ(fromString<MenuBarStyle>("live"), MenuBarStyle::live);
    EXPECT_EQ(fromString<MenuBarStyle>("Live"), std::nullopt);
    EXPECT_EQ(fromString<MenuBarStyle>("Live Sampling"), std::nullopt);  // legacy names are the loader's job
    // The stored string for spread is capitalised, so "Spread" decodes and lowercase "rise" does
    // not.
    EXPECT_EQ(fromString<OverlayAnimationKind>("Spread"), OverlayAnimationKind::spread);
    EXPECT_EQ(fromString<OverlayAnimationKind>("rise"), std::nullopt);
    EXPECT_EQ(fromString<BottomCornerZ>("ABOVE"), std::nullopt);
    EXPECT_EQ(fromString<BottomCornerZ>("belowActive"), BottomCornerZ::belowActive);
    EXPECT_EQ(fromString<EmptyDesktopMode>("Black"), std::nullopt);
    EXPECT_EQ(fromString<EmptyDesktopMode>("blur"), EmptyDesktopMode::blur);
    // A trailing space or an empty string never matches.
    EXPECT_EQ(fromString<LayerPosition>("behindWindows "), std::nullopt);
    EXPECT_EQ(fromString<LayerPosition>(""), std::nullopt);

    // toString gives each type's own stored string, capitalised for animation kinds and lowercase
    // elsewhere.
    EXPECT_EQ(toString(OverlayAnimationKind::rise), "Rise");
    EXPECT_EQ(toString(EmptyDesktopMode::transparent), "transparent");
    // allCases lists the cases in a fixed order, and comparing whole arrays checks that order.
    EXPECT_EQ(allCases<EmptyDesktopMode>(),
              (std::array{EmptyDesktopMode::black, EmptyDesktopMode::transparent, EmptyDesktopMode::blur}));
    EXPECT_EQ(allCases<LayerPosition>(),
              (std::array{LayerPosition::aboveWindows, LayerPosition::behindWindows}));
}

TEST(StoredEnumerations, OwnJsonFormIsAStringAndUnknownStringsFail) {
    // The JSON form is a quoted string literal, not the bare name.
    EXPECT_EQ(text(encodeEnumJson(OverlayAnimationKind::spread)), R"("Spread")");
    EXPECT_EQ(text(encodeEnumJson(OverlayHueDrift::Direction::leftToRight)), R"("leftToRight")");
    // Wraps the text as bytes. Only a JSON string whose content matches exactly decodes; an array
    // holding that string, or the bare unquoted word, gives nullopt.
    const auto decode = [](const std::string& json) {
        return decodeEnumJson<OverlayHueDrift::Variant>(Bytes(json.begin(), json.end()));
    };
    EXPECT_EQ(decode(R"("uniform")"), OverlayHueDrift::Variant::uniform);
    EXPECT_EQ(decode(R"("Uniform")"), std::nullopt);
    EXPECT_EQ(decode(R"(["uniform"])"), std::nullopt);
    EXPECT_EQ(decode("uniform"), std::nullopt);
}

TEST(PillGeometry, SidesCompareBySpan) {
    // The first span is set and the second is empty. Equality compares both optional spans by
    // value: adding a right span, or moving the left span's maxX by one, makes the two differ.
    PillGeometry a{PillSpan{10, 200}, std::nullopt};
    PillGeometry b = a;
    EXPECT_EQ(a, b);
    b.right = PillSpan{900, 1400};
    EXPECT_NE(a, b);
    b = a;
    b.left->maxX = 201;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velaro

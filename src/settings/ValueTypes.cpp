// Normalisers, stored JSON forms and lenient decoders of the colour-zone fill and the hue drift.
#include "settings/ValueTypes.h"

#include <cmath>

#include "base/Color.h"
#include "base/JsonUnusableNumbers.h"
#include "settings/SettingsJson.h"

namespace velaro {

namespace {

using settings_json::Json;
using settings_json::ObjectReader;

constexpr std::size_t kMaxStops = 10;

// Canonical stops, at most the first ten.
std::vector<std::string> normalizedStops(const std::vector<std::string>& stops) {
    auto out = normalizedHexList(stops);
    if (out.size() > kMaxStops) out.resize(kMaxStops);
    return out;
}

// A record's number bounded to its slider's ends. One that is not finite takes `fallback` instead: it would
// otherwise reach the renderers' phase and gradient arithmetic and their integer conversions. What it made of
// a number it did not keep is noted under `key`.
double boundedField(double value, Bounds bounds, double fallback, const char* key, LoadNotes* notes) {
    std::string what;
    double kept = fallback;
    if (std::isfinite(value))
        kept = *bounded(value, bounds, &what);
    else
        what = "is not a finite number; using the default";
    if (notes && !what.empty()) notes->push_back({key, shownValue(value) + " " + what});
    return kept;
}

double boundedWidth(double width, LoadNotes* notes = nullptr) {
    return boundedField(width, transitionWidthBounds, 1.0, "transitionWidth", notes);
}

// Reads a record's fields key by key: a field of another kind takes its default, said as a top-level key of
// another kind is ("\"fast\" is not a number; using the default"); a list keeps the strings it holds, and each
// element that is not one is left out and said under its place ("stops.2").
class FieldReader {
public:
    FieldReader(const Json& object, LoadNotes* notes) : reader_(object), notes_(notes) {}

    bool boolean(const char* key, bool fallback) const {
        return taken(reader_.boolean(key), key, "true or false", fallback);
    }
    double number(const char* key, double fallback) const {
        return taken(reader_.number(key), key, "a number", fallback);
    }
    std::string string(const char* key, std::string fallback) const {
        return taken(reader_.string(key), key, "a string", std::move(fallback));
    }
    // Nothing when the key is missing or holds no list (said).
    std::optional<std::vector<std::string>> strings(const char* key) const {
        const Json* list = reader_.find(key);
        if (!list) return std::nullopt;
        if (!list->is_array()) {
            note(key, *list, "a list of strings", "using the default");
            return std::nullopt;
        }
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Json& element = (*list)[i];
            if (element.is_string())
                out.push_back(element.get<std::string>());
            else
                note(std::string(key) + "." + std::to_string(i), element, "a string", "left out");
        }
        return out;
    }

private:
    template <class T>
    T taken(ObjectReader::Field<T> field, const char* key, const char* kind, T fallback) const {
        if (field.state == ObjectReader::State::wrongType) note(key, *reader_.find(key), kind, "using the default");
        return field.valueOr(std::move(fallback));
    }
    void note(const std::string& key, const Json& stored, const char* kind, const char* made) const {
        if (notes_) notes_->push_back({key, shownValue(stored) + " is not " + kind + "; " + made});
    }

    ObjectReader reader_;
    LoadNotes* notes_;
};

// A record's JSON object, read as the settings file is: a number no double holds (1e309) costs only itself,
// its field taking its default or its list leaving it out, and is noted under its place ("paletteStops.2").
// Nothing when the data is not a JSON object.
std::optional<Json> recordObject(std::string_view json, LoadNotes* notes) {
    auto read = json_text::readDroppingUnusableNumbers(json);
    if (!read.value || !read.value->is_object()) return std::nullopt;
    for (const auto& dropped : read.dropped) {
        if (!notes) break;
        std::string place;
        for (const auto& step : dropped.at) {
            if (!place.empty()) place += ".";
            place += step.isIndex ? std::to_string(step.index) : step.key;
        }
        notes->push_back({place, dropped.text + " is not a finite number; " +
                                     (dropped.at.size() == 1 ? "using the default" : "left out")});
    }
    return std::move(read.value);
}

std::optional<Bytes> encoded(const Json& document) {
    auto text = settings_json::encodeSorted(document);
    if (!text) return std::nullopt;
    return settings_json::toBytes(*text);
}

}  // namespace

std::vector<std::string> normalizedHexList(const std::vector<std::string>& stops) {
    std::vector<std::string> out;
    out.reserve(stops.size());
    for (const auto& stop : stops) {
        if (const auto color = colorFromHex(stop)) out.push_back(hexString(*color));
    }
    return out;
}

// ---- Colour zones ----

OverlayColorZones::OverlayColorZones(std::vector<std::string> stops, bool blend, bool multicolorEnabled,
                                     double transitionWidth)
    : stops(normalizedStops(stops)),
      blend(blend),
      multicolorEnabled(multicolorEnabled),
      transitionWidth(boundedWidth(transitionWidth)) {
    if (this->stops.empty()) this->stops = defaultValue().stops;
}

const OverlayColorZones& OverlayColorZones::defaultValue() {
    static const OverlayColorZones value;
    return value;
}

OverlayColorZones OverlayColorZones::normalized(LoadNotes* notes) const {
    OverlayColorZones out(stops, blend, multicolorEnabled, 1.0);
    out.transitionWidth = boundedWidth(transitionWidth, notes);
    return out;
}

std::optional<OverlayColorZones> OverlayColorZones::decode(std::string_view json, LoadNotes* notes) {
    const auto document = recordObject(json, notes);
    if (!document) return std::nullopt;
    const FieldReader reader(*document, notes);
    OverlayColorZones zones;
    zones.stops = reader.strings("stops").value_or(defaultValue().stops);
    zones.blend = reader.boolean("blend", false);
    // Without the key, several stops mean the user had set up zones: the fallback counts the stops as
    // stored, before any are dropped by normalising.
    zones.multicolorEnabled = reader.boolean("multicolorEnabled", zones.stops.size() >= 2);
    zones.transitionWidth = reader.number("transitionWidth", 1.0);
    return zones;
}

std::optional<OverlayColorZones> OverlayColorZones::decode(std::span<const std::uint8_t> data, LoadNotes* notes) {
    return decode(settings_json::asText(data), notes);
}

std::optional<Bytes> encodeSortedKeys(const OverlayColorZones& zones) {
    Json document = Json::object();
    document["stops"] = zones.stops;
    document["blend"] = zones.blend;
    document["multicolorEnabled"] = zones.multicolorEnabled;
    document["transitionWidth"] = zones.transitionWidth;
    return encoded(document);
}

// ---- Hue drift ----

const std::vector<std::string>& OverlayHueDrift::defaultPalette() {
    static const std::vector<std::string> palette{"#FF1919", "#FFC619", "#8CFF19", "#19FF53",
                                                  "#19FFFF", "#1953FF", "#8C19FF", "#FF19C6"};
    return palette;
}

OverlayHueDrift OverlayHueDrift::sanitized(LoadNotes* notes) const {
    OverlayHueDrift out = *this;
    out.paletteStops = normalizedStops(paletteStops);
    if (out.paletteStops.size() < 2) out.paletteStops = defaultPalette();
    out.periodSeconds = boundedField(periodSeconds, hueDriftPeriodBounds, 2.0, "periodSeconds", notes);
    out.transitionWidth = boundedWidth(transitionWidth, notes);
    return out;
}

const std::vector<std::string>& OverlayHueDrift::effectivePaletteStops() const {
    if (source == Source::palette && paletteStops.size() >= 2) return paletteStops;
    return defaultPalette();
}

std::optional<OverlayHueDrift> OverlayHueDrift::decode(std::string_view json, LoadNotes* notes) {
    const auto document = recordObject(json, notes);
    if (!document) return std::nullopt;
    const FieldReader reader(*document, notes);
    OverlayHueDrift drift;
    drift.enabled = reader.boolean("enabled", false);
    // Unknown enumeration strings take the default case rather than failing the whole record.
    drift.variant = reader.string("variant", "") == "uniform" ? Variant::uniform : Variant::scroll;
    drift.source = reader.string("source", "") == "palette" ? Source::palette : Source::rainbow;
    drift.paletteStops = reader.strings("paletteStops").value_or(defaultPalette());
    drift.periodSeconds = reader.number("periodSeconds", 2.0);
    drift.blend = reader.boolean("blend", true);
    drift.transitionWidth = reader.number("transitionWidth", 1.0);
    drift.direction =
        reader.string("direction", "") == "leftToRight" ? Direction::leftToRight : Direction::rightToLeft;
    return drift;
}

std::optional<OverlayHueDrift> OverlayHueDrift::decode(std::span<const std::uint8_t> data, LoadNotes* notes) {
    return decode(settings_json::asText(data), notes);
}

std::optional<Bytes> encodeSortedKeys(const OverlayHueDrift& drift) {
    Json document = Json::object();
    document["enabled"] = drift.enabled;
    document["variant"] = toString(drift.variant);
    document["source"] = toString(drift.source);
    document["paletteStops"] = drift.paletteStops;
    document["periodSeconds"] = drift.periodSeconds;
    document["blend"] = drift.blend;
    document["transitionWidth"] = drift.transitionWidth;
    document["direction"] = toString(drift.direction);
    return encoded(document);
}

// ---- Enumerations as JSON documents ----

namespace detail {

std::optional<std::string> decodeJsonString(std::span<const std::uint8_t> data) {
    const auto document = settings_json::parse(data);
    if (!document || !document->is_string()) return std::nullopt;
    return document->get<std::string>();
}

std::optional<Bytes> encodeJsonString(std::string_view text) {
    return encoded(Json(std::string(text)));
}

}  // namespace detail

}  // namespace velaro

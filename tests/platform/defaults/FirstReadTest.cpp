// A change made while the settings file could not be read, laid over the file's value: what it cannot be
// laid over is taken whole and said, a change undone leaves the file's value, and what the file's reading
// would change of a merged value is ours only there.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/linux/defaults/FirstRead.h"

namespace velaro::test {
namespace {

using defaults::mergeChange;

TEST(MergeChange, WhatCannotBeLaidOverIsTakenWholeAndSaid) {
    struct Case {
        const char* what;
        PlistValue base, ours, theirs, merged;
        bool whole;
    };
    const PlistValue abc{"a", "b", "c"};
    const Case cases[] = {
        {"an entry replaced at a place the file lacks", abc, {"a", "b", "X"}, {"p", "q"}, {"a", "b", "X"}, true},
        {"entries moved and one replaced", abc, {"c", "X", "a"}, {"p", "q", "r"}, {"c", "X", "a"}, true},
        // The same length, but an entry taken out and one added: the file keeps its order.
        {"the first removed, one added", abc, {"b", "c", "X"}, {"a", "b", "c", "d"}, {"b", "c", "d", "X"},
         false},
        {"a field's number became a record", {{"r", 1}, {"s", 1}}, {{"r", {{"x", 1}}}, {"s", 1}},
         {{"r", 2}, {"s", 2}}, {{"r", {{"x", 1}}}, {"s", 2}}, true},
        {"a field's record became a number", {{"r", {{"x", 1}}}}, {{"r", 1}}, {{"r", {{"x", 2}}}}, {{"r", 1}},
         true},
        // A plain value is never merged: one of another kind takes the file's place as any other would.
        {"a field's number became true", {{"r", 1}}, {{"r", true}}, {{"r", 2}}, {{"r", true}}, false},
        {"a key set and removed again", nullptr, nullptr, 13, 13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto merged = mergeChange(c.base, c.ours, c.theirs);
        EXPECT_EQ(merged.value, c.merged);
        EXPECT_EQ(merged.whole, c.whole);
    }
}

PlistValue data(const char* json) {
    const std::string_view text(json);
    return plistData(Bytes(text.begin(), text.end()));
}

// Only what the reading changes goes back to ours: a list inside a record whole, the record's other fields as
// merged, inside a record in it too.
TEST(OursWhereTheReadingChanges, OnlyThePartsTheReadingChangesAreOurs) {
    struct Case {
        const char* what;
        PlistValue merged, read, ours, kept;
    };
    const Case cases[] = {
        {"a list cut inside data, read back with its keys sorted",
         data(R"({"stops":["a","b","c"],"blend":true,"width":0.25})"),
         data(R"({"blend":true,"stops":["a","b"],"width":0.25})"),
         data(R"({"stops":["x","c"],"blend":false,"width":1})"),
         data(R"({"stops":["x","c"],"blend":true,"width":0.25})")},
        {"inside a record in a record, and a field ours lacks",
         {{"inner", {{"list", {1, 2, 3}}, {"n", 4}}}, {"gone", 1}, {"kept", 2}},
         {{"inner", {{"list", {1, 2}}, {"n", 4}}}, {"kept", 2}},
         {{"inner", {{"list", {9}}, {"n", 5}}}, {"kept", 3}},
         {{"inner", {{"list", {9}}, {"n", 4}}}, {"kept", 2}}},
        {"a list alone", {1, 2, 3}, {1, 2}, {3}, {3}},
        {"a value the reading leaves out", data(R"({"stops":["a"]})"), nullptr, data(R"({"stops":[]})"),
         data(R"({"stops":[]})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(defaults::oursWhereTheReadingChanges(c.merged, c.read, c.ours), c.kept);
    }
}

}  // namespace
}  // namespace velaro::test

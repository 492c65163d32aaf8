// A change made while the settings file could not be read, laid over the file's value: what it cannot be
// laid over is taken whole and said, and a change undone leaves the file's value.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velaro::test

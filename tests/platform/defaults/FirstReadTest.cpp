// A change made here laid over another copy of the value inside a record or list, and taken whole where that
// cannot say it.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/defaults/FirstRead.h"

namespace velaro::defaults {
namespace {

PlistValue data(const std::string& json) {
    return plistData(Bytes(json.begin(), json.end()));
}

TEST(MergeChangeTest, LaysOnlyWhatOursChangedOverTheirs) {
    const PlistValue abc = {"a", "b", "c"};
    struct Case {
        const char* what;
        PlistValue base, ours, theirs;
        PlistValue merged;
        bool whole = false;
    };
    const Case cases[] = {
        {"a number: ours", 1, 2, 3, 2},
        {"entries added after the one they follow in ours, one removed",
         abc,
         {"w", "a", "x", "c", "y"},
         {"z", "a", "b", "c"},
         {"z", "w", "a", "x", "c", "y"}},
        {"an entry both added stands once", {"a"}, {"a", "b"}, {"a", "b"}, {"a", "b"}},
        {"entries ours kept in another order: taken whole",
         abc,
         {"c", "a", "b"},
         {"a", "b", "c", "d"},
         {"c", "a", "b"},
         true},
        {"a record inside data, in theirs' order", data(R"({"r":1,"s":{"t":1,"u":2}})"),
         data(R"({"r":1,"s":{"t":5,"u":2},"n":true})"), data(R"({"s":{"u":7,"t":1},"r":9})"),
         data(R"({"s":{"u":7,"t":5},"r":9,"n":true})")},
        {"theirs data that is not JSON: taken whole", data(R"({"r":1})"), data(R"({"r":2})"), data("{\"r\":"),
         data(R"({"r":2})"), true},
        {"a record where theirs holds a list: taken whole",
         PlistValue::object(),
         {{"r", 2}},
         {1},
         {{"r", 2}},
         true},
        {"a record ours removed stays removed", {{"r", 1}}, nullptr, {{"r", 1}, {"s", 2}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MergedChange merged = mergeChange(c.base, c.ours, c.theirs);
        EXPECT_EQ(merged.value, c.merged);
        EXPECT_EQ(merged.whole, c.whole);
    }
}

}  // namespace
}  // namespace velaro::defaults

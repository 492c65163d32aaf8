// What the JSON defaults store's parts share: the words of its log lines and the bounds of its waits and swaps.
#pragma once

#include "platform/linux/defaults/FileIntake.h"

namespace velaro::store_parts {

inline constexpr const char* kStartingFresh = "starting from defaults";
inline constexpr const char* kKeptForLater = "; changes kept for the next try";
// A write, or the load, waiting for a file being saved gives up after this long (and says so): the file
// is then followed on the loop (see defaults::Settling).
inline constexpr double kFileWaitSeconds = defaults::Settling::kQuietSeconds;
// Each write swaps the new file with the one in place; when what comes out holds an edit that landed since
// the read, the edit is taken in and the write is made again, this many times at most before the rest waits
// for a later try (only a program rewriting the file without pause keeps it changing that long).
inline constexpr int kMaxSwapRounds = 8;

}  // namespace velaro::store_parts

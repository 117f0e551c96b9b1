// POD_CHOICE: which eligible pod a pass moves, "first" (the default: the first in listing order)
// or "effective" (by the effect of its move, from pod metrics). Read once at start, before any
// second thread, with the other settings' warning for a malformed value.
#pragma once

namespace evenkeel {

enum class PodChoice { First, Effective };

// Unset or empty: the default; anything but the two spellings warns
// "Invalid POD_CHOICE: TEXT, using default first" and falls back to it.
PodChoice readPodChoice();
// A line in the start-up block's form when the choice is not the default; nothing otherwise.
void logPodChoice(PodChoice choice);

}  // namespace evenkeel

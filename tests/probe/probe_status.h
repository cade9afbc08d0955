// How probe.exe ends, for the scripts and tests that run it.
#pragma once

namespace tessalune::test {

// What it looked for was not there: it printed its answer saying so. A status of its own, apart
// from 1, which a Wine start that failed before the probe ran at all ends with too.
inline constexpr int probeFoundNothing = 3;
// Its command line was wrong.
inline constexpr int probeUsage = 2;

}  // namespace tessalune::test

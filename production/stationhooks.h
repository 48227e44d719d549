#pragma once

class FlashManager;
class FlashToolWindow;

// What the tests of the whole program need of a run they cannot click in,
// read from the environment when the window is up. Unset, nothing changes.
//
//   BRIMWELL_PRODUCTION_OPEN=<path>       the open action takes this path in
//                                         place of the file dialog, and runs
//                                         once right after the start
//   BRIMWELL_PRODUCTION_CLOSE_AFTER=<n>   the window is closed once n flashes
//                                         have finished (0: right after the
//                                         start); the confirmation is
//                                         answered Ok
//
// GUI thread. The hooks live as long as the window; release() undoes what
// install() changed outside it (the file chooser, the close prompt).
namespace StationHooks {

void install(FlashToolWindow &window, FlashManager &engine);
void release();

} // namespace StationHooks

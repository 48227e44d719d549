#pragma once

#include <QString>

class FlashManager;
class QThread;

// The body of the production station's main, callable by tests:
//
//     int main(int argc, char **argv) { return productionMain(argc, argv); }
//
// Builds, in order, the log hub, the USB port map, the application object and
// its identity, the engine thread, the engine with its device manager and the
// station window; logs the start-up lines, shows the window, starts the device
// scan and runs the event loop until the window has closed. Then it takes
// the engine down (stopEngine), destroys the window, the engine, the thread,
// the application object and the port map, and returns the loop's code; it
// prints no exit banner. Takes no options: the arguments go to the
// application object only. It may run again in the same process once it has
// returned (every single-instance object is gone by then).
//
// Two environment variables serve the tests of the whole program (see
// stationhooks.h); unset, they change nothing.
int productionMain(int argc, char **argv);

namespace ProductionMain {

// After the window has closed: stops the scan and any flash still running,
// waits for the flash jobs (a stopped job may still need the engine thread),
// ends and joins the engine thread and then delivers the main thread's posted
// events, the statistics of the flashes that were interrupted among them.
// The engine can be deleted afterwards, in this thread.
void stopEngine(FlashManager *engine, QThread &engineThread);

} // namespace ProductionMain

// The station's library version entry.
class brimwellproductionLib final
{
public:
    static QString getVersion();
};

// The event loop, run until the app is asked to quit, and the app's end, begun inside that request.
#pragma once

#include <functional>

class QCoreApplication;

namespace velaro {

// Runs the application's event loop. When the app is asked to quit (QCoreApplication::quit(): the menu's
// "Quit", a termination signal the loop took up), `end` runs at once, inside that call. Qt's own way out
// would first close every window, then finish the loop's turn, running whatever else was due in it (the
// overlay host's stack check among them: a round trip that a server busy with other clients answers up to
// a second later, with nothing left to cut it short), then aboutToQuit's handlers and the deferred deletes:
// none of that comes before the end. `end` is meant not to return (the process leaves in it); if it does,
// the quit goes on as Qt makes it. Returns when the loop stops without being asked to quit (exit()), with
// `end` not run. Main thread.
void execUntilQuit(QCoreApplication& app, std::function<void()> end);

}  // namespace velaro

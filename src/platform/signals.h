#pragma once

// Signal dispositions, set the same way wherever the program handles a signal.

// Handles sig with handler, restarting interrupted calls; handler may be SIG_DFL.
void setSignalHandler(int sig, void (*handler)(int));

// Delivers sig again with its default action, from inside its handler too, so the
// process ends the way it would have without the handler. Returns only after a stop
// signal, once the process is continued. Async-signal-safe.
void raiseWithDefaultAction(int sig);

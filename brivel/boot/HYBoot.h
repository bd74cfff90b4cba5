// The container's start-up sequence: everything that must run before the
// app's own code, in one explicit order (never through static initialisers).
#pragma once

// Call once, first thing in main, on the thread that becomes the main thread.
void HYBoot();

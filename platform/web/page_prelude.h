// The script that sets up every page's context before the document's own
// scripts: window, document and its elements, location, navigator, console
// and the timers. It is a function of (native, global) answering the
// engine's private handle on the document (insert, setReadyState, fire,
// fireTimer); `native` holds the engine's functions and is reachable from
// nowhere else.
#pragma once

namespace web::detail {
extern const char* const kPagePrelude;
}

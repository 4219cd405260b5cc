// Ctrl-C during a fetch aborts it, and what arrived is the page; anywhere
// else it ends the browser as "q" does. Every other signal that ends the
// program sets the console mode back first, then ends it as the signal would.
#pragma once

#include "QrelCore.h"

void install_signal_handlers(void);

// From here Ctrl-C ends the fetch, not the browser.
void signals_fetch_begin(void);
// Right before Qrel_Create: Ctrl-C from now on ends its connect.
void signals_fetch_connect(void);
// The handle Ctrl-C aborts from now on; false when Ctrl-C came before it
// was made (it is aborted already).
bool signals_fetch_handle(Qrel* qrel);
// Ctrl-C ends the browser again.
void signals_fetch_end(void);
// Ctrl-C came since signals_fetch_begin.
bool signals_fetch_interrupted(void);

// While a fetch runs on a terminal, the prompt row shows its URL and the
// bytes received so far.
#pragma once

#include <cstddef>

void progress_begin(const char* url);
// From the fetch handlers: the page now holds `bytes`.
void progress_count(long long bytes);
// A screen to write before the row (with screen_open_bytes' sequences)
// once the fetch has run long enough, by the fetch handlers or the timer: a
// fetch quicker than that draws its page once, at its end. The bytes stay
// as they are until progress_end; the row is on the window's last row
// (screen_height()) from then on.
void progress_screen(const char* bytes, size_t n);
bool progress_screen_written(void);
// The row cleared, the timer stopped.
void progress_end(void);
// The interval timer's signal handler.
void on_progress_timer(int sig);

// While a fetch runs on a terminal, the prompt row shows its URL and the
// bytes received so far.
#pragma once

void progress_begin(const char* url);
// From the fetch handlers: the page now holds `bytes`.
void progress_count(long long bytes);
// The row is left alone while the screen is drawn; then drawn again, on the
// window's last row as screen_height() now gives it.
void progress_hold(void);
void progress_resume_at_bottom(void);
// The row cleared, the timer stopped.
void progress_end(void);
// The interval timer's signal handler.
void on_progress_timer(int sig);

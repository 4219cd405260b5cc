// The terminal (the Windows console there): its mode, its size as last read,
// and the writes that go straight to it. The one user of console.h.
#pragma once

#include <cstddef>
#include <string>

// Takes the console: virtual-terminal processing on, the old mode kept to be
// set back, and on a terminal its alternate screen. Once: later calls do nothing.
void screen_open(void);
// For a screen that another writes first (a timer, while a page arrives): the
// console's mode is taken now, and the bytes screen_open would write handed
// back ("" once they were written); screen_mark_open, safe in a signal
// handler, says they were, so that screen_open writes nothing more.
std::string screen_open_bytes(void);
void screen_mark_open(void);
// Standard input, a terminal, hands over each key as it is pressed, without
// echo (Ctrl-C stays a signal); set back by screen_restore. False where it
// cannot be (no terminal).
bool screen_keys_at_once(void);
// The input mode, the alternate screen and the old mode set back; safe in a signal
// handler, and a no-op before screen_open.
void screen_restore(void);

void clear_console(void);
const char* screen_clear_bytes(void); // what clear_console writes
void get_terminal_size(int* width, int* height);

// The window size read into `termw` and `termh`, which stay until the next read.
void screen_read_size(void);
int screen_width(void);  // `termw`; 0 before the first read
int screen_height(void); // `termh`; 0 before the first read
// The window's width now, read afresh (before the screen is taken, too).
int screen_width_now(void);
// The window is no longer the size last read.
bool screen_resized(void);

// Bytes straight to the console, after what the standard-output stream holds.
void screen_write_direct(const char* p, size_t n);
// What goes before a write that begins with a cursor move: on Windows a
// carriage return, as a console that keeps escape sequences as text (wine's)
// counts their bytes as columns and would break its row in the middle of
// one, moving what follows a row down; elsewhere nothing.
const char* screen_move_prefix(void);
// On Windows, the text on a row of the window (1: the top row; 0: the
// cursor's), the rest of the row blank, through the console's own calls
// rather than escape sequences, which a console may keep as text; from
// another thread too, one writer at a time. False where it was not written
// so (elsewhere, or no console).
bool screen_put_row(int row, const char* p, size_t n);
// Every byte to descriptor 1, however many writes it takes; safe in a signal handler.
void write_all(const char* p, size_t n);

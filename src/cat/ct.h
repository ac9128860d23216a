// State shared by the two copies of ct: the option flags, the name of the
// input being copied and the status. All of it is process-wide plain data
// that starts at zero.
#pragma once

// Set to 1 by their option letters and never cleared.
extern int number_nonempty; // b
extern int mark_ends;       // e
extern int regular_only;    // f
extern int lock_output;     // l
extern int number_lines;    // n, b
extern int squeeze_empty;   // s
extern int caret_tabs;      // t
extern int show_controls;   // v, e, t

// Turns true when an operand fails in a way that lets the command go on.
extern bool ct_status;
// The name messages use for the input now being copied.
extern const char *current_name;

// The cooked copy of every operand in order; operands ends with a null.
void ct_copy_cooked(char **operands);

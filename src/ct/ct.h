// State shared by the two copies of ct: the option flags, the name of the
// input being copied and the status. All of it is process-wide plain data
// that starts at zero.
#pragma once

// Each set to 1 by its option letters and never cleared.
struct CtFlags {
    int number_nonempty; // b
    int mark_ends;       // e
    int regular_only;    // f
    int lock_output;     // l
    int number_lines;    // n, b
    int squeeze_empty;   // s
    int caret_tabs;      // t
    int show_controls;   // v, e, t
};

extern CtFlags ct_flags;
// Turns true when an operand fails in a way that lets the command go on.
extern bool ct_status;
// The name messages use for the input now being copied.
extern const char *current_name;

// Fills the cooked copy's tables from ct_flags; called once, before its
// first input.
void ct_set_up_cooked();
// The cooked copy of one input, read from in_fd until it ends, an output
// failure stops it, or a read fails. from_stdin tells standard input
// apart, whose failed read is reported only the first time.
void ct_cooked_fd(int in_fd, bool from_stdin);

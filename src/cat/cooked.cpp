// The cooked copy of ct: character by character, numbering lines, squeezing
// runs of empty lines and writing tabs, line ends and control bytes visibly.
#include <ctype.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "cat/ct.h"
#include "holders.h"

// The option flags, copied into one record per input so the per-character
// loop keeps them in registers instead of reloading them after every call.
struct CookedFlags {
    bool number_lines;
    bool number_nonempty;
    bool mark_ends;
    bool squeeze_empty;
    bool caret_tabs;
    bool show_controls;
};

// The program has one thread, so the stream calls need not lock.
[[nodiscard]] static bool put(int c, FILE *out)
{
    return putc_unlocked(c, out) != EOF;
}

// 64 bits, so no input is long enough to make the count overflow.
[[nodiscard]] static bool put_number(int64_t &line_number, FILE *out)
{
    line_number++;
    return fprintf(out, "%6" PRId64 "\t", line_number) >= 0;
}

// Writes one character that is not a line end and returns the value that
// decides whether the next one begins a line: a byte above 127 counts with
// its top bit cleared, so 0x8A (M-^J) ends the line.
[[nodiscard]] static bool put_char(int c, const CookedFlags &f, FILE *out, int &prev_char)
{
    if (c == '\t') {
        prev_char = c;
        if (f.caret_tabs)
            return put('^', out) && put('I', out);
        return put('\t', out);
    }
    if (!f.show_controls) {
        prev_char = c;
        return put(c, out);
    }
    if (c > 127) {
        if (!put('M', out) || !put('-', out))
            return false;
        c &= 0x7F;
    }
    prev_char = c;
    if (iscntrl(c))
        return put('^', out) && put(c == 0x7F ? '?' : (c | 0x40), out);
    return put(c, out);
}

[[nodiscard]] static bool put_line_end(const CookedFlags &f, FILE *out, int &prev_char)
{
    prev_char = '\n';
    if (f.mark_ends && !put('$', out))
        return false;
    return put('\n', out);
}

// An empty line that is not squeezed: numbered under n alone, a blank
// number field under b with e, and bare otherwise.
[[nodiscard]] static bool put_empty_line(const CookedFlags &f, int64_t &line_number, FILE *out,
                                         int &prev_char)
{
    if (f.number_lines && !f.number_nonempty) {
        if (!put_number(line_number, out))
            return false;
    } else if (f.number_nonempty && f.mark_ends) {
        if (fprintf(out, "%6s\t", "") < 0)
            return false;
    }
    return put_line_end(f, out, prev_char);
}

// Copies one input. Returns at its end, or at the first output failure,
// which is reported with the input's name.
static void ct_cooked_stream(FILE *in_stream)
{
    const CookedFlags f = {number_lines != 0,  number_nonempty != 0, mark_ends != 0,
                           squeeze_empty != 0, caret_tabs != 0,      show_controls != 0};
    FILE *out = stdout;
    // Standard input may carry an error from an earlier pass; only a new
    // one belongs to this input.
    const bool had_error = ferror(in_stream) != 0;
    int64_t line_number = 0;
    int prev_char = '\n';
    bool ok = true;

    int c = getc_unlocked(in_stream);
    while (c != EOF) {
        if (prev_char == '\n' && c == '\n' && f.squeeze_empty) {
            // The first empty line of a run is kept bare; the rest go.
            if (!put('\n', out)) {
                ok = false;
                break;
            }
            do
                c = getc_unlocked(in_stream);
            while (c == '\n');
            if (c == EOF)
                break;
        }
        if (prev_char == '\n') {
            if (c == '\n')
                ok = put_empty_line(f, line_number, out, prev_char);
            else
                ok = (!f.number_lines || put_number(line_number, out)) &&
                     put_char(c, f, out, prev_char);
        } else if (c == '\n') {
            ok = put_line_end(f, out, prev_char);
        } else {
            ok = put_char(c, f, out, prev_char);
        }
        if (!ok)
            break;
        c = getc_unlocked(in_stream);
    }

    if (!ok) {
        // The message names the input, although the failure is the output's.
        perror(current_name);
        ct_status = true;
    } else if (ferror(in_stream) && !had_error) {
        fprintf(stderr, "%s: invalid length\n", current_name);
        ct_status = true;
    }
}

void ct_copy_cooked(char **operands)
{
    current_name = "stdin";
    if (!*operands) {
        ct_cooked_stream(stdin);
        return;
    }
    for (char **op = operands; *op; op++) {
        // Standard input is never closed, so a second "-" reads on from
        // where the first stopped.
        if (strcmp(*op, "-") == 0) {
            current_name = *op;
            ct_cooked_stream(stdin);
            continue;
        }
        FileHolder in(fopen(*op, regular_only ? "rf" : "r"));
        if (!in.get()) {
            perror("fopen");
            ct_status = true;
            continue;
        }
        current_name = *op;
        ct_cooked_stream(in.get());
    }
}

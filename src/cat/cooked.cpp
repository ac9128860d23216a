// The cooked copy of ct: character by character, numbering lines, squeezing
// runs of empty lines and writing tabs, line ends and control bytes visibly.
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "cat/ct.h"
#include "holders.h"

namespace {

// Where one input stands: at the start of a line, dropping the rest of a
// run of empty lines, or inside a line.
enum class State { LineStart, Squeezing, InLine };

// The option flags, copied for each input so the per-character loop keeps
// them in registers instead of reloading them after every call.
struct CookedFlags {
    bool number_lines;
    bool number_nonempty;
    bool mark_ends;
    bool squeeze_empty;
    bool caret_tabs;
    bool show_controls;
};

struct VisibleForm {
    uint8_t len;
    char text[4];
};

// The visible form of a byte under v: bytes above 127 get "M-" and lose
// their top bit; then the control characters of the C locale (the program
// never changes locale) are written as "^" and the byte OR 0x40, 0x7F as "^?".
constexpr VisibleForm visible_form(unsigned c)
{
    VisibleForm f{};
    if (c > 127) {
        f.text[f.len++] = 'M';
        f.text[f.len++] = '-';
        c &= 0x7F;
    }
    if (c < 0x20 || c == 0x7F) {
        f.text[f.len++] = '^';
        c = c == 0x7F ? '?' : (c | 0x40);
    }
    f.text[f.len++] = static_cast<char>(c);
    return f;
}

struct VisibleForms {
    VisibleForm form[256];
};

constexpr VisibleForms VISIBLE_FORMS = [] {
    VisibleForms forms{};
    for (unsigned c = 0; c < 256; c++)
        forms.form[c] = visible_form(c);
    return forms;
}();

} // namespace

static_assert(VISIBLE_FORMS.form[0x00].len == 2 && VISIBLE_FORMS.form[0x00].text[1] == '@');
static_assert(VISIBLE_FORMS.form[0x8A].len == 4 && VISIBLE_FORMS.form[0x8A].text[3] == 'J');
static_assert(VISIBLE_FORMS.form[0xA0].len == 3 && VISIBLE_FORMS.form[0xA0].text[2] == ' ');
static_assert(VISIBLE_FORMS.form[0xFF].len == 4 && VISIBLE_FORMS.form[0xFF].text[3] == '?');

// How each byte other than the line end is written inside a line, and
// which bytes end a line all the same; filled once the flags are known.
static VisibleForm byte_forms[256];
static bool ends_line[256];
// Bytes written as they are, indexed by the character plus one so that EOF
// (-1) has a slot.
static bool is_plain[257];

static void set_up_forms(const CookedFlags &f)
{
    for (unsigned c = 0; c < 256; c++) {
        if (c == '\t')
            byte_forms[c] = f.caret_tabs ? VisibleForm{2, {'^', 'I'}} : VisibleForm{1, {'\t'}};
        else if (f.show_controls)
            byte_forms[c] = VISIBLE_FORMS.form[c];
        else
            byte_forms[c] = VisibleForm{1, {static_cast<char>(c)}};
        is_plain[c + 1] = c != '\n' && byte_forms[c].len == 1 && byte_forms[c].text[0] == static_cast<char>(c);
        // Under v the byte 0x8A counts as the line end it shows (M-^J).
        ends_line[c] = f.show_controls && c == 0x8A;
    }
}

// The program has one thread, so the stream calls need not lock.
[[nodiscard]] static bool put(int c, FILE *out)
{
    return putc_unlocked(c, out) != EOF;
}

// The next line number, right-aligned in six columns and followed by a tab
// (the bytes of "%6d\t"), written by character: a formatted print for every
// line costs more than copying the line. 64 bits, so no input is long
// enough to make the count overflow.
[[nodiscard]] static bool put_number(int64_t &line_number, FILE *out)
{
    line_number++;
    char digits[20];
    int n = 0;
    for (uint64_t v = static_cast<uint64_t>(line_number); v != 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    for (int width = n; width < 6; width++) {
        if (!put(' ', out))
            return false;
    }
    while (n > 0) {
        if (!put(digits[--n], out))
            return false;
    }
    return put('\t', out);
}

[[nodiscard]] static bool put_line_end(const CookedFlags &f, FILE *out)
{
    if (f.mark_ends && !put('$', out))
        return false;
    return put('\n', out);
}

// An empty line that is not squeezed: numbered under n alone, a blank
// number field under b with e, and bare otherwise.
[[nodiscard]] static bool put_empty_line(const CookedFlags &f, int64_t &line_number, FILE *out)
{
    if (f.number_lines && !f.number_nonempty) {
        if (!put_number(line_number, out))
            return false;
    } else if (f.number_nonempty && f.mark_ends) {
        if (fprintf(out, "%6s\t", "") < 0)
            return false;
    }
    return put_line_end(f, out);
}

// Writes c, which is not a line end, and the characters after it up to the
// next line end, and returns that line end, or EOF. When a byte that ends a
// line under v comes first, returns the character after it and leaves the
// state at a line start.
[[nodiscard]] static int copy_line_text(int c, FILE *in, FILE *out, State &state, bool &ok)
{
    for (;;) {
        // Most text is written as it is: keep that loop tight.
        while (is_plain[c + 1]) {
            if (putc_unlocked(c, out) == EOF) {
                ok = false;
                return EOF;
            }
            c = getc_unlocked(in);
        }
        if (c == EOF || c == '\n') {
            state = State::InLine;
            return c;
        }
        const VisibleForm &form = byte_forms[c];
        for (unsigned i = 0; i < form.len; i++) {
            if (putc_unlocked(form.text[i], out) == EOF) {
                ok = false;
                return EOF;
            }
        }
        const bool line_ended = ends_line[c];
        c = getc_unlocked(in);
        if (line_ended) {
            state = State::LineStart;
            return c;
        }
    }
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

    // Numbering restarts with every input, and its first character always
    // begins a line.
    int64_t line_number = 0;
    State state = State::LineStart;
    bool ok = true;
    int c = getc_unlocked(in_stream);
    while (c != EOF && ok) {
        if (c == '\n') {
            if (state == State::InLine) {
                ok = put_line_end(f, out);
                state = State::LineStart;
            } else if (!f.squeeze_empty) {
                ok = put_empty_line(f, line_number, out);
            } else if (state == State::LineStart) {
                // Under s the first empty line of a run is kept bare and
                // the rest are dropped.
                ok = put('\n', out);
                state = State::Squeezing;
            }
            c = getc_unlocked(in_stream);
            continue;
        }
        if (state != State::InLine && f.number_lines && !put_number(line_number, out)) {
            ok = false;
            break;
        }
        c = copy_line_text(c, in_stream, out, state, ok);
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
    set_up_forms({number_lines != 0, number_nonempty != 0, mark_ends != 0, squeeze_empty != 0,
                  caret_tabs != 0, show_controls != 0});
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

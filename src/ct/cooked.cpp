// The cooked copy of ct: numbers lines, squeezes runs of empty lines and
// writes tabs, line ends and control bytes visibly. It works on blocks: it
// takes whatever input a read returns, finds the next byte that needs a
// decision, copies the plain run before it in one piece into the output
// block, and hands that block to standard output's stream.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "ct/ct.h"

namespace {

// Where one input stands: at the start of a line, dropping the rest of a
// run of empty lines, or inside a line.
enum class State : uint8_t { LineStart, Squeezing, InLine };

// What a byte inside a line is written as, and whether the line ends there.
enum class ByteKind : uint8_t { Form, LineEnd, FormEndsLine };

struct ByteForm {
    char text[4];
    uint8_t len;
    ByteKind kind;
};

struct VisibleForms {
    ByteForm form[256];
};

// The line number field, "%6d\t" of the count, kept as text and counted up
// in place, so a line costs a copy of a few bytes instead of a formatted
// print. No input has lines enough to fill its 23 digits (at a billion
// lines a second that takes three million years); should one, the count
// stays at the largest number rather than step outside the field.
struct LineNumber {
    static constexpr unsigned SIZE = 24;
    static constexpr unsigned TAB = SIZE - 1;
    static constexpr unsigned WIDE = TAB - 6; // where a six-column field begins
    char text[SIZE];
    unsigned first_digit; // TAB while nothing has been counted
};

// The state of one input, kept from one read to the next.
struct Input {
    State state;
    LineNumber number;
};

} // namespace

// The visible form of a byte under v: bytes above 127 get "M-" and lose
// their top bit; then the control characters of the C locale (the program
// never changes locale) are written as "^" and the byte OR 0x40, 0x7F as "^?".
static constexpr ByteForm visible_form(unsigned c)
{
    ByteForm f{};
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

constexpr VisibleForms VISIBLE_FORMS = [] {
    VisibleForms forms{};
    for (unsigned c = 0; c < 256; c++)
        forms.form[c] = visible_form(c);
    return forms;
}();

// Whole words of input are tested at once for a byte that needs a decision
// under v: below 0x20, 0x7F, or above 127.
using Word = unsigned long;
constexpr Word ONES = ~Word{0} / 0xFF;
constexpr Word HIGH_BITS = ONES * 0x80;
constexpr Word LOW_BITS = ONES * 0x7F;

[[nodiscard]] static constexpr bool needs_decision(Word w)
{
    // Per byte, without carries between bytes: the top bit of the low seven
    // bits plus 0x60 is clear below 0x20, and that of the low seven bits
    // plus 1 is set for 0x7F and 0xFF.
    const Word low = w & LOW_BITS;
    return ((w | ~(low + ONES * 0x60) | (low + ONES)) & HIGH_BITS) != 0;
}

// A word of 'A's with its byte at position i (counted from the least
// significant) replaced by c.
static constexpr Word with_byte(unsigned c, unsigned i)
{
    return (ONES * 'A' & ~(Word{0xFF} << 8 * i)) | Word{c} << 8 * i;
}

// Every byte value at every position of a word among plain text: the test
// must flag exactly the bytes below 0x20, 0x7F and those above 127.
static constexpr bool decides_exactly()
{
    for (unsigned c = 0; c < 256; c++) {
        for (unsigned i = 0; i < sizeof(Word); i++) {
            if (needs_decision(with_byte(c, i)) != (c < 0x20 || c >= 0x7F))
                return false;
        }
    }
    return true;
}

static_assert(decides_exactly());

static_assert(VISIBLE_FORMS.form[0x00].len == 2 && VISIBLE_FORMS.form[0x00].text[1] == '@');
static_assert(VISIBLE_FORMS.form[0x8A].len == 4 && VISIBLE_FORMS.form[0x8A].text[3] == 'J');
static_assert(VISIBLE_FORMS.form[0xA0].len == 3 && VISIBLE_FORMS.form[0xA0].text[2] == ' ');
static_assert(VISIBLE_FORMS.form[0xFF].len == 4 && VISIBLE_FORMS.form[0xFF].text[3] == '?');

constexpr size_t CT_IN_SIZE = 128 * 1024;
constexpr size_t CT_OUT_SIZE = 128 * 1024;
// Room past the output block's end for the last step taken before the
// block is handed on: a byte's form, or a number field and a line end.
constexpr size_t CT_OUT_SLACK = 64;

static unsigned char in_block[CT_IN_SIZE];
static unsigned char out_block[CT_OUT_SIZE + CT_OUT_SLACK];

// How each byte is written inside a line under the options given.
static ByteForm byte_forms[256];
// Set when a read of standard input has failed: a later "-" that fails
// again is not reported twice.
static bool stdin_failed;
static bool to_terminal;

void ct_set_up_cooked()
{
    to_terminal = isatty(fileno(stdout)) != 0;
    const CtFlags &f = ct_flags;
    for (unsigned c = 0; c < 256; c++) {
        ByteForm &b = byte_forms[c];
        if (c == '\t' && f.caret_tabs) {
            b = ByteForm{{'^', 'I'}, 2, ByteKind::Form};
        } else if (c == '\t' || c == '\n' || !f.show_controls) {
            b = ByteForm{{static_cast<char>(c)}, 1, c == '\n' ? ByteKind::LineEnd : ByteKind::Form};
        } else {
            b = VISIBLE_FORMS.form[c];
            // Under v the byte 0x8A counts as the line end it shows (M-^J).
            if (c == 0x8A)
                b.kind = ByteKind::FormEndsLine;
        }
    }
}

static void count_line(LineNumber &n)
{
    unsigned i = LineNumber::TAB - 1;
    while (i >= n.first_digit && n.text[i] == '9') {
        if (i == 0) { // 23 nines: no room for another digit, so the count stays
            memset(n.text, '9', LineNumber::TAB);
            return;
        }
        n.text[i--] = '0';
    }
    if (i < n.first_digit) {
        n.text[i] = '1';
        n.first_digit = i;
    } else {
        n.text[i]++;
    }
}

[[nodiscard]] static unsigned char *put_number(LineNumber &n, unsigned char *o)
{
    count_line(n);
    const unsigned from = n.first_digit < LineNumber::WIDE ? n.first_digit : LineNumber::WIDE;
    memcpy(o, n.text + from, LineNumber::SIZE - from);
    return o + (LineNumber::SIZE - from);
}

[[nodiscard]] static unsigned char *put_line_end(const CtFlags &f, unsigned char *o)
{
    if (f.mark_ends)
        *o++ = '$';
    *o++ = '\n';
    return o;
}

// A "\n" where a line begins. Under s the first empty line of a run is
// kept bare and the rest are dropped; otherwise it is numbered under n
// alone, gets a blank number field under b with e, and is bare otherwise.
[[nodiscard]] static unsigned char *put_empty_line(const CtFlags &f, Input &in, unsigned char *o)
{
    if (f.squeeze_empty) {
        if (in.state == State::LineStart)
            *o++ = '\n';
        in.state = State::Squeezing;
        return o;
    }
    if (f.number_lines && !f.number_nonempty) {
        o = put_number(in.number, o);
    } else if (f.number_nonempty && f.mark_ends) {
        memcpy(o, "      \t", 7);
        o += 7;
    }
    return put_line_end(f, o);
}

// Copies the text of a line without visible forms: everything up to the
// next line end is written as it is. Stops at the line end, at the end of
// the input, or when the output block is full.
[[nodiscard]] static const unsigned char *copy_plain(const CtFlags &f, Input &in, const unsigned char *p,
                                                     const unsigned char *end, unsigned char *&o,
                                                     const unsigned char *o_end)
{
    const size_t room = static_cast<size_t>(o_end - o);
    const size_t avail = static_cast<size_t>(end - p);
    const size_t span = avail < room ? avail : room;
    const void *nl = memchr(p, '\n', span);
    const size_t run = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - p) : span;
    memcpy(o, p, run);
    o += run;
    p += run;
    if (nl) {
        o = put_line_end(f, o);
        in.state = State::LineStart;
        p++;
    }
    return p;
}

// Where the compiler may use 16-byte vectors (SSE2, or NEON on arm64),
// runs of text are tested 16 bytes at a time: none of them needs a
// decision when each, less 0x20, is at most 0x5E, the same test as
// needs_decision.
#if defined(__SSE2__)
[[nodiscard]] static bool plain16(const unsigned char *p)
{
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_set1_epi8(0x20));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x5E)), v)) == 0xFFFF;
}
#elif defined(__aarch64__)
[[nodiscard]] static bool plain16(const unsigned char *p)
{
    const uint8x16_t v = vsubq_u8(vld1q_u8(p), vdupq_n_u8(0x20));
    return vmaxvq_u8(vcgtq_u8(v, vdupq_n_u8(0x5E))) == 0;
}
#endif

// Copies the text of a line byte by byte through byte_forms, taking whole
// words that need no decision in one step. Stops at the end of the line,
// at the end of the input, or when the output block is full.
[[nodiscard]] static const unsigned char *copy_forms(const CtFlags &f, Input &in, const unsigned char *p,
                                                     const unsigned char *end, unsigned char *&o,
                                                     const unsigned char *o_end)
{
    // A byte's form takes at most four bytes; the slack holds the last one.
    const size_t most = static_cast<size_t>(o_end - o) / 4 + 1;
    const unsigned char *stop = static_cast<size_t>(end - p) < most ? end : p + most;
    unsigned char *out = o;
    while (p < stop) {
        const unsigned char *word_end = p + 1;
#if defined(__SSE2__) || defined(__aarch64__)
        if (stop - p >= 16 && plain16(p)) {
            memcpy(out, p, 16);
            out += 16;
            p += 16;
            continue;
        }
#endif
        if (stop - p >= static_cast<ptrdiff_t>(sizeof(Word))) {
            Word w;
            memcpy(&w, p, sizeof w);
            if (!needs_decision(w)) {
                memcpy(out, p, sizeof w);
                out += sizeof w;
                p += sizeof w;
                continue;
            }
            word_end = p + sizeof w;
        }
        for (; p < word_end; p++) {
            const ByteForm &b = byte_forms[*p];
            if (b.kind == ByteKind::LineEnd) {
                o = put_line_end(f, out);
                in.state = State::LineStart;
                return p + 1;
            }
            memcpy(out, b.text, sizeof b.text);
            out += b.len;
            if (b.kind == ByteKind::FormEndsLine) {
                o = out;
                in.state = State::LineStart;
                return p + 1;
            }
        }
    }
    o = out;
    return p;
}

// Cooks input from p up to end into the output block, from o on. Returns
// where it stopped: at end, or earlier when the block is full.
[[nodiscard]] static const unsigned char *cook(const CtFlags &f, Input &in, const unsigned char *p,
                                               const unsigned char *end, unsigned char *&o)
{
    const unsigned char *const o_end = out_block + CT_OUT_SIZE;
    while (p < end && o < o_end) {
        if (in.state != State::InLine) {
            if (*p == '\n') {
                o = put_empty_line(f, in, o);
                p++;
                continue;
            }
            if (f.number_lines)
                o = put_number(in.number, o);
            in.state = State::InLine;
            continue; // the block may be full now
        }
        p = f.show_controls ? copy_forms(f, in, p, end, o, o_end) : copy_plain(f, in, p, end, o, o_end);
    }
    return p;
}

// Hands the output block to standard output's stream. A terminal gets
// all of it before the next read, as a stream flushes its terminal output
// before it waits for input; a pipe or a file gets the stream's blocks.
[[nodiscard]] static bool hand_on(unsigned char *&o)
{
    const size_t n = static_cast<size_t>(o - out_block);
    o = out_block;
    if (fwrite(out_block, 1, n, stdout) != n)
        return false;
    return !to_terminal || fflush(stdout) == 0;
}

void ct_cooked_fd(int in_fd, bool from_stdin)
{
    // A local copy: the compiler need not reload the flags after every
    // byte stored into the output block.
    const CtFlags f = ct_flags;

    // Numbering restarts with every input, and its first byte always
    // begins a line.
    Input in;
    in.state = State::LineStart;
    memset(in.number.text, ' ', sizeof in.number.text);
    in.number.text[LineNumber::TAB] = '\t';
    in.number.first_digit = LineNumber::TAB;

    unsigned char *o = out_block;
    for (;;) {
        // Whatever the input has now, without waiting for a full block.
        const ssize_t n = read(in_fd, in_block, sizeof in_block);
        if (n <= 0) {
            if (n < 0 && !(from_stdin && stdin_failed)) {
                fprintf(stderr, "%s: invalid length\n", current_name);
                ct_status = true;
            }
            if (n < 0 && from_stdin)
                stdin_failed = true;
            return;
        }
        const unsigned char *p = in_block;
        const unsigned char *const end = in_block + n;
        while (p < end) {
            p = cook(f, in, p, end, o);
            if (!hand_on(o)) {
                // The message names the input, although the output failed.
                perror(current_name);
                ct_status = true;
                return;
            }
        }
    }
}

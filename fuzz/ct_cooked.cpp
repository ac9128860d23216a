// ct's cooked copy against a model of it written one character at a time:
// any option set, one to three inputs of any bytes (repeated, at times, so
// that the output outgrows the copy's blocks), each delivered in any split
// into reads (every piece its own message on a sequenced-packet socket, so
// each read returns exactly that piece). The output must be the model's,
// byte for byte.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "ct/ct.h"
#include "in_process.h"

namespace {

// The letters as ct_main takes them: e and t imply v, b implies n.
CtFlags flags_of(const std::string &letters)
{
    CtFlags f{};
    for (char c : letters) {
        switch (c) {
        case 'b': f.number_nonempty = f.number_lines = 1; break;
        case 'e': f.mark_ends = f.show_controls = 1; break;
        case 'n': f.number_lines = 1; break;
        case 's': f.squeeze_empty = 1; break;
        case 't': f.caret_tabs = f.show_controls = 1; break;
        case 'v': f.show_controls = 1; break;
        }
    }
    return f;
}

std::string number(int n)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%6d\t", n);
    return buf;
}

// The cooked copy of one input, a character at a time.
void model_one(const CtFlags &f, const std::string &input, std::string &out)
{
    int line = 0;
    unsigned char prev = '\n';
    bool squeezing = false;
    for (unsigned char c : input) {
        if (prev == '\n' && c == '\n') {
            if (f.squeeze_empty) {
                if (!squeezing)
                    out += '\n';
                squeezing = true;
                continue;
            }
            if (f.number_lines && !f.number_nonempty)
                out += number(++line);
            else if (f.number_nonempty && f.mark_ends)
                out += "      \t";
            out += f.mark_ends ? "$\n" : "\n";
            continue;
        }
        squeezing = false;
        if (prev == '\n' && f.number_lines)
            out += number(++line);
        if (c == '\n') {
            out += f.mark_ends ? "$\n" : "\n";
            prev = '\n';
        } else if (c == '\t') {
            out += f.caret_tabs ? "^I" : "\t";
            prev = c;
        } else if (!f.show_controls) {
            out += static_cast<char>(c);
            prev = c;
        } else {
            if (c > 127) {
                out += "M-";
                c &= 0x7F;
            }
            if (c < 0x20 || c == 0x7F) {
                out += '^';
                out += c == 0x7F ? '?' : static_cast<char>(c | 0x40);
            } else {
                out += static_cast<char>(c);
            }
            prev = c;
        }
    }
}

struct Case {
    CtFlags flags;
    std::vector<std::vector<std::string>> inputs; // each input as its reads
};

Case the_case;

int cook_inputs(int, char **)
{
    ct_flags = the_case.flags;
    ct_set_up_cooked();
    for (const std::vector<std::string> &reads : the_case.inputs) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
            abort();
        // Everything is queued before the copy reads, so that no read waits
        // (a signal of the fuzzer's own would end a waiting read with EINTR).
        const int room = 8 << 20;
        if (setsockopt(sv[1], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0)
            setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        for (const std::string &piece : reads) {
            if (send(sv[1], piece.data(), piece.size(), MSG_DONTWAIT) != static_cast<ssize_t>(piece.size())) {
                perror("queueing the input (too large for the socket?)");
                abort();
            }
        }
        close(sv[1]); // the end of the input: a read of 0
        current_name = "input";
        ct_cooked_fd(sv[0], false);
        close(sv[0]);
    }
    return ct_status ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t bits = in.ConsumeIntegral<uint8_t>();
    std::string letters;
    for (int i = 0; i < 6; i++)
        if (bits & (1 << i))
            letters += "bentsv"[i];
    const int inputs = 1 + (bits >> 6) % 3;
    const uint8_t times = in.ConsumeIntegral<uint8_t>();
    const int repeat = times >= 192 ? times - 190 : 1;

    Case c{flags_of(letters), {}};
    std::string expected;
    for (int k = 0; k < inputs; k++) {
        // Each input: a count of reads, their lengths, then the bytes.
        const int reads = in.ConsumeIntegralInRange<int>(1, 48);
        std::vector<size_t> lengths;
        for (int r = 0; r < reads; r++)
            lengths.push_back(in.ConsumeIntegralInRange<size_t>(1, 300));
        const size_t size_of_input = k + 1 < inputs ? 0 : in.remaining_bytes();
        std::string whole;
        for (size_t n : lengths)
            whole += in.ConsumeBytesAsString(n);
        whole += in.ConsumeBytesAsString(size_of_input);
        const std::string once = whole;
        for (int i = 1; i < repeat; i++)
            whole += once;
        // The pieces, then what is left in pieces no larger than a read takes.
        std::vector<std::string> pieces;
        size_t at = 0;
        for (size_t n : lengths) {
            if (at >= whole.size())
                break;
            pieces.push_back(whole.substr(at, n));
            at += n;
        }
        for (; at < whole.size(); at += 65536)
            pieces.push_back(whole.substr(at, 65536));
        model_one(c.flags, whole, expected);
        c.inputs.push_back(std::move(pieces));
    }

    the_case = c;
    const RunResult r = run_entry(cook_inputs, {"ct", letters.empty() ? "(none)" : "-" + letters});
    if (r.status != 0 || !r.err.empty())
        fail("the cooked copy failed", {"ct", "-" + letters}, &r);
    if (r.out != expected) {
        size_t at = 0;
        while (at < r.out.size() && at < expected.size() && r.out[at] == expected[at])
            at++;
        char what[160];
        snprintf(what, sizeof what, "the cooked copy differs from the model at byte %zu (%zu bytes, the model %zu)",
                 at, r.out.size(), expected.size());
        fail(what, {"ct", "-" + letters}, &r);
    }
    return 0;
}

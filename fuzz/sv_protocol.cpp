// sv's session against any byte stream from its caller: frames built from
// the input (runs, input, ends of input, kills, with ids that repeat or
// are 0) mixed with frames whose length or kind is wrong and with raw
// bytes, the stream perhaps cut off inside a frame. The session runs
// in-process with the stream as its standard input; its requests run a
// small set of harmless stand-in commands (echo, cat, err, big, die,
// sleep), so that what each request must answer is known. Checked:
// - everything the session writes parses as frames, the first the hello;
// - every frame malformed in itself (a header out of bounds, an empty or
//   unterminated argument vector, a payload on C or K) gets its P frame,
//   with its id or with 0, and the session ends with 2 exactly when an
//   error with id 0 was due;
// - every run that was not refused ends with exactly one X or Z;
// - a request that nothing disturbed answers exactly what its command
//   writes, and its status;
// - the heap the session holds stays within its buffers' bound, and it
//   leaves no descriptor open (nor, as for every target, any memory).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include "commands.h"
#include "in_process.h"
#include "sv/frames.h"

namespace {

// The stand-in commands. Each ends its process itself with _exit, so that
// no exit handler of the fuzzer runs in a request's process.
[[noreturn]] void finish(int status)
{
    _exit(status);
}

void put(int fd, const std::string &s)
{
    size_t at = 0;
    while (at < s.size()) {
        const ssize_t n = write(fd, s.data() + at, s.size() - at);
        if (n <= 0)
            finish(120);
        at += static_cast<size_t>(n);
    }
}

std::string joined(int argc, char **argv)
{
    std::string s;
    for (int i = 1; i < argc; i++)
        s += std::string(i > 1 ? " " : "") + argv[i];
    return s + "\n";
}

int stand_in(int argc, char **argv)
{
    const std::string word = argc > 0 ? argv[0] : "";
    const unsigned n = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 0;
    if (word == "echo") {
        put(1, joined(argc, argv));
        finish(0);
    }
    if (word == "err") {
        put(2, joined(argc, argv));
        finish(n & 0xFF);
    }
    if (word == "cat") {
        char buf[4096];
        ssize_t got;
        while ((got = read(0, buf, sizeof buf)) > 0)
            put(1, std::string(buf, static_cast<size_t>(got)));
        finish(got < 0 ? 1 : 0);
    }
    if (word == "big") {
        put(1, std::string(static_cast<size_t>(n % 1500) * 1024, 'b'));
        finish(0);
    }
    if (word == "die") {
        const int sig = n % 2 ? SIGTERM : SIGKILL;
        signal(sig, SIG_DFL);
        raise(sig);
        finish(121);
    }
    if (word == "sleep") {
        usleep(static_cast<useconds_t>(n % 200) * 1000);
        finish(0);
    }
    put(2, "no such word\n");
    finish(127);
}

struct Answer {
    std::string out, err;
    bool ended = false;
    char end_kind = 0;
    uint32_t end_value = 0;
};

// What a request of the stand-ins answers, given its input.
Answer expected_answer(const std::vector<std::string> &argv, const std::string &input)
{
    Answer a;
    a.ended = true;
    a.end_kind = 'X';
    const std::string word = argv.empty() ? "" : argv[0];
    const unsigned n = argv.size() > 1 ? static_cast<unsigned>(atoi(argv[1].c_str())) : 0;
    std::string line;
    for (size_t i = 1; i < argv.size(); i++)
        line += (i > 1 ? " " : "") + argv[i];
    line += "\n";
    if (word == "echo") {
        a.out = line;
    } else if (word == "err") {
        a.err = line;
        a.end_value = static_cast<uint32_t>(n & 0xFF);
    } else if (word == "cat") {
        a.out = input;
    } else if (word == "big") {
        a.out = std::string(static_cast<size_t>(n % 1500) * 1024, 'b');
    } else if (word == "die") {
        a.end_kind = 'Z';
        a.end_value = n % 2 ? SIGTERM : SIGKILL;
    } else if (word == "sleep") {
    } else {
        a.err = "no such word\n";
        a.end_value = 127;
    }
    return a;
}

void be32(std::string &s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>(v >> shift);
}

uint32_t load(const std::string &s, size_t at)
{
    return load_be32(reinterpret_cast<const unsigned char *>(s.data()) + at);
}

void frame(std::string &s, uint32_t id, char kind, const std::string &payload)
{
    be32(s, static_cast<uint32_t>(payload.size()));
    be32(s, id);
    s += kind;
    s += payload;
}

struct Sent {
    uint32_t id;
    char kind;
    std::string payload;
};

// What the caller's stream holds, read as the protocol defines it: the
// frames that are well formed, the refusals each malformed one is due
// (id and message), and the error with id 0 that ends it, if any.
struct Reading {
    std::vector<Sent> frames;
    std::vector<std::pair<uint32_t, std::string>> refusals;
    std::string fatal;
};

Reading read_stream(const std::string &s)
{
    Reading r;
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < SV_HEADER_SIZE) {
            r.fatal = "input ends inside a frame";
            return r;
        }
        const uint32_t length = load(s, at), id = load(s, at + 4);
        const char kind = s[at + 8];
        if (length > 1048576) {
            r.fatal = "frame longer than 1048576 bytes";
            return r;
        }
        if (!strchr("RSICK", kind) || kind == '\0') {
            char m[64];
            snprintf(m, sizeof m, "unknown frame kind 0x%02x", static_cast<unsigned char>(kind));
            r.fatal = m;
            return r;
        }
        if (id == 0) {
            r.fatal = "frame for id 0";
            return r;
        }
        if (s.size() - at - SV_HEADER_SIZE < length) {
            r.fatal = "input ends inside a frame";
            return r;
        }
        const std::string payload = s.substr(at + SV_HEADER_SIZE, length);
        at += SV_HEADER_SIZE + length;
        if ((kind == 'R' || kind == 'S') && payload.empty())
            r.refusals.push_back({id, "empty argument vector"});
        else if ((kind == 'R' || kind == 'S') && payload.back() != '\0')
            r.refusals.push_back({id, "argument vector does not end in NUL"});
        else if ((kind == 'C' || kind == 'K') && !payload.empty())
            r.refusals.push_back({id, "unexpected payload"});
        else
            r.frames.push_back({id, kind, payload});
    }
    return r;
}

std::vector<std::string> split_argv(const std::string &payload)
{
    std::vector<std::string> v;
    size_t from = 0;
    for (size_t nul; (nul = payload.find('\0', from)) != std::string::npos; from = nul + 1)
        v.push_back(payload.substr(from, nul - from));
    return v;
}

// The heap the session holds, from the sanitizer's hooks, counted on the
// session's own thread only (the fuzzer has threads of its own). What it
// leaks the leak checker reports.
bool tracking;
pthread_t tracked;
long long held, peak;

void on_malloc(const volatile void *, size_t size)
{
    if (tracking && pthread_equal(pthread_self(), tracked)) {
        held += static_cast<long long>(size);
        peak = held > peak ? held : peak;
    }
}

void on_free(const volatile void *p)
{
    if (tracking && pthread_equal(pthread_self(), tracked))
        held -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void *>(p)));
}

// Its two buffers, the session record, and the input and argument vectors
// it may hold, with room for the C library's own.
constexpr long long SV_HEAP_BOUND = (SV_HEADER_SIZE + SV_MAX_PAYLOAD + (64 << 10)) + (1 << 20) + (1 << 20) +
                                    (1 << 20) + (1 << 20) + (256 << 10);

std::string word_from(FuzzedDataProvider &in)
{
    static const char *const words[] = {"echo", "cat", "err", "big", "die", "sleep"};
    const uint8_t w = in.ConsumeIntegral<uint8_t>();
    return w < 240 ? words[w % 6] : in.ConsumeRandomLengthString(8);
}

int in_fd = -1, out_fd = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    in_fd = memfd_create("sv-in", MFD_CLOEXEC);
    out_fd = memfd_create("sv-out", MFD_CLOEXEC);
    if (in_fd < 0 || out_fd < 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::string stream;
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    while (in.remaining_bytes() > 0 && stream.size() < (2u << 20)) {
        const uint8_t shape = in.ConsumeIntegral<uint8_t>();
        const uint8_t id_byte = in.ConsumeIntegral<uint8_t>();
        const uint32_t id = id_byte < 248 ? 1 + id_byte % 5 : id_byte == 248 ? 0 : 0x7FFFFFF0u + id_byte;
        switch (shape % 10) {
        case 0:
        case 1:
        case 2: { // R or S
            std::string argv = word_from(in) + '\0';
            for (int a = in.ConsumeIntegralInRange<int>(0, 3); a > 0; a--)
                argv += in.ConsumeRandomLengthString(12) + '\0';
            if (shape & 0x80)
                argv.pop_back(); // no final NUL, or empty
            frame(stream, id, shape % 10 == 2 ? 'R' : 'S', argv);
            break;
        }
        case 3:
        case 4: { // I, now and then large
            std::string bytes = in.ConsumeRandomLengthString(64);
            if (shape & 0x80 && !bytes.empty())
                while (bytes.size() < 200000)
                    bytes += bytes;
            frame(stream, id, 'I', bytes);
            break;
        }
        case 5:
            frame(stream, id, 'C', shape & 0x80 ? "x" : "");
            break;
        case 6:
            frame(stream, id, 'K', shape & 0x80 ? "x" : "");
            break;
        case 7: { // any kind byte
            frame(stream, id, static_cast<char>(in.ConsumeIntegral<uint8_t>()), in.ConsumeRandomLengthString(8));
            break;
        }
        case 8: { // a length over the bound, or any length
            const uint32_t length = shape & 0x80 ? in.ConsumeIntegral<uint32_t>() : 1048577;
            be32(stream, length);
            be32(stream, id);
            stream += 'R';
            break;
        }
        default:
            stream += in.ConsumeRandomLengthString(16);
            break;
        }
    }
    if (how & 1 && !stream.empty())
        stream.pop_back(); // cut inside the last frame

    const Reading expect = read_stream(stream);

    // The stream as standard input, a memory file as standard output.
    if (ftruncate(in_fd, 0) != 0 || pwrite(in_fd, stream.data(), stream.size(), 0) != static_cast<ssize_t>(stream.size()) ||
        ftruncate(out_fd, 0) != 0)
        abort();
    lseek(in_fd, 0, SEEK_SET);
    lseek(out_fd, 0, SEEK_SET);
    const int saved_in = dup(0), saved_out = dup(1);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    const std::vector<int> before = open_descriptors();
    char word[] = "sv";
    char *argv[] = {word, nullptr};
    held = peak = 0;
    tracked = pthread_self();
    tracking = true;
    const int status = sv_main(1, argv, stand_in, "Quorvel v1.7.1(Bin)");
    tracking = false;
    const std::vector<int> after = open_descriptors();
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);

    std::string out;
    {
        char buf[65536];
        ssize_t n;
        lseek(out_fd, 0, SEEK_SET);
        while ((n = read(out_fd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
    }
    auto broken = [&](const std::string &what) {
        fprintf(stderr, "\n*** property broken: %s\n*** session status %d, %zu bytes in, %zu bytes out\n",
                what.c_str(), status, stream.size(), out.size());
        for (const std::string *bytes : {&stream, &out}) {
            fprintf(stderr, "*** %s:", bytes == &stream ? "in" : "out");
            for (size_t i = 0; i < bytes->size() && i < 1024; i++)
                fprintf(stderr, "%s%02x", i % 32 ? " " : "\n    ", static_cast<unsigned char>((*bytes)[i]));
            fputc('\n', stderr);
        }
        abort();
    };
    if (after != before)
        broken("the session left descriptors open");
    if (peak > SV_HEAP_BOUND)
        broken("the session held " + std::to_string(peak) + " bytes of heap");

    // Its frames, in order.
    std::map<uint32_t, Answer> answers; // for ids that nothing disturbed
    std::map<uint32_t, int> ends, runs_refused;
    std::vector<std::pair<uint32_t, std::string>> refusals;
    std::string fatal;
    size_t at = 0;
    bool first = true;
    while (at < out.size()) {
        if (out.size() - at < SV_HEADER_SIZE)
            broken("output ends inside a frame header");
        const uint32_t length = load(out, at), id = load(out, at + 4);
        const char kind = out[at + 8];
        if (out.size() - at - SV_HEADER_SIZE < length)
            broken("output ends inside a frame");
        const std::string payload = out.substr(at + SV_HEADER_SIZE, length);
        at += SV_HEADER_SIZE + length;
        if (first) {
            if (kind != 'H' || id != 0 || payload != std::string("Quorvel v1.7.1(Bin)") + '\0' + "1")
                broken("the first frame is not the hello");
            first = false;
            continue;
        }
        if (!fatal.empty() && kind == 'P')
            broken("a P frame after the session's end");
        switch (kind) {
        case 'O':
        case 'E':
            if (length < 1 || length > (kind == 'O' ? 1048576u : 262144u) || id == 0)
                broken("an O or E frame out of bounds");
            (kind == 'O' ? answers[id].out : answers[id].err) += payload;
            break;
        case 'X':
        case 'Z': {
            if (length != 4 || id == 0)
                broken("an end frame out of bounds");
            const uint32_t v = load(payload, 0);
            if ((kind == 'X' && v > 255) || (kind == 'Z' && (v < 1 || v > 64)))
                broken("an end frame's value");
            ends[id]++;
            answers[id].ended = true;
            answers[id].end_kind = kind;
            answers[id].end_value = v;
            break;
        }
        case 'P': {
            if (payload.size() >= SV_MESSAGE_MAX || payload.find('\n') != std::string::npos)
                broken("a P frame's message");
            if (id == 0) {
                fatal = payload;
                break;
            }
            static const std::set<std::string> known = {"empty argument vector",
                                                        "argument vector does not end in NUL",
                                                        "id already in use",
                                                        "no such request",
                                                        "input already ended",
                                                        "unexpected payload"};
            if (!known.count(payload) && payload.rfind("cannot start: ", 0) != 0)
                broken("a P frame with a message the protocol does not have: " + payload);
            if (payload != "id already in use" && payload != "no such request" && payload != "input already ended" &&
                payload.rfind("cannot start: ", 0) != 0)
                refusals.push_back({id, payload});
            // Refusals of well-formed runs; those of malformed ones are
            // counted among the refusals due.
            if (payload == "id already in use" || payload.rfind("cannot start: ", 0) == 0)
                runs_refused[id]++;
            break;
        }
        default:
            broken(std::string("a frame of kind ") + kind);
        }
    }
    if (first)
        broken("no hello");
    if (fatal != expect.fatal)
        broken("the error that ends the session is \"" + fatal + "\", not \"" + expect.fatal + "\"");
    if (status != (expect.fatal.empty() ? 0 : 2))
        broken("the session's status");
    if (refusals != expect.refusals)
        broken("the refusals of malformed frames are not those due");

    // Every run that was not refused ends exactly once.
    std::map<uint32_t, int> runs, disturbed;
    std::map<uint32_t, std::string> run_payload;
    for (const Sent &f : expect.frames) {
        if (f.kind == 'R' || f.kind == 'S') {
            runs[f.id]++;
            run_payload[f.id] = f.payload;
        }
        if (f.kind == 'K')
            disturbed[f.id]++;
    }
    for (const auto &[id, n] : runs)
        if (ends[id] != n - runs_refused[id])
            broken("request " + std::to_string(id) + ": " + std::to_string(ends[id]) + " end frames for " +
                   std::to_string(n - runs_refused[id]) + " runs accepted");
    for (const auto &[id, n] : ends)
        if (!runs.count(id))
            broken("an end frame for a request never run");

    // A request run once, never killed, with no refusal of its own and no
    // early end of the session, answers what its command writes.
    if (!expect.fatal.empty())
        return 0;
    std::map<uint32_t, int> refused_any;
    for (const auto &r : refusals)
        refused_any[r.first]++;
    for (const auto &[id, n] : runs) {
        if (n != 1 || disturbed[id] || refused_any[id] || runs_refused[id])
            continue;
        const std::string &p = run_payload[id];
        const bool with_input = [&] {
            for (const Sent &f : expect.frames)
                if (f.id == id && (f.kind == 'R' || f.kind == 'S'))
                    return f.kind == 'S';
            return false;
        }();
        // Input sent before the run, or to an R, is refused; only what an
        // S took is its input, so a cat with any input frame is judged only
        // when every I came after its S.
        std::string taken;
        bool seen_run = false, clean = true;
        for (const Sent &f : expect.frames) {
            if (f.id != id)
                continue;
            if (f.kind == 'R' || f.kind == 'S')
                seen_run = true;
            else if (f.kind == 'I' || f.kind == 'C')
                clean &= seen_run && with_input;
            if (f.kind == 'I' && seen_run)
                taken += f.payload;
            if (f.kind == 'C')
                break;
        }
        if (!clean)
            continue;
        const Answer want = expected_answer(split_argv(p), with_input ? taken : "");
        const Answer &got = answers[id];
        if (got.out != want.out || got.err != want.err || got.end_kind != want.end_kind ||
            got.end_value != want.end_value)
            broken("request " + std::to_string(id) + " answered other than its command: status " +
                   std::string(1, got.end_kind) + std::to_string(got.end_value) + ", " +
                   std::to_string(got.out.size()) + " bytes out, " + std::to_string(got.err.size()) +
                   " bytes err; due " + std::string(1, want.end_kind) + std::to_string(want.end_value) + ", " +
                   std::to_string(want.out.size()) + " and " + std::to_string(want.err.size()));
    }
    return 0;
}

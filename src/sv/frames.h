// The frames of sv's protocol: their layout, the one parser of what the
// caller sends, and the header the session puts before what it sends.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Length, id (both 4 bytes, big-endian), kind.
constexpr size_t SV_HEADER_SIZE = 9;
constexpr uint32_t SV_MAX_PAYLOAD = 1u << 20;

// Kinds the caller sends.
constexpr unsigned char SV_RUN = 'R';
constexpr unsigned char SV_RUN_WITH_INPUT = 'S';
constexpr unsigned char SV_INPUT = 'I';
constexpr unsigned char SV_CLOSE_INPUT = 'C';
constexpr unsigned char SV_KILL = 'K';
// Kinds the session sends.
constexpr unsigned char SV_HELLO = 'H';
constexpr unsigned char SV_STDOUT = 'O';
constexpr unsigned char SV_STDERR = 'E';
constexpr unsigned char SV_EXITED = 'X';
constexpr unsigned char SV_SIGNALLED = 'Z';
constexpr unsigned char SV_PROTOCOL_ERROR = 'P';

// The longest message a P frame carries.
constexpr size_t SV_MESSAGE_MAX = 96;

enum class FrameResult {
    Partial, // more bytes are needed before the frame can be judged
    Frame,   // a well-formed frame
    Refused, // a frame to answer with P and its id, then skip
    Fatal,   // input that ends the session: P with id 0
};

// What next_caller_frame found at the front of a buffer.
struct CallerFrame {
    uint32_t id;
    unsigned char kind;
    uint32_t length;
    const unsigned char *payload; // length bytes, inside the buffer
    size_t size;                  // header and payload: where the next frame begins
    char message[SV_MESSAGE_MAX]; // for Refused and Fatal: the P frame's payload
};

inline uint32_t load_be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void store_be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void put_frame_header(unsigned char *p, uint32_t length, uint32_t id, unsigned char kind)
{
    store_be32(p, length);
    store_be32(p + 4, id);
    p[8] = kind;
}

// Judges the frame at the front of buf, of which len bytes have arrived.
// Reads nothing past buf + len and keeps no state, so the same bytes give
// the same answer however they were split on the way. A header is judged
// as soon as it is whole; a frame is Frame or Refused only once its whole
// payload is there, and then f->size says how far it reaches. On Fatal
// nothing after the header is to be read. Whether an id is in use is the
// session's to say: that is not checked here.
[[nodiscard]] FrameResult next_caller_frame(const unsigned char *buf, size_t len, CallerFrame *f);

// The number of elements of the argument vector in an R or S payload
// that next_caller_frame took: the NUL bytes in it.
[[nodiscard]] size_t count_arguments(const unsigned char *payload, uint32_t length);

// Points argv[0] to argv[count - 1] at the elements of args, a copy of an
// argument vector of count elements, and sets argv[count] to null.
void split_arguments(char *args, uint32_t length, char **argv, size_t count);

// The parser of the frames that sv's caller sends.
#include <stdio.h>
#include <string.h>

#include "sv/frames.h"

// Called only once f->size is set, so the session can answer and then step over the whole frame.
static FrameResult refuse(CallerFrame *f, const char *message)
{
    snprintf(f->message, sizeof f->message, "%s", message);
    return FrameResult::Refused;
}

// Called before payload and size are filled in, so they stay null and 0: there is no next frame to
// step to.
static FrameResult end_session(CallerFrame *f, const char *message)
{
    snprintf(f->message, sizeof f->message, "%s", message);
    return FrameResult::Fatal;
}

FrameResult next_caller_frame(const unsigned char *buf, size_t len, CallerFrame *f)
{
    f->message[0] = '\0';
    f->payload = nullptr;
    f->size = 0;
    // With fewer than nine bytes, id, kind and length stay unset and must not be read.
    if (len < SV_HEADER_SIZE)
        return FrameResult::Partial;
    f->length = load_be32(buf);
    f->id = load_be32(buf + 4);
    f->kind = buf[8];

    // Every field of the header is checked before any payload is used.
    if (f->length > SV_MAX_PAYLOAD)
        return end_session(f, "frame longer than 1048576 bytes");
    switch (f->kind) {
    case SV_RUN:
    case SV_RUN_WITH_INPUT:
    case SV_INPUT:
    case SV_CLOSE_INPUT:
    case SV_KILL:
        break;
    default:
        snprintf(f->message, sizeof f->message, "unknown frame kind 0x%02x", f->kind);
        return FrameResult::Fatal;
    }
    if (f->id == 0)
        return end_session(f, "frame for id 0");

    // The subtraction cannot wrap, as len is at least 9 here. A length of 5 with len 13 leaves 4
    // bytes, so still Partial.
    if (len - SV_HEADER_SIZE < f->length)
        return FrameResult::Partial;
    f->payload = buf + SV_HEADER_SIZE;
    f->size = SV_HEADER_SIZE + f->length;

    switch (f->kind) {
    case SV_RUN:
    case SV_RUN_WITH_INPUT:
        if (f->length == 0)
            return refuse(f, "empty argument vector");
        // This last NUL keeps strlen in split_arguments inside the copy.
        if (f->payload[f->length - 1] != '\0')
            return refuse(f, "argument vector does not end in NUL");
        break;
    case SV_CLOSE_INPUT:
    case SV_KILL:
        if (f->length != 0)
            return refuse(f, "unexpected payload");
        break;
    default:
        break;
    }
    return FrameResult::Frame;
}

size_t count_arguments(const unsigned char *payload, uint32_t length)
{
    size_t count = 0;
    // "ls\0-a\0" has length 6 and counts 2: p stops at offsets 2 and 5, then equals end, where
    // memchr over zero bytes returns null.
    for (const unsigned char *p = payload, *end = payload + length;
         (p = static_cast<const unsigned char *>(memchr(p, '\0', end - p))) != nullptr; p++)
        count++;
    return count;
}

void split_arguments(char *args, uint32_t length, char **argv, size_t count)
{
    char *p = args;
    for (size_t i = 0; i < count && p < args + length; i++) {
        argv[i] = p;
        p += strlen(p) + 1;
    }
    // The array therefore needs count + 1 slots.
    argv[count] = nullptr;
}

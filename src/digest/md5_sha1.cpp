// MD5 and SHA-1 of the same bytes, stitched together where the processor allows.
#include "digest/md5_sha1.h"

#include "digest/md5_steps.h"
#include "digest/sha1_transform.h"

constexpr uint32_t BLOCK = 64;

// Feeds whole blocks to both, one block of each in turn, so that the
// processor can overlap the two as far as it finds independent work.
static void update_in_turn(md5_context *md5, sha1_context *sha1, const unsigned char *data,
                           uint32_t length)
{
    for (; length >= BLOCK; data += BLOCK, length -= BLOCK) {
        md5_update(md5, data, BLOCK);
        sha1_update(sha1, data, BLOCK);
    }
    md5_update(md5, data, length);
    sha1_update(sha1, data, length);
}

#if defined(__x86_64__) || defined(__i386__)

#include "digest/sha1_x86.h"

enum : int { STITCH_UNCHOSEN = 0, STITCH_NO = 1, STITCH_YES = 2 };
static int stitch_choice;

// One SHA-1 group after every third MD5 step: the twenty groups spread over
// the first 58 steps.
template <int i>
SHA1_X86_TARGET static inline void sha1_group_after(Sha1X86 &s, const unsigned char *block)
{
    if constexpr (i % 3 == 0 && i / 3 < 20)
        sha1_x86_group<i / 3>(s, block);
}

#define SHA1_GROUP_AFTER(i) sha1_group_after<i>(sha1_regs, block)

__attribute__((target("sha,ssse3,sse4.1")))
static void stitched_blocks(uint32_t md5_state[4], uint32_t sha1_state[5],
                            const unsigned char *block, uint32_t blocks)
{
    Sha1X86 sha1_regs;
    sha1_x86_load(sha1_regs, sha1_state);
    for (; blocks > 0; blocks--, block += BLOCK)
        MD5_COMPRESS(md5_state, block, SHA1_GROUP_AFTER);
    sha1_x86_store(sha1_regs, sha1_state);
}

void md5_sha1_update(md5_context *md5, sha1_context *sha1, const unsigned char *data, uint32_t length)
{
    if (stitch_choice == STITCH_UNCHOSEN)
        stitch_choice = sha1_hw_supported() ? STITCH_YES : STITCH_NO;
    const uint32_t fill = (md5->bit_count[0] >> 3) & 63;
    if (stitch_choice != STITCH_YES || static_cast<int32_t>(fill) != sha1->buffered) {
        update_in_turn(md5, sha1, data, length);
        return;
    }

    // Up to the next block boundary through the engines, which then hold
    // no partial block; whole blocks stitched; the rest through the engines.
    uint32_t head = (BLOCK - fill) % BLOCK;
    if (head > length)
        head = length;
    md5_update(md5, data, head);
    sha1_update(sha1, data, head);
    data += head;
    length -= head;

    const uint32_t blocks = length / BLOCK;
    if (blocks > 0) {
        stitched_blocks(md5->state, sha1->state, data, blocks);
        // The counts as md5_update and sha1_update keep them: MD5 adds the
        // bits to its 64-bit count, SHA-1 counts the blocks.
        const uint32_t bytes = blocks * BLOCK;
        const uint32_t old_low = md5->bit_count[0];
        md5->bit_count[0] += bytes << 3;
        if (md5->bit_count[0] < old_low)
            md5->bit_count[1]++;
        md5->bit_count[1] += bytes >> 29;
        sha1->block_count += blocks;
        data += bytes;
        length -= bytes;
    }
    md5_update(md5, data, length);
    sha1_update(sha1, data, length);
}

#else

void md5_sha1_update(md5_context *md5, sha1_context *sha1, const unsigned char *data, uint32_t length)
{
    update_in_turn(md5, sha1, data, length);
}

#endif

// mv: rename sources to a destination, or into a destination directory.
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "commands.h"

constexpr int MV_OK = 0;
constexpr int MV_FAILED = -1;
// Destination, one added "/", the source's last component and the
// terminator always fit, because the whole source is measured.
constexpr size_t MV_TARGET_SIZE = 8194;
constexpr char MV_TOO_LONG[] = "path too long\n";

struct Component {
    const char *text;
    size_t len;
};

// The text after the last "/" of a source. Trailing slashes are not part
// of it: "dir/" goes in as "dir" and does not replace an empty
// destination directory itself.
static Component last_component(const char *source)
{
    size_t end = strlen(source);
    while (end > 0 && source[end - 1] == '/')
        end--;
    size_t start = end;
    while (start > 0 && source[start - 1] != '/')
        start--;
    return {source + start, end - start};
}

[[nodiscard]] static bool fits(size_t dest_len, const char *source)
{
    return dest_len + strlen(source) + 2 <= MV_TARGET_SIZE;
}

// Builds the target of one source in target: the destination itself, or
// inside a directory destination the source's last component.
static void build_target(char *target, const char *dest, const char *source, bool dest_is_dir)
{
    strcpy(target, dest);
    if (!dest_is_dir)
        return;
    const size_t len = strlen(target);
    if (len == 0 || target[len - 1] != '/')
        strcat(target, "/");
    const Component c = last_component(source);
    strncat(target, c.text, c.len);
}

static bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

static unsigned char fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Orders last components by their letters with ASCII case folded, then by
// their bytes, so that names that may meet in a directory lie side by side
// and the same name spelt the same way lies together within them.
static int compare_names(Component a, Component b, bool folded)
{
    const size_t n = a.len < b.len ? a.len : b.len;
    for (size_t k = 0; k < n; k++) {
        unsigned char x = static_cast<unsigned char>(a.text[k]);
        unsigned char y = static_cast<unsigned char>(b.text[k]);
        if (folded) {
            x = fold(x);
            y = fold(y);
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.len == b.len ? 0 : (a.len < b.len ? -1 : 1);
}

// The order of the pre-pass: folded name, then bytes, then argument order.
static bool sorts_before(char *const *sources, uint32_t i, uint32_t j)
{
    const Component a = last_component(sources[i]);
    const Component b = last_component(sources[j]);
    int c = compare_names(a, b, true);
    if (c == 0)
        c = compare_names(a, b, false);
    return c != 0 ? c < 0 : i < j;
}

// Heapsort: in place, in O(n log n), with nothing allocated.
static void sort_sources(char *const *sources, uint32_t *order, uint32_t n)
{
    auto sift_down = [&](uint32_t root, uint32_t end) {
        for (;;) {
            uint32_t child = 2 * root + 1;
            if (child >= end)
                return;
            if (child + 1 < end && sorts_before(sources, order[child], order[child + 1]))
                child++;
            if (!sorts_before(sources, order[root], order[child]))
                return;
            const uint32_t t = order[root];
            order[root] = order[child];
            order[child] = t;
            root = child;
        }
    };
    for (uint32_t start = n / 2; start-- > 0;)
        sift_down(start, n);
    for (uint32_t end = n; end-- > 1;) {
        const uint32_t t = order[0];
        order[0] = order[end];
        order[end] = t;
        sift_down(0, end);
    }
}

static void set_bit(unsigned char *bits, size_t i)
{
    bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
}

static bool bit(const unsigned char *bits, size_t i)
{
    return (bits[i / 8] >> (i % 8)) & 1;
}

// Looks at the sources' last components before anything moves. Returns
// the first source, in argument order, whose last component repeats an
// earlier one byte for byte (the two would meet whatever the file system),
// or null. Marks in spelt_apart the sources whose component matches an
// earlier one only with case folded: those meet only where the file
// system ignores case. order holds room for one index per source.
static const char *find_repeated(char *const *sources, uint32_t n, uint32_t *order,
                                 unsigned char *spelt_apart)
{
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (last_component(sources[i]).len > 0) // such a rename fails on its own
            order[m++] = i;
    }
    sort_sources(sources, order, m);

    uint32_t repeated = n;
    for (uint32_t g = 0; g < m;) {
        // One group of names equal with case folded.
        const Component name = last_component(sources[order[g]]);
        uint32_t end = g + 1;
        uint32_t first = order[g];
        while (end < m && compare_names(name, last_component(sources[order[end]]), true) == 0) {
            if (order[end] < first)
                first = order[end];
            end++;
        }
        for (uint32_t k = g; k < end; k++) {
            const bool same_as_previous =
                k > g && compare_names(last_component(sources[order[k - 1]]),
                                       last_component(sources[order[k]]), false) == 0;
            if (same_as_previous) {
                if (order[k] < repeated)
                    repeated = order[k];
            } else if (order[k] != first) {
                set_bit(spelt_apart, order[k]);
            }
        }
        g = end;
    }
    return repeated < n ? sources[repeated] : nullptr;
}

// Whether the directory holds fewer than two entries whose names equal
// name with case folded: then two spellings of it name one entry.
static bool spellings_meet(const char *dir, Component name)
{
    DIR *dp = opendir(dir);
    if (!dp)
        return true; // unknown: refusing loses nothing
    int seen = 0;
    while (const dirent *de = readdir(dp)) {
        const Component entry = {de->d_name, strlen(de->d_name)};
        if (compare_names(entry, name, true) == 0 && ++seen == 2)
            break;
    }
    closedir(dp);
    return seen < 2;
}

int mv_main(int argc, char **argv)
{
    if (argc < 3)
        return MV_FAILED;
    const char *dest = argv[argc - 1];
    const int sources = argc - 2;

    // Taken once: stat follows links, so a link to a directory is a directory.
    struct stat st;
    bool dest_is_dir = false;
    if (stat(dest, &st) == 0) {
        dest_is_dir = S_ISDIR(st.st_mode);
    } else if (errno != ENOENT) {
        fprintf(stderr, "failed on %s - %s\n", dest, strerror(errno));
        return MV_FAILED;
    }

    if (sources > 1 && !dest_is_dir) {
        // Several sources onto one path would each replace the one before.
        fprintf(stderr, "failed on %s - %s\n", dest, strerror(ENOTDIR));
        return MV_FAILED;
    }

    // The pre-pass's state, one index and two bits per source, on the
    // stack. It always fits: the arguments lie on the same stack, take at
    // least six bytes each and at most a quarter of its limit.
    const size_t n = static_cast<size_t>(sources);
    unsigned char *existed = nullptr;
    unsigned char *spelt_apart = nullptr;
    if (sources > 1) {
        auto *order = static_cast<uint32_t *>(__builtin_alloca(n * sizeof(uint32_t)));
        existed = static_cast<unsigned char *>(__builtin_alloca((n + 7) / 8));
        spelt_apart = static_cast<unsigned char *>(__builtin_alloca((n + 7) / 8));
        memset(existed, 0, (n + 7) / 8);
        memset(spelt_apart, 0, (n + 7) / 8);
        // Two sources with one name would meet inside the directory.
        if (const char *repeated = find_repeated(argv + 1, static_cast<uint32_t>(n), order, spelt_apart)) {
            fprintf(stderr, "failed on '%s' - %s\n", repeated, strerror(EEXIST));
            return MV_FAILED;
        }
    }

    char target[MV_TARGET_SIZE];
    const size_t dest_len = strlen(dest);
    // Which targets were there before anything moved. A target that was
    // not there then but is now was put there by an earlier source under
    // another spelling of its name, on a file system that ignores case (in
    // whatever way it folds case); replacing it would lose that source.
    if (sources > 1) {
        for (size_t i = 0; i < n; i++) {
            const char *source = argv[i + 1];
            if (!fits(dest_len, source))
                continue; // refused when its turn comes
            build_target(target, dest, source, dest_is_dir);
            if (exists(target))
                set_bit(existed, i);
        }
    }

    for (size_t i = 0; i < n; i++) {
        const char *source = argv[i + 1];
        if (!fits(dest_len, source)) {
            fwrite(MV_TOO_LONG, 1, sizeof MV_TOO_LONG - 1, stderr);
            return MV_FAILED;
        }
        build_target(target, dest, source, dest_is_dir);
        // A target that was there at the start may still be the entry an
        // earlier source moved to, under another spelling: where the
        // directory holds one entry for both spellings, they are one.
        if (sources > 1 && exists(target) &&
            (!bit(existed, i) || (bit(spelt_apart, i) && spellings_meet(dest, last_component(source))))) {
            fprintf(stderr, "failed on '%s' - %s\n", source, strerror(EEXIST));
            return MV_FAILED;
        }
        if (rename(source, target) != 0) {
            fprintf(stderr, "failed on '%s' - %s\n", source, strerror(errno));
            return MV_FAILED;
        }
    }
    return MV_OK;
}

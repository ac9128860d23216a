// ls -E against a decoder: a small tree whose names, link texts, owner and
// group are bytes from the input (the user and group databases are
// replaced by the input's names), listed in-process with -lRaE, -RasE or
// -RaE, or its link alone with -lE. Decoding
// the output as a caller does (split on line ends, then on backslashes,
// then undo each %XX) must give back exactly every name, the operand's
// path and each subdirectory's, every link text, owner and group, with
// the fields each kind of record has (a bare "/" after a link's text only
// when it leads to a directory), no record more or less, and no escape of
// a byte that is written as it is.
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "commands.h"
#include "in_process.h"

namespace {

struct Names {
    bool have_owner, have_group;
    std::string owner, group;
};
Names db;

} // namespace

// The databases as ls sees them: every id has the input's name, or none.
extern "C" struct passwd *getpwuid(uid_t uid)
{
    static struct passwd pw;
    if (!db.have_owner)
        return nullptr;
    pw = {};
    pw.pw_name = db.owner.data();
    pw.pw_uid = uid;
    return &pw;
}

extern "C" struct group *getgrgid(gid_t gid)
{
    static struct group gr;
    if (!db.have_group)
        return nullptr;
    gr = {};
    gr.gr_name = db.group.data();
    gr.gr_gid = gid;
    return &gr;
}

namespace {

std::string base;

bool needs_escape(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == '%' || c == '\\';
}

struct Listing {
    const std::vector<std::string> *args;
    const RunResult *run;
    [[noreturn]] void broken(const char *what) const { fail(what, *args, run); }

    // In a link's text a "/" that ends it is escaped too, so that a bare
    // "/" after the text only ever means that the link leads to a directory.
    std::string decode(std::string_view field, bool link_text = false) const
    {
        std::string out;
        for (size_t i = 0; i < field.size(); i++) {
            const unsigned char c = static_cast<unsigned char>(field[i]);
            if (c != '%') {
                if (needs_escape(c))
                    broken("a byte that must be escaped is written as it is");
                out += static_cast<char>(c);
                continue;
            }
            auto hex = [&](size_t at) -> int {
                if (at >= field.size())
                    broken("an escape cut short");
                const char *digits = "0123456789ABCDEF";
                const char *d = strchr(digits, field[at]);
                if (!d || !*d)
                    broken("an escape that is not two upper-case hexadecimal digits");
                return static_cast<int>(d - digits);
            };
            const unsigned char byte = static_cast<unsigned char>(hex(i + 1) * 16 + hex(i + 2));
            const bool final_slash = link_text && byte == '/' && i + 3 == field.size();
            if (!needs_escape(byte) && !final_slash)
                broken("an escape of a byte that is written as it is");
            out += static_cast<char>(byte);
            i += 2;
        }
        return out;
    }
};

std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(from));
            return parts;
        }
        parts.push_back(s.substr(from, at - from));
        from = at + 1;
    }
}

// A name for a directory entry from the input: no "/" or NUL, 1 to 255
// bytes, never "." or "..", and unlike the names already taken.
std::string entry_name(FuzzedDataProvider &in, const std::vector<std::string> &taken)
{
    std::string n = in.ConsumeRandomLengthString(255);
    for (char &c : n)
        if (c == '/' || c == '\0')
            c = '_';
    if (n.empty() || n == "." || n == "..")
        n += "n";
    while (std::find(taken.begin(), taken.end(), n) != taken.end())
        n = n.size() < 255 ? n + "+" : n.substr(1);
    return n;
}

std::string link_text(FuzzedDataProvider &in)
{
    std::string t = in.ConsumeRandomLengthString(4095);
    for (char &c : t)
        if (c == '\0')
            c = '0';
    return t.empty() ? "t" : t;
}

struct Node {
    std::string name;
    char type;        // '-', 'd' or 'l'
    std::string text; // a link's text
    size_t size;      // a file's size
};

struct Dir {
    std::string path;
    std::vector<Node> entries;
};

bool is_time(std::string_view t)
{
    if (t == "?\?\?\?-?\?-?\? ?\?:?\?")
        return true;
    const char *shape = "dddd-dd-dd dd:dd";
    if (t.size() != strlen(shape))
        return false;
    for (size_t i = 0; i < t.size(); i++)
        if (shape[i] == 'd' ? t[i] < '0' || t[i] > '9' : t[i] != shape[i])
            return false;
    return true;
}

void check_record(const Listing &l, std::string_view line, const Node &e, const std::string &dir, bool numeric)
{
    const std::vector<std::string_view> f = split(line, '\\');
    const std::string owner = !numeric && db.have_owner ? db.owner : std::to_string(getuid());
    const std::string group = !numeric && db.have_group ? db.group : std::to_string(getgid());
    if (f.size() < 5 || f[0].size() != 10 || f[0][0] != e.type)
        l.broken("a record's mode");
    if (l.decode(f[1]) != owner || l.decode(f[2]) != group)
        l.broken("a record's owner or group");
    size_t at = 3;
    if (e.type == '-') {
        if (f.size() != 6 || f[3] != std::to_string(e.size))
            l.broken("a file's record");
        at = 4;
    }
    if (!is_time(f[at]))
        l.broken("a record's time");
    if (e.type == 'd' && f.size() != 5)
        l.broken("a directory's record");
    if (e.type != 'l')
        return;
    // A link: its text, then a bare "/" when it leads to a directory, or
    // the final file's size as a field of its own when it leads to one.
    struct stat st;
    const std::string path = dir + "/" + e.name;
    const bool resolves = stat(path.c_str(), &st) == 0;
    const bool to_dir = resolves && S_ISDIR(st.st_mode);
    const bool to_file = resolves && S_ISREG(st.st_mode);
    if (f.size() != (to_file ? 7u : 6u))
        l.broken("a link's record has the wrong number of fields");
    // As a caller reads it: a bare "/" at the end says "a directory".
    std::string_view text = f[5];
    const bool says_dir = !text.empty() && text.back() == '/';
    if (says_dir != to_dir)
        l.broken(to_dir ? "a link to a directory without its \"/\"" : "a bare \"/\" after a link that leads to no directory");
    if (says_dir)
        text.remove_suffix(1);
    if (l.decode(text, true) != e.text)
        l.broken("a link's text does not decode to the text stored");
    if (to_file && f[6] != std::to_string(st.st_size))
        l.broken("a link's size of its final file");
}

void make(const std::string &path, const Node &e)
{
    if (e.type == 'd') {
        if (mkdir(path.c_str(), 0755) != 0)
            abort();
    } else if (e.type == 'l') {
        if (symlink(e.text.c_str(), path.c_str()) != 0)
            abort();
    } else {
        FILE *f = fopen(path.c_str(), "w");
        if (!f)
            abort();
        for (size_t i = 0; i < e.size; i++)
            fputc('x', f);
        fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[4096];
    const char *tmp = getenv("TMPDIR");
    snprintf(tmpl, sizeof tmpl, "%s/quorvel-fuzz-ls_encode-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(tmpl))
        abort();
    base = tmpl;
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t bits = in.ConsumeIntegral<uint8_t>();
    const bool numeric = bits & 1, sizes = bits & 2;
    db.have_owner = bits & 4;
    db.have_group = bits & 8;
    db.owner = in.ConsumeRandomLengthString(64);
    db.group = in.ConsumeRandomLengthString(64);
    for (std::string *s : {&db.owner, &db.group})
        s->erase(std::remove(s->begin(), s->end(), '\0'), s->end());

    Dir top{base + "/" + entry_name(in, {}), {}};
    std::vector<std::string> taken;
    const std::string file = entry_name(in, taken);
    taken.push_back(file);
    const std::string sub = entry_name(in, taken);
    taken.push_back(sub);
    const std::string link = entry_name(in, taken);
    top.entries = {{file, '-', "", in.ConsumeIntegralInRange<size_t>(0, 99)},
                   {sub, 'd', "", 0},
                   {link, 'l', link_text(in), 0}};
    Dir below{top.path + "/" + sub, {}};
    const std::string inner = entry_name(in, {});
    below.entries = {{inner, '-', "", 0}};
    if (bits & 16)
        below.entries.push_back({entry_name(in, {inner}), 'l', link_text(in), 0});

    std::error_code ec;
    std::filesystem::remove_all(top.path, ec);
    mkdir(top.path.c_str(), 0755);
    for (const Dir *d : {&top, &below})
        for (const Node &e : d->entries)
            make(d->path + "/" + e.name, e);

    // Entry records, size lines, bare names, or the link alone as one record.
    const int mode = bits >> 5 & 3;
    const char *const mode_options[] = {"-lRaE", "-RasE", "-RaE", "-lE"};
    const std::vector<std::string> args = {
        "ls", mode_options[mode] + std::string(mode == 0 && sizes ? "s" : "") + (numeric ? "i" : ""),
        mode == 3 ? top.path + "/" + link : top.path};
    const RunResult r = run_entry(ls_main, args);
    const Listing l{&args, &r};
    if (r.status != 0 || !r.err.empty())
        l.broken("the listing failed");
    if (r.out.empty() || r.out.back() != '\n')
        l.broken("the output does not end with a line end");

    std::vector<std::string_view> lines = split(std::string_view(r.out).substr(0, r.out.size() - 1), '\n');
    if (mode == 3) {
        if (lines.size() != 1)
            l.broken("more than one line for one entry");
        check_record(l, lines[0], top.entries[2], top.path, numeric);
        return 0;
    }
    size_t i = 0;
    for (const Dir *d : {&top, &below}) {
        if (i + 1 >= lines.size() || !lines[i].empty() || lines[i + 1].empty() || lines[i + 1].back() != ':')
            l.broken("a directory's header");
        if (l.decode(lines[i + 1].substr(0, lines[i + 1].size() - 1)) != d->path)
            l.broken("a header's path does not decode to the directory's path");
        i += 2;
        if (mode == 1 || (mode == 0 && sizes)) {
            if (i >= lines.size() || lines[i].substr(0, 6) != "total ")
                l.broken("a total line");
            i++;
        }
        // The entries in the order the directory gives them: each record
        // is matched by its decoded name.
        std::vector<bool> seen(d->entries.size());
        for (size_t k = 0; k < d->entries.size(); k++, i++) {
            if (i >= lines.size() || lines[i].empty())
                l.broken("a line missing");
            std::string name;
            if (mode == 0) {
                const std::vector<std::string_view> f = split(lines[i], '\\');
                const size_t name_at = f.size() >= 5 && f[0].substr(0, 1) == "-" ? 5 : 4;
                if (f.size() <= name_at)
                    l.broken("a record with too few fields");
                name = l.decode(f[name_at]);
            } else if (mode == 1) {
                const size_t space = lines[i].find(' ');
                if (space == 0 || space == std::string_view::npos ||
                    lines[i].substr(0, space).find_first_not_of("0123456789") != std::string_view::npos)
                    l.broken("a size line without its size");
                name = l.decode(lines[i].substr(space + 1));
            } else {
                name = l.decode(lines[i]);
            }
            size_t which = 0;
            while (which < d->entries.size() && (d->entries[which].name != name || seen[which]))
                which++;
            if (which == d->entries.size())
                l.broken("a record of a name that is not in the directory");
            seen[which] = true;
            if (mode == 0)
                check_record(l, lines[i], d->entries[which], d->path, numeric);
        }
    }
    if (i != lines.size())
        l.broken("lines after the last record");
    return 0;
}

// ls -E: names, paths, link texts, owners and groups written with %XX for
// "%", "\", control bytes and 0x7F, so that every line is one record,
// header or name, whatever the file names hold.
#include "harness.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using e2e::run;

bool is_encoded_byte(unsigned char c)
{
    return c == '%' || c == '\\' || c < 0x20 || c == 0x7F;
}

int upper_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes one field, strictly: each byte the encoding covers must come as
// "%" and two upper-case digits, and no other byte may, so a decoded
// field equal to the expected bytes means the encoding was exact.
std::string decode(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c != '%') {
            EXPECT_FALSE(is_encoded_byte(c))
                << "byte " << int(c) << " left raw in " << e2e::quote(field);
            out += field[i];
            continue;
        }
        const int hi = i + 1 < field.size() ? upper_hex_value(field[i + 1]) : -1;
        const int lo = i + 2 < field.size() ? upper_hex_value(field[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            ADD_FAILURE() << "bad escape at " << i << " in " << e2e::quote(field);
            return out;
        }
        const int value = hi * 16 + lo;
        EXPECT_TRUE(is_encoded_byte(static_cast<unsigned char>(value)))
            << "byte " << value << " needlessly encoded in " << e2e::quote(field);
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> v;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        v.push_back(s.substr(start, at - start));
        if (at == std::string::npos)
            return v;
        start = at + 1;
    }
}

// One listed directory: its header's decoded path ("" when there is no
// header) and its lines as written.
using Section = std::pair<std::string, std::vector<std::string>>;

// Splits -E output into sections. An empty line comes only before a
// header, so each one must be followed by a "PATH:" line.
std::vector<Section> parse_sections(const std::string &out)
{
    std::vector<Section> sections;
    if (out.empty())
        return sections;
    EXPECT_EQ(out.back(), '\n') << "last line unended";
    std::vector<std::string> lines = split(out, '\n');
    lines.pop_back(); // after the last line end
    for (size_t i = 0; i < lines.size(); i++) {
        if (!lines[i].empty()) {
            if (sections.empty())
                sections.emplace_back();
            sections.back().second.push_back(lines[i]);
            continue;
        }
        if (i + 1 == lines.size() || lines[i + 1].empty() || lines[i + 1].back() != ':') {
            ADD_FAILURE() << "empty line " << i << " is not followed by a header";
            continue;
        }
        const std::string &h = lines[++i];
        sections.emplace_back(decode(h.substr(0, h.size() - 1)), std::vector<std::string>{});
    }
    return sections;
}

std::string child(const std::string &dir, const std::string &name)
{
    return dir + "/" + name;
}

// The names ls lists in dir, in stream order.
std::vector<std::string> listed_names(const std::string &dir)
{
    std::vector<std::string> names;
    for (const std::string &n : e2e::stream_names(dir)) {
        if (n[0] != '.')
            names.push_back(n);
    }
    return names;
}

// What a recursive listing of dir must hold, in the walk's order: each
// directory's path and names, then its subdirectories (never links).
void expected_walk(const std::string &dir, std::vector<Section> *out)
{
    out->emplace_back(dir, listed_names(dir));
    const std::vector<std::string> names = out->back().second;
    for (const std::string &n : names) {
        if (S_ISDIR(e2e::lstat_of(child(dir, n)).st_mode))
            expected_walk(child(dir, n), out);
    }
}

long long half_blocks(const std::string &path)
{
    return static_cast<long long>(e2e::lstat_of(path).st_blocks) / 2;
}

// Checks one entry record of path, listed under the name field name: the
// field count for its type and the decoded owner, group, name, link text
// and final size.
void check_record(const std::string &line, const std::string &path, const std::string &name)
{
    SCOPED_TRACE("record of " + e2e::quote(path));
    const struct stat st = e2e::lstat_of(path);
    const std::vector<std::string> f = split(line, '\\');
    ASSERT_GE(f.size(), 5u) << e2e::quote(line);
    EXPECT_EQ(decode(f[1]), e2e::user_or_id(st.st_uid));
    EXPECT_EQ(decode(f[2]), e2e::group_or_id(st.st_gid));
    if (S_ISREG(st.st_mode)) {
        ASSERT_EQ(f.size(), 6u) << e2e::quote(line);
        EXPECT_EQ(f[3], std::to_string(st.st_size));
        EXPECT_EQ(decode(f[5]), name);
        return;
    }
    EXPECT_EQ(decode(f[4]), name);
    if (!S_ISLNK(st.st_mode)) {
        EXPECT_EQ(f.size(), 5u) << e2e::quote(line);
        return;
    }
    const std::string text = e2e::link_text(path);
    struct stat target;
    const bool resolves = stat(path.c_str(), &target) == 0;
    if (resolves && S_ISREG(target.st_mode)) {
        ASSERT_EQ(f.size(), 7u) << e2e::quote(line);
        EXPECT_EQ(decode(f[5]), text);
        EXPECT_EQ(f[6], std::to_string(target.st_size));
    } else {
        ASSERT_EQ(f.size(), 6u) << e2e::quote(line);
        // The "/" for a directory comes after the encoded text, bare.
        EXPECT_EQ(decode(f[5]), resolves && S_ISDIR(target.st_mode) ? text + "/" : text);
    }
}

// Checks one line for the entry at path, listed as name: a record ('l'),
// a size line ('s') or a bare name.
void check_line(const std::string &line, const std::string &path, const std::string &name,
                char form)
{
    if (form == 'l') {
        check_record(line, path, name);
        return;
    }
    if (form == 's') {
        const size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << e2e::quote(line);
        EXPECT_EQ(line.substr(0, space), std::to_string(half_blocks(path)));
        EXPECT_EQ(decode(line.substr(space + 1)), name);
        return;
    }
    EXPECT_EQ(decode(line), name);
}

// The one line of out, without its line end.
std::string only_line(const std::string &out)
{
    EXPECT_TRUE(!out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1)
        << e2e::quote(out);
    return out.empty() ? out : out.substr(0, out.size() - 1);
}

// Checks a listing's sections against the directories they must show:
// a "total" line first under -s, then one line per entry, in order.
void check_sections(const std::vector<Section> &got, const std::vector<Section> &want,
                    char form, bool totals)
{
    ASSERT_EQ(got.size(), want.size()) << "sections";
    for (size_t i = 0; i < want.size(); i++) {
        const auto &[dir, names] = want[i];
        SCOPED_TRACE("section " + e2e::quote(dir));
        std::vector<std::string> lines = got[i].second;
        if (totals) {
            long long total = 0;
            for (const std::string &n : names)
                total += half_blocks(child(dir, n));
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "total " + std::to_string(total));
            lines.erase(lines.begin());
        }
        ASSERT_EQ(lines.size(), names.size());
        for (size_t j = 0; j < names.size(); j++) {
            SCOPED_TRACE("entry " + e2e::quote(names[j]));
            check_line(lines[j], child(dir, names[j]), names[j], form);
        }
    }
}

// A tree whose names hold every byte a name can, and names made to forge
// a record and headers in a listing written as it is.
struct HostileTree {
    e2e::TempDir tmp;
    std::string d = tmp / "d";
    std::string sub = d + "/sub\\%\n\x01\xc3\xbc\x7f";

    HostileTree()
    {
        e2e::make_dir(d);
        std::string all;
        for (int b = 0x01; b <= 0xFF; b++) {
            const char c = static_cast<char>(b);
            if (c != '/')
                all += c;
            if (c != '/' && c != '.')
                e2e::make_file(child(d, std::string(1, c)));
            if (c != '/')
                e2e::make_file(child(d, std::string("n") + c + "n"));
        }
        for (const char *name : {"%25", "%41", "100%", "\\\\", "\n\n", "\xc3\xbcn\xc3\xaf \xe2\x9c\x93\t%",
                                 "x\n-rw-r--r--\\root\\root\\0\\2026-01-01 00:00\\system.img"})
            e2e::make_file(child(d, name));
        e2e::make_file(child(d, "a\\b%c\nd\te"), "hello");

        // A header forged from one name, and from a path.
        e2e::make_dir(child(d, "a\n\ndata:"));
        e2e::make_dir(child(d, "a\n"));
        e2e::make_dir(child(d, "a\n/data:"));

        e2e::make_dir(sub);
        e2e::make_file(child(sub, "in\\side\n"));
        e2e::make_dir(child(sub, "\t\n"));
        e2e::make_file(child(sub, "\t\n/%"));

        // Links of each kind, their texts holding the same bytes.
        e2e::make_symlink(all, child(d, "dangling\n"));
        e2e::make_symlink("sub\\%\n\x01\xc3\xbc\x7f", child(d, "to dir\\"));
        e2e::make_symlink("a\\b%c\nd\te", child(d, "to file%"));
    }
};

TEST(LsEncoded, DecodingGivesBackEveryNameAndLinkText)
{
    HostileTree t;
    std::vector<Section> one_level = {{"", listed_names(t.d)}};
    std::vector<Section> walk;
    expected_walk(t.d, &walk);
    ASSERT_EQ(walk.size(), 6u); // d, the two forging directories, a\n/data:, sub, sub/\t\n

    struct Case {
        const char *flags;
        char form; // 'l' records, 's' size lines, else bare names
        bool recursive;
    } cases[] = {
        {"-E", 'n', false},   {"-lE", 'l', false},  {"-sE", 's', false},
        {"-RE", 'n', true},   {"-lRE", 'l', true},  {"-sRE", 's', true},
        {"-lsRE", 'l', true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        const e2e::Result r = run({"ls", c.flags, t.d});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::vector<Section> want = c.recursive ? walk : one_level;
        if (!c.recursive)
            want[0].first = t.d;
        std::vector<Section> got = parse_sections(r.out);
        if (!c.recursive && !got.empty()) {
            EXPECT_EQ(got[0].first, "") << "a header without -R";
            got[0].first = t.d;
        }
        for (size_t i = 0; i < got.size() && i < want.size(); i++)
            EXPECT_EQ(got[i].first, want[i].first) << "header " << i;
        check_sections(got, want, c.form, std::string(c.flags).find('s') != std::string::npos);
    }
}

TEST(LsEncoded, OperandsAsOneEntry)
{
    HostileTree t;
    for (const std::string &operand : {t.sub, t.d + "/to dir\\", t.d + "/a\\b%c\nd\te"}) {
        SCOPED_TRACE(e2e::quote(operand));
        const std::string last = operand.substr(operand.rfind('/') + 1);
        // A record names the last component; bare names and size lines
        // show the operand as typed.
        for (const auto &[flags, form, name] : {std::tuple{"-ldE", 'l', last},
                                                std::tuple{"-sdE", 's', operand},
                                                std::tuple{"-dE", 'n', operand},
                                                std::tuple{"-lRE", 'l', last}}) {
            if (std::string(flags) == "-lRE" && S_ISDIR(e2e::lstat_of(operand).st_mode))
                continue;
            SCOPED_TRACE(flags);
            const e2e::Result r = run({"ls", flags, operand});
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            check_line(only_line(r.out), operand, name, form);
        }
    }
}

// The exact bytes, small enough to read: upper-case digits, the headers'
// paths, and standard error left as it is.
TEST(LsEncoded, ExactBytes)
{
    e2e::TempDir t;
    e2e::make_dir(t / "top");
    e2e::make_dir(t / "top/s%\n");
    e2e::make_symlink(".", t / "top/s%\n/l\\\x7f");
    const std::string link = "top/s%\n/l\\\x7f";
    const std::string blocks = std::to_string(half_blocks(t / link));
    const e2e::Row rows[] = {
        {.args = {"ls", "-RE", "top"}, .out = "\ntop:\ns%25%0A\n\ntop/s%25%0A:\nl%5C%7F\n",
         .label = "headers and names"},
        {.args = {"ls", "-E", "top"}, .out = "s%25%0A\n", .label = "a bare name"},
        {.args = {"ls", "-sE", link}, .out = blocks + " top/s%25%0A/l%5C%7F\n",
         .label = "an operand as typed"},
        {.args = {"ls", "-E", "top/\x1b[31m%"}, .err = "top/\x1b[31m%: " + e2e::error_text(ENOENT) + "\n",
         .status = 255, .label = "messages are not encoded"},
    };
    for (const e2e::Row &row : rows)
        EXPECT_ROW(row, e2e::in_dir(t));

    const e2e::Result r = run({"ls", "-lE", "top/s%\n"}, e2e::in_dir(t));
    EXPECT_EQ(r.status, 0);
    const std::string tail = "\\l%5C%7F\\./\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << "the link's \"/\" is bare";
}

// A "/" that ends a link's stored text is "%2F" under -E, so that a bare
// "/" after the text always means a link to a directory; without -E the
// text is as stored.
TEST(LsEncoded, LinkTextsThatEndInASlash)
{
    e2e::TempDir t;
    e2e::make_dir(t / "sub");
    const struct {
        const char *text;
        const char *encoded, *plain; // the record's last field and line end
    } cases[] = {
        {"gone/", "gone%2F\n", "gone/\n"},
        {"gone//", "gone/%2F\n", "gone//\n"},
        {"sub/", "sub%2F/\n", "sub//\n"},
        {"/", "%2F/\n", "//\n"},
        {"sub", "sub/\n", "sub/\n"},
        {"%/", "%25%2F\n", "%/\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string link = t / "link";
        e2e::make_symlink(c.text, link);
        for (const bool encode : {true, false}) {
            const e2e::Result r = run({"ls", encode ? "-lE" : "-l", link});
            EXPECT_EQ(r.status, 0);
            const std::string tail = std::string("\\") + (encode ? c.encoded : c.plain);
            ASSERT_GE(r.out.size(), tail.size()) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << (encode ? "-lE" : "-l");
        }
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
}

// Where no text needs encoding, -E changes no byte of any output.
TEST(LsEncoded, PlainNamesListAsWithoutIt)
{
    e2e::TempDir t;
    e2e::make_tree(t.path(), {
                                 {e2e::Kind::File, "f", "12345"},
                                 {e2e::Kind::File, ".hidden", ""},
                                 {e2e::Kind::Dir, "sub", ""},
                                 {e2e::Kind::File, "sub/g", "x"},
                                 {e2e::Kind::Dir, "sub/deeper", ""},
                                 {e2e::Kind::Symlink, "ldir", "sub"},
                                 {e2e::Kind::Symlink, "lfile", "f"},
                                 {e2e::Kind::Symlink, "ldangling", "nowhere"},
                                 {e2e::Kind::Fifo, "fifo", ""},
                             });
    for (const char *flags : {"", "l", "s", "R", "lR", "lsR", "sR", "ld", "i", "liR", "aR", "d"}) {
        for (const std::string &operand : {t.path(), t.path() + "/", t / "ldir", t / "ldir/", t / "f"}) {
            SCOPED_TRACE(std::string("-") + flags + " " + operand);
            const e2e::Result plain =
                *flags ? run({"ls", std::string("-") + flags, operand}) : run({"ls", operand});
            const e2e::Result encoded = run({"ls", std::string("-") + flags + "E", operand});
            EXPECT_EQ(encoded.out, plain.out) << e2e::first_difference(encoded.out, plain.out);
            EXPECT_EQ(encoded.err, plain.err);
            EXPECT_EQ(encoded.status, plain.status);
        }
    }
}

// Owner and group names are encoded too: a user and a group whose names
// hold a backslash, a "%", a tab and other control bytes, from user and
// group databases bound over the system's in a mount namespace of the run.
// A C library that does not read them (Android's, whose names come from its
// table of ids) shows its own name for the ids, or their numbers.
TEST(LsEncoded, OwnerAndGroupNames)
{
    if (!e2e::is_root())
        GTEST_SKIP() << "needs root to own a file by another id and to bind the databases";
    e2e::TempDir t;
    const std::string user = "q\\u%e\tr\x01\x7fz", group = "g\\r%p\x1b";
    e2e::make_file(t / "passwd", e2e::read_file("/etc/passwd") + user + ":x:4242:4243::/:/bin/false\n");
    e2e::make_file(t / "group", e2e::read_file("/etc/group") + group + ":x:4243:\n");
    e2e::make_file(t / "owned");
    ASSERT_EQ(chown((t / "owned").c_str(), 4242, 4243), 0);

    const std::string program = e2e::command_prefix() + e2e::quote(e2e::exe_path());
    const std::string oracle = e2e::command_prefix() + e2e::quote(e2e::oracle_path());
    const std::string mounts = "mount --bind " + e2e::quote(t / "passwd") + " /etc/passwd && " +
                               "mount --bind " + e2e::quote(t / "group") + " /etc/group && ";
    // The names the library gives the ids under those databases.
    const std::vector<std::string> names = split(
        e2e::sh("unshare -m sh -c " +
                e2e::quote(mounts + "{ " + oracle + " user 4242; echo; " + oracle + " group 4243; } || true")),
        '\n');
    ASSERT_EQ(names.size(), 2u);
    const std::string out = e2e::sh("TZ=UTC unshare -m sh -c " +
                                    e2e::quote(mounts + "exec " + program + " ls -lE " + e2e::quote(t / "owned")));
    const std::vector<std::string> f = split(out, '\\');
    ASSERT_EQ(f.size(), 6u) << e2e::quote(out);
    EXPECT_EQ(f[1], names[0] == user ? "q%5Cu%25e%09r%01%7Fz" : names[0].empty() ? "4242" : names[0]);
    EXPECT_EQ(f[2], names[1] == group ? "g%5Cr%25p%1B" : names[1].empty() ? "4243" : names[1]);
    EXPECT_EQ(f[5], "owned\n");
}

} // namespace

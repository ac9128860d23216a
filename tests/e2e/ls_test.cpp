// ls: what is listed, the walk, total lines, and entry records checked
// against GNU find on the same fixtures.
#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <map>

namespace {

using e2e::Kind;
using e2e::run;

// Names as the directory stream yields them, filtered as ls filters them.
std::vector<std::string> stream_order(const std::string &dir, bool all = false)
{
    std::vector<std::string> names;
    for (const std::string &n : e2e::stream_names(dir)) {
        if (all || n[0] != '.')
            names.push_back(n);
    }
    return names;
}

std::string lines(const std::vector<std::string> &names)
{
    std::string s;
    for (const auto &n : names)
        s += n + "\n";
    return s;
}

using e2e::sorted_lines;
using e2e::split_lines;

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> v;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        v.push_back(s.substr(start, at - start));
        if (at == std::string::npos)
            return v;
        start = at + 1;
    }
}

long long half_blocks(const std::string &path)
{
    return static_cast<long long>(e2e::lstat_of(path).st_blocks) / 2;
}

// The entry records of DIR's entries as GNU find describes them, by name,
// with the names of owner and group from the program's C library.
// numeric: owner and group as ids (-i).
std::map<std::string, std::string> oracle_records(const std::string &dir, bool numeric = false)
{
    const std::string fields = e2e::sh(
        "TZ=UTC find " + e2e::quote(dir) + " -mindepth 1 -maxdepth 1 -printf '%f\\t%y\\t%Y\\t%M\\t" +
        "%U\\t%G\\t%s\\t%TY-%Tm-%Td %TH:%TM\\t%l\\n'");
    std::map<std::string, std::string> followed_size;
    for (const auto &line :
         split_lines(e2e::sh("find -L " + e2e::quote(dir) + " -mindepth 1 -maxdepth 1 -printf '%f\\t%s\\n' 2>/dev/null || true"))) {
        const auto f = split(line, '\t');
        followed_size[f[0]] = f[1];
    }
    std::map<std::string, std::string> records;
    for (const auto &line : split_lines(fields)) {
        const auto f = split(line, '\t');
        EXPECT_EQ(f.size(), 9u) << line;
        if (f.size() != 9)
            continue;
        const std::string &name = f[0], &type = f[1], &final_type = f[2];
        const uid_t uid = static_cast<uid_t>(std::stoul(f[4]));
        const gid_t gid = static_cast<gid_t>(std::stoul(f[5]));
        const std::string head = f[3] + "\\" + (numeric ? f[4] : e2e::user_or_id(uid)) + "\\" +
                                 (numeric ? f[5] : e2e::group_or_id(gid)) + "\\";
        const std::string &size = f[6], &time = f[7], &target = f[8];
        if (type == "f")
            records[name] = head + size + "\\" + time + "\\" + name;
        else if (type == "l" && final_type == "f")
            records[name] = head + time + "\\" + name + "\\" + target + "\\" + followed_size[name];
        else if (type == "l" && final_type == "d")
            records[name] = head + time + "\\" + name + "\\" + target + "/";
        else if (type == "l")
            records[name] = head + time + "\\" + name + "\\" + target;
        else
            records[name] = head + time + "\\" + name;
    }
    return records;
}

std::vector<std::string> values(const std::map<std::string, std::string> &m)
{
    std::vector<std::string> v;
    for (const auto &[k, val] : m)
        v.push_back(val);
    std::sort(v.begin(), v.end());
    return v;
}

// A time as a record shows it in UTC, to the minute.
std::string utc_minute(long long t)
{
    const time_t tt = static_cast<time_t>(t);
    tm buf;
    char out[64] = "";
    if (gmtime_r(&tt, &buf))
        strftime(out, sizeof out, "%Y-%m-%d %H:%M", &buf);
    return out;
}

void set_mtime(const std::string &path, time_t t)
{
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}


// Every kind of entry a record describes.
void make_record_fixture(const std::string &d, bool *has_devices)
{
    e2e::make_tree(d, {
        {Kind::File, "empty", ""},
        {Kind::File, "text", "hello", 0640},
        {Kind::File, "suid", "x", 04644},
        {Kind::File, "sgid_exec", "x", 02755},
        {Kind::File, "all_bits", "x", 07777},
        {Kind::Dir, "dir", ""},
        {Kind::Dir, "sticky", "", 01777},
        {Kind::Dir, "sticky_noexec", "", 01770},
        {Kind::Fifo, "fifo", ""},
        {Kind::Socket, "sock", ""},
        {Kind::Symlink, "l_file", "text"},
        {Kind::Symlink, "l_dir", "dir"},
        {Kind::Symlink, "l_dir_slash", "dir/"},
        {Kind::Symlink, "l_dangling", "missing"},
        {Kind::Symlink, "l_chain", "l_file"},
        {Kind::Symlink, "l_chain_dir", "l_dir"},
        {Kind::Symlink, "l_fifo", "fifo"},
        {Kind::Symlink, "l_loop", "l_loop"},
        {Kind::Symlink, "l_big", "big"},
    });
    e2e::make_symlink(d + "/text", d + "/l_abs");
    e2e::make_file(d + "/no_bits", "x", 0);
    // A sparse file past 4 GiB: the size needs 64 bits on every ABI.
    ASSERT_EQ(truncate((e2e::make_file(d + "/big"), (d + "/big").c_str()), 5000000000LL), 0);
    e2e::make_file(d + "/nobody", "x");
    ASSERT_EQ(lchown((d + "/nobody").c_str(), 54321, 54321), 0);
    ASSERT_EQ(lchown((d + "/l_dangling").c_str(), 54321, 0), 0);
    set_mtime(d + "/text", 1000000000);  // 2001-09-09 01:46
    set_mtime(d + "/empty", -1000000000); // 1938-04-24 22:13
    set_mtime(d + "/l_file", 1700000000);
    uid_t long_uid = 0;
    if (!e2e::long_user_name(&long_uid).empty()) {
        e2e::make_file(d + "/long_owner", "x");
        ASSERT_EQ(lchown((d + "/long_owner").c_str(), long_uid, -1), 0);
    }
    *has_devices = mknod((d + "/chr").c_str(), S_IFCHR | 0620, makedev(1, 3)) == 0 &&
                   mknod((d + "/blk").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
}

TEST(LsRecords, EveryKindOfEntryMatchesFind)
{
    if (!e2e::is_root())
        GTEST_SKIP() << "needs root for chown and mknod";
    e2e::TempDir dir;
    bool has_devices = false;
    make_record_fixture(dir.path(), &has_devices);

    for (bool numeric : {false, true}) {
        SCOPED_TRACE(numeric ? "-li" : "-l");
        e2e::Result r = run({"ls", numeric ? "-li" : "-l", dir.path()});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        const auto expected = oracle_records(dir.path(), numeric);
        EXPECT_EQ(sorted_lines(r.out), values(expected));
    }

    // A few records spelled out, so the oracle itself is checked.
    const auto rec = oracle_records(dir.path());
    EXPECT_EQ(rec.at("text"), "-rw-r-----\\root\\root\\5\\2001-09-09 01:46\\text");
    EXPECT_EQ(rec.at("empty"), "-rw-r--r--\\root\\root\\0\\1938-04-24 22:13\\empty");
    EXPECT_EQ(rec.at("l_file"), "lrwxrwxrwx\\root\\root\\2023-11-14 22:13\\l_file\\text\\5");
    EXPECT_EQ(rec.at("l_dir_slash").substr(rec.at("l_dir_slash").size() - 5), "dir//");
    EXPECT_EQ(rec.at("l_big").substr(rec.at("l_big").size() - 15), "\\big\\5000000000");
    EXPECT_EQ(rec.at("l_dangling").substr(0, 22), "lrwxrwxrwx\\54321\\root\\");
    EXPECT_EQ(rec.at("suid").substr(0, 10), "-rwSr--r--");
    EXPECT_EQ(rec.at("all_bits").substr(0, 10), "-rwsrwsrwt");
    EXPECT_EQ(rec.at("no_bits").substr(0, 10), "----------");
    EXPECT_EQ(rec.at("sticky").substr(0, 10), "drwxrwxrwt");
    EXPECT_EQ(rec.at("sticky_noexec").substr(0, 10), "drwxrwx--T");
    EXPECT_EQ(oracle_records(dir.path(), true).at("nobody").substr(0, 23), "-rw-r--r--\\54321\\54321\\");
    if (!has_devices)
        GTEST_SKIP() << "devices could not be made here; every other kind was checked";
}

TEST(LsRecords, OperandIsNamedByItsLastComponent)
{
    if (!e2e::is_root())
        GTEST_SKIP() << "the fixture needs root for chown and mknod";
    e2e::TempDir dir;
    bool has_devices = false;
    make_record_fixture(dir.path(), &has_devices);
    const auto rec = oracle_records(dir.path());
    // The record of a directory: its mode, owner and group (named by the
    // program's C library) and time.
    auto dir_record = [](const std::string &path) {
        const auto f = split(e2e::sh("TZ=UTC find " + e2e::quote(path) + " -maxdepth 0 -printf '%M\\t%U\\t%G\\t%TY-%Tm-%Td %TH:%TM'"), '\t');
        EXPECT_EQ(f.size(), 4u);
        return f.size() != 4 ? std::string()
                             : f[0] + "\\" + e2e::user_or_id(static_cast<uid_t>(std::stoul(f[1]))) + "\\" +
                                   e2e::group_or_id(static_cast<gid_t>(std::stoul(f[2]))) + "\\" + f[3] + "\\\n";
    };
    const e2e::Row rows[] = {
        {.args = {"ls", "-l", dir / "text"}, .out = rec.at("text") + "\n", .label = "a file"},
        {.args = {"ls", "-ls", dir / "l_chain"}, .out = rec.at("l_chain") + "\n", .label = "a link to a link"},
        {.args = {"ls", "-l", dir / "l_dir"}, .out = rec.at("l_dir") + "\n", .label = "a link to a directory"},
        {.args = {"ls", "-l", dir / "fifo"}, .out = rec.at("fifo") + "\n", .label = "a FIFO"},
        {.args = {"ls", "-dl", "/"}, .out = dir_record("/"), .label = "the root directory"},
        {.args = {"ls", "-dl", dir.path() + "/"}, .out = dir_record(dir.path()), .label = "a directory with a slash"},
    };
    for (const e2e::Row &row : rows)
        EXPECT_ROW(row);
}

TEST(LsRecords, LongOwnerNameIsShownWhole)
{
    uid_t uid = 0;
    const std::string name = e2e::long_user_name(&uid);
    if (name.empty() || !e2e::is_root())
        GTEST_SKIP() << "no user name longer than 15 characters here";
    e2e::TempDir dir;
    e2e::make_file(dir / "f", "abc");
    ASSERT_EQ(chown((dir / "f").c_str(), uid, 0), 0);
    set_mtime(dir / "f", 0);
    EXPECT_RUN(run({"ls", "-l", dir.path()}), "-rw-r--r--\\" + name + "\\" + e2e::group_or_id(0) + "\\3\\1970-01-01 00:00\\f\n",
               "", 0);
}

TEST(LsRecords, TimeThatCannotBeConvertedStillGivesEveryField)
{
    // tmpfs keeps times far beyond any year localtime can express.
    char templ[] = "/dev/shm/quorvel-ls-XXXXXX";
    if (!mkdtemp(templ))
        GTEST_SKIP() << "no /dev/shm";
    const std::string d = templ, f = d + "/f";
    e2e::make_file(f, "abc");
    // The last minute of a year; the largest year that fits the year
    // field's int, the next one, which converts but overflows it, the
    // largest that converts, and a time beyond any year.
    auto year_end = [](long long tm_year) {
        tm t{};
        t.tm_year = static_cast<int>(tm_year);
        t.tm_mon = 11;
        t.tm_mday = 31;
        t.tm_hour = 23;
        t.tm_min = 59;
        return timegm(&t);
    };
    const std::string unknown = "?\?\?\?-?\?-?\? ?\?:?\?";
    const struct {
        time_t mtime;
        std::string shown;
    } cases[] = {
        {year_end(INT_MAX - 1900), "2147483647-12-31 23:59"},
        {year_end(INT_MAX - 1900) + 60, unknown},
        {year_end(INT_MAX), unknown},
        {100000000000000000LL, unknown},
    };
    // Under a filter, as on an app's processes, a build whose time_t is 32
    // bits (Android's x86 and armeabi-v7a) has only the kernel's unsigned
    // 32 bits of the seconds, which it cannot tell from a time between 1970
    // and 2106: it shows that time. Every other build shows the same as
    // without a filter.
    const bool narrow = e2e::time_bits() == 32;
    bool kept = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mtime);
        set_mtime(f, c.mtime);
        if (e2e::lstat_of(f).st_mtime != c.mtime) {
            kept = false;
            continue;
        }
        const std::string head = "-rw-r--r--\\" + std::to_string(getuid()) + "\\" + std::to_string(getgid()) + "\\3\\";
        EXPECT_RUN(run({"ls", "-li", d}), head + c.shown + "\\f\n", "", 0);
        if (e2e::can_trap_calls()) {
            SCOPED_TRACE("under a filter");
            e2e::RunOptions filtered;
            filtered.trapped_calls = {e2e::Call::copy_file_range}; // a call ls has no use for
            const std::string shown = narrow ? utc_minute(static_cast<uint32_t>(c.mtime)) : c.shown;
            EXPECT_RUN(run({"ls", "-li", d}, filtered), head + shown + "\\f\n", "", 0);
        }
    }
    unlink(f.c_str());
    rmdir(d.c_str());
    if (!kept)
        GTEST_SKIP() << "this file system does not keep such times";
}

// Every time from 1970 to 2106, past the 32 bits of a signed time_t, is
// shown right on every build, with a filter on (on the 32-bit Android
// builds, the kernel's unsigned 32-bit seconds) and without (the 64-bit
// seconds of statx, or of the C library).
TEST(LsRecords, TimesUntil2106AreShownOnEveryBuild)
{
    e2e::TempDir dir;
    const struct {
        long long mtime;
        std::string shown;
    } cases[] = {
        {0, "1970-01-01 00:00"},
        {2147483647, "2038-01-19 03:14"},
        {2147483648LL, "2038-01-19 03:14"},
        {2200000000LL, "2039-09-18 23:06"},
        {4102444800LL, "2100-01-01 00:00"},
        {4294967295LL, "2106-02-07 06:28"},
    };
    std::vector<e2e::RunOptions> runs(1);
    if (e2e::can_trap_calls()) {
        runs.emplace_back();
        runs.back().trapped_calls = {e2e::Call::statx}; // as the filter of Android's oldest releases does
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string f = dir / ("t" + std::to_string(c.mtime));
        e2e::make_file(f, "x");
        set_mtime(f, static_cast<time_t>(c.mtime));
        ASSERT_EQ(e2e::lstat_of(f).st_mtime, static_cast<time_t>(c.mtime));
        EXPECT_EQ(utc_minute(c.mtime), c.shown);
        for (const e2e::RunOptions &opts : runs) {
            SCOPED_TRACE(opts.trapped_calls.empty() ? "no filter" : "statx trapped");
            EXPECT_RUN(run({"ls", "-li", f}, opts),
                       "-rw-r--r--\\" + std::to_string(getuid()) + "\\" + std::to_string(getgid()) + "\\1\\" +
                           c.shown + "\\" + f.substr(f.rfind('/') + 1) + "\n",
                       "", 0);
        }
    }
}

// A small tree used by the listing tests: d/{f, .hidden, sub/{g, .h2}, lsub -> sub}.
struct ListFixture {
    e2e::TempDir dir;
    std::string d = dir / "d";
    ListFixture()
    {
        e2e::make_dir(d);
        e2e::make_tree(d, {
            {Kind::File, "f", "abc"},
            {Kind::File, ".hidden", ""},
            {Kind::Dir, "sub", ""},
            {Kind::File, "sub/g", std::string(5000, 'g')},
            {Kind::Dir, "sub/.h2", ""},
            {Kind::Symlink, "lsub", "sub"},
        });
    }
};

TEST(LsListing, WhatIsListed)
{
    ListFixture fx;
    const std::string &d = fx.d;
    const e2e::Row rows[] = {
        {.args = {"ls"}, .out = lines(stream_order(d)), .label = "no arguments lists .", .cwd = d},
        {.args = {"ls", "-a"}, .out = lines(stream_order(d, true)), .label = "options alone list .", .cwd = d},
        {.args = {"ls", d, d + "/missing"}, .out = lines(stream_order(d)), .label = "only the first operand"},
        {.args = {"ls", "-z", d},
         .out = lines(stream_order(d)),
         .err = e2e::unknown_option_message("ls", 'z'),
         .label = "unknown option is passed over"},
        {.args = {"ls", "-d"}, .out = ".\n", .label = "-d alone is .", .cwd = d},
        {.args = {"ls", "-dR", d}, .out = d + "\n", .label = "-d on a directory"},
        {.args = {"ls", "-R", d + "/f"}, .out = d + "/f\n", .label = "-R on a file: no header"},
        {.args = {"ls", "-R", d + "/lsub"}, .out = d + "/lsub\n", .label = "link to a directory is one entry"},
        {.args = {"ls", d + "/lsub/"}, .out = lines(stream_order(d + "/sub")), .label = "with a slash it is followed"},
        {.args = {"ls", "-l", d + "/missing"},
         .err = d + "/missing: " + e2e::error_text(ENOENT) + "\n",
         .status = 255,
         .label = "missing operand"},
        {.args = {"ls", "-s", "d/sub/g"},
         .out = std::to_string(half_blocks(d + "/sub/g")) + " d/sub/g\n",
         .label = "size line keeps the operand as typed",
         .cwd = fx.dir.path()},
    };
    for (const e2e::Row &row : rows)
        EXPECT_ROW(row);
}

TEST(LsListing, SizeLinesAndTotals)
{
    ListFixture fx;
    const std::string &d = fx.d;
    e2e::make_dir(d + "/empty");
    e2e::make_file(d + "/sparse");
    ASSERT_EQ(truncate((d + "/sparse").c_str(), 1 << 20), 0);

    long long total = 0;
    std::string body;
    for (const auto &n : stream_order(d, true)) {
        total += half_blocks(d + "/" + n);
        body += std::to_string(half_blocks(d + "/" + n)) + " " + n + "\n";
    }
    EXPECT_RUN(run({"ls", "-sa", d}), "total " + std::to_string(total) + "\n" + body, "", 0);
    EXPECT_RUN(run({"ls", "-s", d + "/empty"}), "total 0\n", "", 0);
    EXPECT_RUN(run({"ls", d + "/empty"}), "", "", 0);

    // -l wins for the entry lines; the total line stays.
    e2e::Result r = run({"ls", "-ls", d + "/sub"});
    EXPECT_RUN(r, "total " + std::to_string(half_blocks(d + "/sub/g")) + "\n" +
                      oracle_records(d + "/sub").at("g") + "\n",
               "", 0);
}

TEST(LsListing, RecursionListsEachDirectoryAfterItsEntries)
{
    ListFixture fx;
    const std::string &d = fx.d;
    e2e::make_dir(d + "/sub/deeper");
    e2e::make_file(d + "/sub/deeper/x");

    // Sections in the walk's order: a directory, then its subdirectories.
    auto section = [](const std::string &path, bool all, bool size) {
        std::string s = "\n" + path + ":\n";
        if (size) {
            long long total = 0;
            for (const auto &n : stream_order(path, all))
                total += half_blocks(path + "/" + n);
            s += "total " + std::to_string(total) + "\n";
        }
        for (const auto &n : stream_order(path, all))
            s += size ? std::to_string(half_blocks(path + "/" + n)) + " " + n + "\n" : n + "\n";
        return s;
    };
    for (bool all : {false, true}) {
        for (bool size : {false, true}) {
            std::string expected = section(d, all, size);
            for (const auto &n : stream_order(d, all)) {
                if (n != "sub")
                    continue;
                expected += section(d + "/sub", all, size);
                for (const auto &m : stream_order(d + "/sub", all)) {
                    if (m == "deeper")
                        expected += section(d + "/sub/deeper", all, size);
                    else if (m == ".h2")
                        expected += section(d + "/sub/.h2", all, size);
                }
            }
            std::string flags = std::string("-R") + (all ? "a" : "") + (size ? "s" : "");
            SCOPED_TRACE(flags);
            EXPECT_RUN(run({"ls", flags, d}), expected, "", 0);
        }
    }

    // An operand ending in "/" doubles the slash in the children's paths.
    e2e::Result r = run({"ls", "-R", d + "/sub/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n" + d + "/sub//deeper:\nx\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("\n" + d + "/sub/:\n", 0), 0u) << r.out;
}

TEST(LsListing, RootChildrenHaveOneSlash)
{
    // Only the start of the walk over / is read.
    e2e::Process p = e2e::start({"ls", "-R", "/"});
    std::string out;
    char buf[4096];
    while (out.size() < (1 << 20)) {
        ssize_t n = read(p.out_fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
        size_t second = out.find("\n\n/", 4);
        if (second != std::string::npos && out.find(":\n", second) != std::string::npos)
            break;
    }
    kill(p.pid, SIGKILL);
    e2e::wait(p);
    ASSERT_EQ(out.rfind("\n/:\n", 0), 0u) << out.substr(0, 200);
    size_t second = out.find("\n\n/", 4);
    ASSERT_NE(second, std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out[second + 3], '/') << out.substr(second, 100);
}

// The user and group of every fixture entry, as a record shows them.
std::string owner_fields()
{
    return "\\" + e2e::user_or_id(geteuid()) + "\\" + e2e::group_or_id(getegid()) + "\\";
}

// The deepest chain of one-letter directories whose paths, down to the
// file in the last one, still fit 4095 characters: about 2,000 levels,
// listed with 32 descriptors and a 1 MiB stack.
TEST(LsWalk, DeepestTreeWithFewDescriptorsAndASmallStack)
{
    e2e::TempDir dir;
    std::string path = dir.path();
    std::string expected;
    std::vector<std::string> dirs;
    while (path.size() + 4 <= 4095) {
        dirs.push_back(path);
        expected += "\n" + path + ":\nd\n";
        path += "/d";
        e2e::make_dir(path);
    }
    dirs.push_back(path);
    e2e::make_file(path + "/b", "x");
    expected += "\n" + path + ":\nb\n";
    ASSERT_GT(dirs.size(), 2000u);

    e2e::RunOptions opts;
    opts.timeout_seconds = 600;
    opts.max_open_files = 32;
    opts.max_stack_bytes = 1 << 20;
    EXPECT_RUN(run({"ls", "-R", dir.path()}, opts), expected, "", 0);

    // Records, sizes and totals at every level. The total pass has room
    // for 1023 characters, so the deeper totals are reported as too long.
    e2e::Result r = run({"ls", "-lsR", dir.path()}, opts);
    EXPECT_EQ(r.status, 0);
    std::string too_long;
    for (const std::string &d : dirs) {
        const std::string child = d + (d == path ? "/b" : "/d");
        if (child.size() > 1023)
            too_long += "stat failed on " + child + ": " + e2e::error_text(ENAMETOOLONG) + "\n";
    }
    EXPECT_EQ(r.err, too_long);
    size_t headers = 0;
    for (const std::string &line : e2e::split_lines(r.out))
        headers += line.size() > 1 && line.back() == ':' && line[0] == '/';
    EXPECT_EQ(headers, dirs.size());
    EXPECT_NE(r.out.find("\n" + path + ":\n-rw-r--r--" + owner_fields() + "1\\"), std::string::npos);
}

// Under a low descriptor limit every chain is listed to its end, and the
// user and group lookups still get the descriptor they need: no record
// shows numbers for want of one.
TEST(LsWalk, LowDescriptorLimitListsEverything)
{
    e2e::TempDir dir;
    const int chains = 3, depth = 40;
    for (int c = 0; c < chains; c++) {
        std::string path = dir / ("chain" + std::to_string(c));
        e2e::make_dir(path);
        e2e::make_file(path + "/top");
        for (int i = 0; i < depth; i++)
            e2e::make_dir(path += "/c");
        e2e::make_file(path + "/bottom");
    }
    const std::string who = owner_fields();
    for (const char *flags : {"-R", "-lR", "-sR"}) {
        SCOPED_TRACE(flags);
        const e2e::Result plenty = run({"ls", flags, dir.path()});
        EXPECT_EQ(plenty.status, 0);
        EXPECT_EQ(plenty.err, "");
        for (int limit : {8, 16, 24}) {
            SCOPED_TRACE(limit);
            e2e::RunOptions opts;
            opts.max_open_files = limit;
            EXPECT_RUN(run({"ls", flags, dir.path()}, opts), plenty.out, "", 0);
        }
        // Where the calls that read a birth time or a file handle would kill
        // the program, as the filter on Android's app processes may, the
        // walk recognises a closed level by its generation, which ext4
        // gives; elsewhere it may fail the level, but it is never killed.
        if (e2e::can_trap_calls()) {
            SCOPED_TRACE("statx and name_to_handle_at trapped");
            e2e::RunOptions opts;
            opts.max_open_files = 8;
            opts.trapped_calls = {e2e::Call::statx, e2e::Call::name_to_handle_at};
            const e2e::Result r = run({"ls", flags, dir.path()}, opts);
            struct statfs fs;
            ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
            if (fs.f_type == EXT4_SUPER_MAGIC)
                EXPECT_RUN(r, plenty.out, "", 0);
            else
                EXPECT_NE(r.status, 128 + SIGSYS);
        }
        size_t records = 0;
        for (const auto &line : e2e::split_lines(plenty.out)) {
            if (line.find('\\') != std::string::npos) {
                records++;
                EXPECT_NE(line.find(who), std::string::npos) << line;
            }
        }
        // Each chain's own entry, then top, the chain of c and bottom in it.
        EXPECT_EQ(records, std::string(flags) == "-lR" ? chains * (depth + 3) + 0u : 0u);
    }
}

// A directory swapped for a link to a directory outside the tree, between
// the look at it and the walk into it, is reported as a directory that
// cannot be opened: the outside directory's names never appear.
TEST(LsWalk, DirectorySwappedForALinkIsNeverFollowed)
{
    const e2e::RunBudget budget(400, 20, 10);
    e2e::TempDir dir;
    const std::string outside = dir / "outside";
    e2e::make_dir(outside);
    for (int i = 0; i < 20; i++)
        e2e::make_file(outside + "/secret" + std::to_string(i));
    e2e::make_dir(outside + "/secretdir");
    const std::string tree = dir / "t";
    e2e::make_tree(dir.path(), {{Kind::Dir, "t", ""}, {Kind::Dir, "t/s", ""}, {Kind::Symlink, "t/l", outside}});
    for (int i = 0; i < 20; i++)
        e2e::make_file(tree + "/s/v" + std::to_string(i));

    e2e::Exchanger swapper(tree + "/s", tree + "/l");
    int runs = 0, hits = 0;
    for (; budget.more(runs); runs++) {
        e2e::Result r = run({"ls", "-R", tree});
        ASSERT_EQ(r.out.find("secret"), std::string::npos) << "run " << runs << "\n" << r.out;
        EXPECT_EQ(r.status, 0) << r.err;
        // Whichever name is a directory when the recursion pass looks
        // gets a header; one that has become a link by the time it is
        // opened is reported and not listed.
        for (const auto &line : e2e::split_lines(r.err)) {
            EXPECT_TRUE(line == "opendir failed, " + e2e::error_text(ENOTDIR) ||
                        line == "opendir failed, " + e2e::error_text(ENOENT) ||
                        line == "opendir failed, " + e2e::error_text(ELOOP) ||
                        line.rfind(tree + "/", 0) == 0)
                << line;
        }
        hits += !r.err.empty();
    }
    EXPECT_EQ(e2e::list_names(outside).size(), 21u);
    EXPECT_GE(runs, budget.fewest()) << "too few runs to mean anything";
    printf("[ LsSwap ] %d runs, %d saw the swap\n", runs, hits);
}

// Whether the started listing p fills its output pipe (and so waits on it)
// within a minute.
bool fills_its_pipe(const e2e::Process &p)
{
    const int pipe_size = fcntl(p.out_fd, F_GETPIPE_SZ);
    const double deadline = e2e::seconds_now() + 60;
    int queued = 0;
    while (pipe_size > 0 && e2e::seconds_now() < deadline && ioctl(p.out_fd, FIONREAD, &queued) == 0 &&
           queued < pipe_size)
        usleep(10000);
    return pipe_size > 0 && queued == pipe_size;
}

// A subdirectory removed by another process after its level was read and
// before the recursion pass examines it is reported, and every later
// subdirectory of that level is still listed. The listing waits on its
// full pipe inside the first subdirectory while the next one is removed.
// Only the operand's own children decide the status.
TEST(LsWalk, SubdirectoryGoneBeforeItsExaminationSkipsNoSibling)
{
    for (const bool top : {false, true}) {
        SCOPED_TRACE(top ? "a child of the operand" : "a child further down");
        e2e::TempDir dir;
        const std::string tree = dir / "t", level = tree + "/sub";
        e2e::make_dir(tree);
        e2e::make_dir(level);
        for (int i = 0; i < 20; i++) {
            char name[8];
            snprintf(name, sizeof name, "d%02d", i);
            e2e::make_dir(level + "/" + name);
            e2e::make_file(level + "/" + name + "/inside");
        }
        const std::vector<std::string> order = stream_order(level);
        const int fd = open((level + "/" + order[0]).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 12000; i++)
            ASSERT_EQ(mknodat(fd, ("entry" + std::to_string(100000 + i)).c_str(), S_IFREG | 0644, 0), 0);
        close(fd);

        e2e::Process p = e2e::start({"ls", "-R", top ? level : tree});
        ASSERT_TRUE(fills_its_pipe(p)) << "the listing never filled its pipe";
        const std::string gone = level + "/" + order[1];
        e2e::sh("rm -r " + e2e::quote(gone));
        const e2e::Result r = e2e::wait(p);

        EXPECT_EQ(r.err, gone + ": " + e2e::error_text(ENOENT) + "\n");
        EXPECT_EQ(r.status, top ? 255 : 0);
        for (size_t i = 2; i < order.size(); i++)
            EXPECT_NE(r.out.find("\n" + level + "/" + order[i] + ":\ninside\n"), std::string::npos) << order[i];
    }
}

// The error with which reading the directory at path fails, or 0 when it
// reads to its end.
int read_error(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (!d)
        return errno;
    errno = 0;
    while (readdir(d))
        errno = 0;
    const int err = errno;
    closedir(d);
    return err;
}

// A directory with one block of its entries overwritten cannot be read to
// its end: what could be read is listed, and the failed read is reported
// with the directory's path. It fails the operand's status as a directory
// that cannot be opened does; further down a -R walk the walk goes on with
// the next subdirectory.
TEST(LsWalkMount, DirectoryThatCannotBeReadToItsEndIsReported)
{
    e2e::TempDir dir;
    e2e::Ext4Mount fs(dir);
    if (!fs.mounted())
        GTEST_SKIP() << fs.why_not();
    const std::string top = fs / "m", damaged = top + "/d";
    e2e::make_dir(top);
    e2e::make_dir(damaged);
    for (int i = 0; i < 600; i++)
        e2e::make_file(damaged + "/" + std::string(40, 'n') + std::to_string(1000 + i));
    e2e::make_dir(top + "/e");
    e2e::make_file(top + "/e/inside");

    // The directory's third block is zeroed in the image, which is then
    // mounted again read-only.
    const std::string img = e2e::quote(fs.image()), mnt = e2e::quote(fs.path());
    struct statfs sf;
    ASSERT_EQ(statfs(fs.path().c_str(), &sf), 0);
    e2e::sh("umount " + mnt);
    const std::vector<std::string> blocks =
        split(e2e::sh("debugfs -R 'blocks /m/d' " + img + " 2>/dev/null | tr -d '\\n'"), ' ');
    ASSERT_GT(blocks.size(), 3u);
    e2e::sh("dd if=/dev/zero of=" + img + " bs=" + std::to_string(sf.f_bsize) + " seek=" + blocks[2] +
            " count=1 conv=notrunc status=none && mount -o loop,ro -t ext4 " + img + " " + mnt);
    const int err = read_error(damaged);
    ASSERT_NE(err, 0) << "the damaged directory reads to its end";
    const std::string message = "readdir failed on " + damaged + ": " + e2e::error_text(err) + "\n";

    const e2e::Result alone = run({"ls", damaged});
    EXPECT_EQ(alone.err, message);
    EXPECT_EQ(alone.status, 255);
    const std::vector<std::string> listed = split_lines(alone.out);
    EXPECT_LT(listed.size(), 600u);
    for (const std::string &name : listed)
        EXPECT_EQ(name.rfind(std::string(40, 'n'), 0), 0u) << name;

    // With -s the total pass fails first: no total line, the entries still
    // listed as far as they can be read, one message.
    const e2e::Result sizes = run({"ls", "-s", damaged});
    EXPECT_EQ(sizes.err, message);
    EXPECT_EQ(sizes.status, 255);
    EXPECT_EQ(split_lines(sizes.out).size(), listed.size());
    EXPECT_EQ(sizes.out.find("total"), std::string::npos);

    const e2e::Result below = run({"ls", "-R", top});
    EXPECT_EQ(below.err, message);
    EXPECT_EQ(below.status, 0);
    EXPECT_NE(below.out.find("\n" + top + "/e:\ninside\n"), std::string::npos) << below.out;
}

// Stops a listing once it has filled its output pipe, which happens inside
// the bottom directory of a chain deeper than its descriptors reach, so
// that its upper levels have been closed; a closed level is then replaced by another directory of the
// same name. Coming back up, the walk finds that it is not the directory
// it left: that level is reported and its new contents are never listed,
// and the walk goes on above it.
TEST(LsWalk, LevelReplacedWhileClosedIsReportedNotListed)
{
    e2e::TempDir dir;
    const int depth = 40, replaced = 10;
    const std::string top = dir / "t";
    e2e::make_dir(top);
    // Enough names that the listing blocks on a full pipe inside the
    // bottom directory.
    std::vector<std::string> levels;
    const int fd = e2e::make_chain(top, std::vector<std::string>(depth, "c"), "", 12000, &levels);
    ASSERT_GE(fd, 0);
    close(fd);
    e2e::make_dir(dir / "away");

    // Each level keeps a descriptor while there are enough: few here.
    e2e::RunOptions few;
    few.max_open_files = 12;
    e2e::Process p = e2e::start({"ls", "-R", dir / "t"}, few);
    ASSERT_TRUE(fills_its_pipe(p)) << "the listing never filled its pipe";

    // Level `replaced` gets a new directory in its place, and its old
    // child leaves it, so that neither path back up leads to the level
    // the walk left.
    const std::string &old_level = levels[replaced];
    ASSERT_EQ(rename(levels[replaced + 1].c_str(), (dir / "away/child").c_str()), 0) << strerror(errno);
    ASSERT_EQ(rename(old_level.c_str(), (dir / "away/level").c_str()), 0) << strerror(errno);
    e2e::make_dir(old_level);
    e2e::make_dir(old_level + "/decoy");
    e2e::make_file(old_level + "/decoy/inside");

    e2e::Result r = e2e::wait(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "opendir failed, " + e2e::error_text(ESTALE) + "\n");
    EXPECT_EQ(r.out.find("decoy"), std::string::npos);
    EXPECT_EQ(r.out.find("inside"), std::string::npos);
    // Everything of the bottom directory was listed, once.
    size_t entries = 0;
    for (const auto &line : e2e::split_lines(r.out))
        entries += line.rfind("entry", 0) == 0;
    EXPECT_EQ(entries, 12000u);
}

// A directory whose path is exactly LEN characters, made of long components.
std::string make_dir_of_length(const std::string &base, size_t len)
{
    std::string path = base;
    while (path.size() < len) {
        const size_t left = len - path.size(); // "/" and a name of at least 1
        size_t name = left <= 201 ? left - 1 : 200;
        if (left > 201 && left - 201 < 2)
            name = 150; // never leave room for a "/" alone
        path += "/" + std::string(name, 'p');
        e2e::make_dir(path);
    }
    EXPECT_EQ(path.size(), len);
    return path;
}

// Makes a file that only a descriptor-relative call can reach, and removes
// it again, since a path to it is too long for the kernel.
struct FarFile {
    int dir_fd;
    std::string name;
    FarFile(const std::string &dir, std::string n) : name(std::move(n))
    {
        dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_GE(dir_fd, 0) << strerror(errno);
        int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
        EXPECT_GE(fd, 0) << strerror(errno);
        close(fd);
    }
    ~FarFile()
    {
        unlinkat(dir_fd, name.c_str(), 0);
        close(dir_fd);
    }
};

TEST(LsWalk, PathTooLongForTheListingIsReportedNotCut)
{
    e2e::TempDir dir;
    // D/abcd is 4095 characters and fits; D/abcdefghij would be cut to it.
    const std::string d = make_dir_of_length(dir.path(), 4090);
    e2e::make_dir(d + "/abcd");
    FarFile far(d, "abcdefghij");
    const std::vector<std::string> order = stream_order(d);

    std::string expected = "\n" + d + ":\n" + lines(order);
    bool far_first = order[0] == "abcdefghij";
    if (!far_first)
        expected += "\n" + d + "/abcd:\n";
    EXPECT_RUN(run({"ls", "-R", d}), expected, d + "/abcdefghij: " + e2e::error_text(ENAMETOOLONG) + "\n", 255);

    // The record of the far entry is dropped, never shown for the cut path.
    EXPECT_RUN(run({"ls", "-l", d}), oracle_records(d).at("abcd") + "\n", "", 0);

    // Size lines: both passes report the whole path.
    e2e::Result r = run({"ls", "-s", d});
    EXPECT_EQ(r.out, std::to_string(half_blocks(d + "/abcd")) + " abcd\n");
    EXPECT_EQ(r.err, "stat failed on " + d + "/" + order[0] + ": " + e2e::error_text(ENAMETOOLONG) + "\n" +
                         "lstat '" + d + "/abcdefghij' failed: " + e2e::error_text(ENAMETOOLONG) + "\n");
    EXPECT_EQ(r.status, 0);
}

TEST(LsWalk, PathTooLongForTheTotalIsReportedNotCut)
{
    e2e::TempDir dir;
    // D/abc is 1023 characters; D/abcdefgh would be cut to it and counted twice.
    const std::string d = make_dir_of_length(dir.path(), 1019);
    e2e::make_file(d + "/abc", std::string(5000, 'x'));
    e2e::make_file(d + "/abcdefgh", "y");
    std::string body;
    for (const auto &n : stream_order(d))
        body += std::to_string(half_blocks(d + "/" + n)) + " " + n + "\n";
    EXPECT_RUN(run({"ls", "-s", d}), body, "stat failed on " + d + "/abcdefgh: " + e2e::error_text(ENAMETOOLONG) + "\n", 0);
}

TEST(LsOutput, UnwritableStandardOutputFails)
{
    ListFixture fx;
    for (int i = 0; i < 200; i++)
        e2e::make_file(fx.d + "/file" + std::to_string(i));
    const std::string full = "stdout: " + e2e::error_text(ENOSPC) + "\n";
    e2e::RunOptions to_full;
    to_full.stdout_path = "/dev/full";
    EXPECT_ROW({.args = {"ls", "-d", fx.d}, .err = full, .status = 255, .label = "-d into a full device"}, to_full);
    EXPECT_ROW({.args = {"ls", "-lR", fx.d}, .err = full, .status = 255, .label = "-lR into a full device"}, to_full);
    // Android's C library opens a closed standard output on /dev/null
    // before main: the listing goes there.
    e2e::RunOptions closed;
    closed.stdout_closed = true;
    if (e2e::closed_descriptors_reopened())
        EXPECT_ROW({.args = {"ls", "-l", fx.d}, .label = "closed, and opened again on /dev/null"}, closed);
    else
        EXPECT_ROW({.args = {"ls", "-l", fx.d},
                    .err = "stdout: " + e2e::error_text(EBADF) + "\n",
                    .status = 255,
                    .label = "closed"},
                   closed);
}

} // namespace

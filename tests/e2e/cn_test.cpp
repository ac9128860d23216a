// cn: how the ownership operand is read, what chown is given, and what is
// left untouched when anything fails.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "harness.h"

namespace {

// Every fixture starts with this owner and group, so that a change to 0
// (root) or to "no change" can both be seen.
constexpr uid_t START_UID = 4321;
constexpr gid_t START_GID = 4322;
constexpr unsigned KEEP = 0xffffffffu;

void make_owned_file(const std::string &path)
{
    e2e::make_file(path, "x");
    ASSERT_EQ(chown(path.c_str(), START_UID, START_GID), 0) << path;
}

void expect_owner(const std::string &path, uid_t uid, gid_t gid)
{
    struct stat st = e2e::lstat_of(path);
    EXPECT_EQ(st.st_uid, uid) << path;
    EXPECT_EQ(st.st_gid, gid) << path;
}

#define REQUIRE_ROOT()                                                       \
    do {                                                                     \
        if (!e2e::is_root())                                                 \
            GTEST_SKIP() << "cn changes owners only as root";                \
    } while (0)

struct IdCase {
    std::string operand;
    unsigned uid; // KEEP: the owner stays as it was
    unsigned gid; // KEEP: the group stays as it was
};

void check_ids(const std::vector<IdCase> &cases)
{
    e2e::TempDir dir;
    const std::string file = dir / "f";
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.operand);
        make_owned_file(file);
        EXPECT_ROW({.args = {"cn", c.operand, file}});
        expect_owner(file, c.uid == KEEP ? START_UID : c.uid, c.gid == KEEP ? START_GID : c.gid);
    }
}

TEST(CnIds, NumbersInEveryBaseAndTrailingCharacters)
{
    REQUIRE_ROOT();
    check_ids({
        {"1000", 1000, KEEP},       // no group: the group stays
        {"0x3e8", 1000, KEEP},      // hexadecimal
        {"01750", 1000, KEEP},      // octal
        {"1000abc", 1000, KEEP},    // characters after the number are ignored
        {"0", 0, KEEP},
        {"-1.1234", KEEP, 1234},    // -1: the group alone changes
        {"4294967295", KEEP, KEEP}, // the same id as -1
        {"77.0x10", 77, 16},
        {"77.010", 77, 8},
        {"77.9z", 77, 9},
        // 31 characters still fit whole
        {"0000000000000000000000000001750", 1000, KEEP},
    });
}

TEST(CnIds, NamesAreLookedUpFirst)
{
    REQUIRE_ROOT();
    // The ids as the program's C library has them: Android's table gives
    // nobody 9999.
    uid_t nobody = 0;
    gid_t root_gid = 0;
    if (!e2e::user_id("nobody", &nobody) || !e2e::group_id("root", &root_gid))
        GTEST_SKIP() << "no user nobody or no group root on this machine";
    check_ids({
        {"nobody", nobody, KEEP},
        {"nobody.root", nobody, root_gid},
        {"-1.root", KEEP, root_gid},
    });
}

TEST(CnIds, NumbersAboveThirtyTwoBitsFollowTheWidthOfLong)
{
    REQUIRE_ROOT();
    // 64-bit builds keep the low 32 bits of the number; 32-bit builds see
    // strtoul saturate at 4294967295, which changes nothing.
    const bool wide = e2e::target_long_bits() == 64;
    check_ids({
        {"4294967296", wide ? 0u : KEEP, KEEP},
        {"4294967297", wide ? 1u : KEEP, KEEP},
        {"0x1000003e8", wide ? 1000u : KEEP, KEEP},
        {"5.4294967298", 5, wide ? 2u : KEEP},
        {"99999999999999999999999", KEEP, KEEP}, // beyond 64 bits: saturated everywhere
    });
}

TEST(CnErrors, NothingChangesWhenAnIdCannotBeResolved)
{
    REQUIRE_ROOT();
    const std::string too_long(32, '1');
    const struct {
        std::string operand;
        std::string err;
    } cases[] = {
        {".5", "No such user ''\n"},                  // empty owner
        {"5.", "No such group ''\n"},                 // empty group
        {"nosuchuserzz", "No such user 'nosuchuserzz'\n"},
        {"nosuchuserzz.0", "No such user 'nosuchuserzz'\n"},
        {"0.nosuchgroupzz", "No such group 'nosuchgroupzz'\n"}, // valid owner, bad group
        {"0.a.b", "No such group 'a.b'\n"},           // the group keeps later dots
        {too_long, "Ownership too long '" + too_long + "'\n"},
        {"0." + std::string(40, 'g'), "Ownership too long '0." + std::string(40, 'g') + "'\n"},
    };
    e2e::TempDir dir;
    const std::string a = dir / "a", b = dir / "b";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operand);
        make_owned_file(a);
        make_owned_file(b);
        EXPECT_ROW({.args = {"cn", c.operand, a, b}, .err = c.err, .status = 10});
        expect_owner(a, START_UID, START_GID);
        expect_owner(b, START_UID, START_GID);
    }
}

TEST(CnErrors, TooFewArgumentsIsSilent)
{
    EXPECT_ROW({.args = {"cn"}, .status = 10});
    EXPECT_ROW({.args = {"cn", "0"}, .status = 10});
}

TEST(CnFiles, StopsAtTheFirstFileThatFails)
{
    REQUIRE_ROOT();
    e2e::TempDir dir;
    const std::string first = dir / "first", missing = dir / "missing", third = dir / "third";
    make_owned_file(first);
    make_owned_file(third);
    EXPECT_ROW({.args = {"cn", "1000.1001", first, missing, third},
                .err = "Unable to chown " + missing + ": " + e2e::error_text(ENOENT) + "\n",
                .status = 10});
    expect_owner(first, 1000, 1001);
    expect_owner(third, START_UID, START_GID);
    EXPECT_FALSE(e2e::exists(missing));
}

TEST(CnFiles, EveryFileChangesAndLinksAreFollowed)
{
    REQUIRE_ROOT();
    e2e::TempDir dir;
    const std::string a = dir / "a", target = dir / "target", link = dir / "link";
    make_owned_file(a);
    make_owned_file(target);
    e2e::make_symlink("target", link);
    const struct stat link_before = e2e::lstat_of(link);
    EXPECT_ROW({.args = {"cn", "1000.1001", a, link}});
    expect_owner(a, 1000, 1001);
    expect_owner(target, 1000, 1001);
    expect_owner(link, link_before.st_uid, link_before.st_gid);
}

} // namespace

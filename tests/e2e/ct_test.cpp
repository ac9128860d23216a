// ct: the raw copy, the cooked copy and the lock on standard output.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace {

using e2e::run;
using e2e::RunOptions;

std::string no_such_file() { return strerror(ENOENT); }

RunOptions with_input(std::string in)
{
    RunOptions o;
    o.in = std::move(in);
    return o;
}

// The visible form of one byte under v, written out from the rules the
// callers rely on: M- for the top bit, ^ and the byte + 64 for controls, ^?
// for DEL.
std::string visible(unsigned char c)
{
    std::string s;
    if (c >= 0x80) {
        s += "M-";
        c -= 0x80;
    }
    if (c == 0x7F)
        return s + "^?";
    if (c < 0x20)
        return s + "^" + static_cast<char>(c + 64);
    return s + static_cast<char>(c);
}

const std::string A3B = "a\n\n\n\nb\n"; // a, three empty lines, b

// Numbered lines as they are written: six columns, then a tab.
std::string num(int k) { return std::string(5, ' ') + std::to_string(k) + "\t"; }
const std::string BLANK_NUM = "      \t";

TEST(CtCooked, FormsOfLinesAndCharacters)
{
    struct Case {
        std::vector<std::string> opts;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-s"}, A3B, "a\n\nb\n"},
        {{"-n"}, A3B, num(1) + "a\n" + num(2) + "\n" + num(3) + "\n" + num(4) + "\n" + num(5) + "b\n"},
        {{"-b"}, A3B, num(1) + "a\n\n\n\n" + num(2) + "b\n"},
        {{"-be"}, A3B,
         num(1) + "a$\n" + BLANK_NUM + "$\n" + BLANK_NUM + "$\n" + BLANK_NUM + "$\n" + num(2) + "b$\n"},
        {{"-s", "-n"}, A3B, num(1) + "a\n\n" + num(2) + "b\n"},
        {{"-se"}, A3B, "a$\n\nb$\n"},
        {{"-e"}, A3B, "a$\n$\n$\n$\nb$\n"},
        {{"-s"}, "\n\n\nx\n", "\nx\n"},
        {{"-sb"}, "\n\n", "\n"},
        // Under s with b and e the kept empty line is still bare.
        {{"-sbe"}, "x\n\n\ny", num(1) + "x$\n\n" + num(2) + "y"},
        {{"-e"}, "a\tb\n", "a\tb$\n"},
        {{"-t"}, "a\tb\n", "a^Ib\n"},
        {{"-et"}, "a\tb\n", "a^Ib$\n"},
        {{"-v"}, std::string("\x00\x1b\x7f\xa0\xe9\xff", 6), "^@^[^?M- M-iM-^?"},
        // 0x8A under v ends the line it shows as M-^J; without v it is a byte.
        {{"-nv"}, "A\x8Ax\n", num(1) + "AM-^J" + num(2) + "x\n"},
        {{"-n"}, "A\x8Ax\n", num(1) + "A\x8Ax\n"},
        {{"-n"}, "\x01\x7f\xff\tz\n", num(1) + "\x01\x7f\xff\tz\n"},
        // No line end is supplied at the end of the input.
        {{"-ne"}, "x\ny", num(1) + "x$\n" + num(2) + "y"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"ct"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        SCOPED_TRACE(testing::PrintToString(args) + " on " + testing::PrintToString(c.in.substr(0, 40)));
        EXPECT_RUN(run(args, with_input(c.in)), c.out, "", 0);
    }
}

TEST(CtCooked, EmptyInputWritesNothing)
{
    for (const char *opt : {"-n", "-b", "-be", "-s", "-v", "-et"}) {
        SCOPED_TRACE(opt);
        EXPECT_RUN(run({"ct", opt}, with_input("")), "", "", 0);
    }
}

TEST(CtCooked, NumberWiderThanSixColumns)
{
    e2e::Result r = run({"ct", "-n"}, with_input(std::string(1000000, '\n')));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 8), num(1) + "\n");
    EXPECT_EQ(r.out.substr(r.out.size() - 18), "\n999999\t\n1000000\t\n");
}

TEST(CtCooked, AllByteValuesUnderV)
{
    std::string in, expected;
    for (int c = 0; c < 256; c++) {
        in += static_cast<char>(c);
        expected += c == '\t' || c == '\n' ? std::string(1, static_cast<char>(c)) : visible(c);
    }
    // Spot checks of the rules themselves.
    ASSERT_EQ(visible(0x08), "^H");
    ASSERT_EQ(visible(0x1F), "^_");
    ASSERT_EQ(visible(0x80), "M-^@");
    ASSERT_EQ(visible(0x89), "M-^I");
    ASSERT_EQ(visible(0x9F), "M-^_");
    ASSERT_EQ(visible(0xFE), "M-~");
    EXPECT_RUN(run({"ct", "-v"}, with_input(in)), expected, "", 0);

    // Under t the tab gets its caret form too; under e the line end its "$".
    std::string with_t = expected, with_e = expected;
    with_t.replace(with_t.find('\t'), 1, "^I");
    with_e.insert(with_e.find('\n'), "$");
    EXPECT_RUN(run({"ct", "-t"}, with_input(in)), with_t, "", 0);
    EXPECT_RUN(run({"ct", "-e"}, with_input(in)), with_e, "", 0);
}

TEST(CtCooked, EachInputIsNumberedFromOne)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "a\n");
    e2e::make_file(dir / "b", "b\n");
    e2e::make_file(dir / "x", "x");
    e2e::make_file(dir / "y", "y\n");
    EXPECT_RUN(run({"ct", "-n", dir / "a", dir / "b"}), num(1) + "a\n" + num(1) + "b\n", "", 0);
    // The next input begins a new numbered line right after an unended one.
    EXPECT_RUN(run({"ct", "-n", dir / "x", dir / "y"}), num(1) + "x" + num(1) + "y\n", "", 0);
    // Standard input named twice is read twice and never closed: from a
    // file the second pass is at its end, and nothing is numbered again.
    RunOptions from_file;
    from_file.stdin_path = dir / "a";
    EXPECT_RUN(run({"ct", "-n", "-", dir / "b", "-"}, from_file), num(1) + "a\n" + num(1) + "b\n", "", 0);
}

TEST(CtCooked, FailingOperandsAreReportedAndTheRestCopied)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "a\n");
    e2e::make_dir(dir / "d");
    // A missing file is named only by the call that failed.
    EXPECT_RUN(run({"ct", "-n", dir / "a", dir / "missing", dir / "a"}), num(1) + "a\n" + num(1) + "a\n",
               "fopen: " + no_such_file() + "\n", 1);
    // A directory opens as a stream but cannot be read: that is an error,
    // not an empty input.
    EXPECT_RUN(run({"ct", "-v", dir / "d", dir / "a"}), "a\n", dir / "d" + ": invalid length\n", 1);
    // With f the operands are still opened as streams; "-" is standard input.
    EXPECT_RUN(run({"ct", "-fn", "-", dir / "a"}, with_input("in\n")), num(1) + "in\n" + num(1) + "a\n",
               "", 0);
}

TEST(CtCooked, FullOutputIsAFailure)
{
    e2e::TempDir dir;
    // Large enough to fill the output stream's buffer while it is copied.
    const std::string big(256 * 1024, 'x');
    e2e::make_file(dir / "big1", big);
    e2e::make_file(dir / "big2", big);
    e2e::make_file(dir / "small", "s\n");
    RunOptions full;
    full.stdout_path = "/dev/full";
    const std::string nospace = strerror(ENOSPC);
    // A failed character write is reported with the input's name, and the
    // next operand is still taken.
    EXPECT_RUN(run({"ct", "-v", dir / "big1", dir / "big2"}, full), "",
               dir / "big1" + ": " + nospace + "\n" + dir / "big2" + ": " + nospace + "\n", 1);
    // Output that only fails when the stream is closed at the end.
    EXPECT_RUN(run({"ct", "-n", dir / "small"}, full), "", "fclose: " + nospace + "\n", 1);
}

} // namespace

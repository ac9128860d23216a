// ct: the raw copy, the cooked copy and the lock on standard output.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace {

using e2e::run;
using e2e::RunOptions;
using e2e::with_input;

std::string no_such_file() { return e2e::error_text(ENOENT); }

// Every byte value once, in order.
std::string all_bytes()
{
    std::string s;
    for (int c = 0; c < 256; c++)
        s += static_cast<char>(c);
    return s;
}

const std::string A3B = "a\n\n\n\nb\n"; // a, three empty lines, b

// Numbered lines as they are written: six columns, then a tab.
std::string num(int k) { return std::string(5, ' ') + std::to_string(k) + "\t"; }
const std::string BLANK_NUM = "      \t";

TEST(CtCooked, FormsOfLinesAndCharacters)
{
    const e2e::Row rows[] = {
        {{"ct", "-s"}, A3B, "a\n\nb\n"},
        {{"ct", "-n"}, A3B, num(1) + "a\n" + num(2) + "\n" + num(3) + "\n" + num(4) + "\n" + num(5) + "b\n"},
        {{"ct", "-b"}, A3B, num(1) + "a\n\n\n\n" + num(2) + "b\n"},
        {{"ct", "-be"}, A3B,
         num(1) + "a$\n" + BLANK_NUM + "$\n" + BLANK_NUM + "$\n" + BLANK_NUM + "$\n" + num(2) + "b$\n"},
        {{"ct", "-s", "-n"}, A3B, num(1) + "a\n\n" + num(2) + "b\n"},
        {{"ct", "-se"}, A3B, "a$\n\nb$\n"},
        {{"ct", "-e"}, A3B, "a$\n$\n$\n$\nb$\n"},
        {{"ct", "-s"}, "\n\n\nx\n", "\nx\n"},
        {{"ct", "-sb"}, "\n\n", "\n"},
        // Under s with b and e the kept empty line is still bare.
        {{"ct", "-sbe"}, "x\n\n\ny", num(1) + "x$\n\n" + num(2) + "y"},
        {{"ct", "-e"}, "a\tb\n", "a\tb$\n"},
        {{"ct", "-t"}, "a\tb\n", "a^Ib\n"},
        {{"ct", "-et"}, "a\tb\n", "a^Ib$\n"},
        {{"ct", "-v"}, std::string("\x00\x1b\x7f\xa0\xe9\xff", 6), "^@^[^?M- M-iM-^?"},
        {{"ct", "-v"}, "\x08\x1f\x80\x89\x9f\xfe", "^H^_M-^@M-^IM-^_M-~"},
        {{"ct", "-t"}, "\x7f\t\x89", "^?^IM-^I"},
        // 0x8A under v ends the line it shows as M-^J; without v it is a byte.
        {{"ct", "-nv"}, "A\x8Ax\n", num(1) + "AM-^J" + num(2) + "x\n"},
        {{"ct", "-n"}, "A\x8Ax\n", num(1) + "A\x8Ax\n"},
        {{"ct", "-n"}, "\x01\x7f\xff\tz\n", num(1) + "\x01\x7f\xff\tz\n"},
        // No line end is supplied at the end of the input.
        {{"ct", "-ne"}, "x\ny", num(1) + "x$\n" + num(2) + "y"},
    };
    for (const e2e::Row &row : rows) {
        SCOPED_TRACE("on " + testing::PrintToString(row.in.substr(0, 40)));
        EXPECT_ROW(row);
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
    const std::string nospace = e2e::error_text(ENOSPC);
    // A failed character write is reported with the input's name, and the
    // next operand is still taken.
    EXPECT_RUN(run({"ct", "-v", dir / "big1", dir / "big2"}, full), "",
               dir / "big1" + ": " + nospace + "\n" + dir / "big2" + ": " + nospace + "\n", 1);
    // Output that only fails when the stream is closed at the end.
    EXPECT_RUN(run({"ct", "-n", dir / "small"}, full), "", "fclose: " + nospace + "\n", 1);
}

// GNU cat as an independent oracle for the cooked copy of one input, on
// random inputs built to pass through every state: empty lines in runs,
// unended last lines, tabs, controls, bytes above 127 and 0x8A; every byte
// value; and inputs long enough to fill many blocks on the way in and out.
TEST(CtCooked, AgreesWithGnuCatOnRandomInputs)
{
    if (e2e::sh("command -v cat >/dev/null && cat --version 2>/dev/null | head -n1").find("GNU") ==
        std::string::npos)
        GTEST_SKIP() << "GNU cat not available";
    std::mt19937 rng(20240611);
    const std::vector<std::string> pieces = {"\n", "\n\n", "\n\n\n\n", "\t", "\x8A", "\x89", "\x7F", "\xFF",
                                             "\x80", "\xA0", std::string(1, '\0'), "\x1B", "text ", "~}"};
    auto random_input = [&](size_t n_pieces) { return e2e::random_input(rng, pieces, n_pieces); };
    e2e::TempDir dir;
    std::vector<std::string> inputs = {"", "no line end", "\n", "\n\n\nx", all_bytes()};
    for (int i = 0; i < 6; i++)
        inputs.push_back(random_input(200 + rng() % 3000));
    inputs.push_back(random_input(150000));
    inputs.push_back(std::string(200000, '\n') + "x");
    std::string long_line;
    while (long_line.size() < 300000)
        long_line += "a plain line that does not end, with a tab\there ";
    inputs.push_back(long_line);
    // Every byte value at every place in a block of 16 bytes of text.
    std::string placed;
    for (int c = 0; c < 256; c++) {
        for (int at = 0; at < 16; at++)
            placed += std::string(at, 'A') + static_cast<char>(c) + std::string(31 - at, 'a');
    }
    inputs.push_back(placed);

    const std::pair<const char *, const char *> option_sets[] = {
        {"-v", "-v"}, {"-t", "-vT"}, {"-e", "-vE"}, {"-n", "-n"}, {"-b", "-b"}, {"-s", "-s"}};
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string path = dir / ("in" + std::to_string(i));
        e2e::make_file(path, inputs[i]);
        for (const auto &[ours, gnu] : option_sets) {
            SCOPED_TRACE(std::string(ours) + " on input " + std::to_string(i));
            const std::string expected = e2e::sh(std::string("cat ") + gnu + " " + e2e::quote(path));
            EXPECT_ROW({.args = {"ct", ours, path}, .out = expected});
        }
    }
}

// The reference model in Python (ct_cooked_model.py), written apart from
// the program, as the oracle for any combination of b, e, n, s, t and v.
class Model {
public:
    Model()
    {
        path_ = __FILE__;
        path_ = path_.substr(0, path_.rfind('/') + 1) + "ct_cooked_model.py";
    }
    static bool available() { return !e2e::sh("command -v python3 || true").empty(); }

    // The expected output of each set over inputs, the paths of the files
    // that ct reads in turn ("" for an input that adds nothing); with a
    // fault planted in the model when plant is given.
    std::vector<std::string> outputs(const std::vector<std::string> &sets, const std::vector<std::string> &inputs,
                                     const std::string &plant = "")
    {
        const std::string out_dir = dir_ / ("model" + std::to_string(runs_++));
        e2e::make_dir(out_dir);
        std::string cmd = "python3 " + e2e::quote(path_);
        if (!plant.empty())
            cmd += " --plant " + e2e::quote(plant);
        std::string set_list;
        for (size_t i = 0; i < sets.size(); i++)
            set_list += (i ? "," : "") + sets[i];
        cmd += " " + e2e::quote(out_dir) + " " + e2e::quote(set_list);
        for (const std::string &in : inputs)
            cmd += " " + e2e::quote(in);
        e2e::sh(cmd);
        std::vector<std::string> out;
        for (const std::string &set : sets)
            out.push_back(e2e::read_file(out_dir + "/expect-" + set));
        return out;
    }

private:
    std::string path_;
    e2e::TempDir dir_;
    int runs_ = 0;
};

// Every combination of the letters b, e, n, s, t and v, the empty one first.
std::vector<std::string> all_option_sets()
{
    const char letters[] = "bentsv";
    std::vector<std::string> sets;
    for (unsigned mask = 0; mask < 64; mask++) {
        std::string set;
        for (unsigned bit = 0; bit < 6; bit++) {
            if (mask & (1u << bit))
                set += letters[bit];
        }
        sets.push_back(set);
    }
    return sets;
}

// The letters of set as ct's arguments: in one argument, or each on its own.
std::vector<std::string> ct_args(const std::string &set, bool together)
{
    std::vector<std::string> args = {"ct"};
    if (together && !set.empty()) {
        args.push_back("-" + set);
    } else {
        for (char c : set)
            args.push_back(std::string("-") + c);
    }
    return args;
}

// Every combination of options over several inputs in one run, standard
// input among them and named twice. Faults planted in the model must each
// make it disagree with the program on these inputs, which shows that the
// comparison would catch them in the program.
TEST(CtCooked, AgreesWithTheReferenceModelUnderEveryOptionSet)
{
    if (!Model::available())
        GTEST_SKIP() << "python3 not available";
    Model model;
    std::mt19937 rng(7741);
    const std::vector<std::string> pieces = {"\n", "\n", "\r\n", "\r", "\n\n", "\n\n\n\n\n", "\t", "\t\t",
                                             "\x8A", "\x8A\n", "\n\x8A\n\n", "\x89", "\x7F", "\xFF", "\x80",
                                             "\x9F", "\xA0", "\xFE", std::string(1, '\0'), "\x1B", "\x0B",
                                             "text ", "word", "~ "};
    auto random_input = [&](size_t n_pieces) { return e2e::random_input(rng, pieces, n_pieces); };
    e2e::TempDir dir;
    // Among them: an empty input, one without a final line end, ones that
    // begin with a run of empty lines or with 0x8A, and every byte value.
    const std::vector<std::string> files = {"",
                                            random_input(50) + "no line end",
                                            "\n\n\n" + random_input(300),
                                            "\x8A\n\n" + random_input(300),
                                            all_bytes() + random_input(800),
                                            random_input(1200) + "\n"};
    for (size_t i = 0; i < files.size(); i++)
        e2e::make_file(dir / ("in" + std::to_string(i)), files[i]);
    const std::string piped = random_input(400);
    e2e::make_file(dir / "stdin", piped);

    // Standard input comes in third, and again after its end, where it adds
    // nothing.
    const std::vector<std::string> operands = {dir / "in0", dir / "in1", "-",         dir / "in2",
                                               dir / "in3", "-",         dir / "in4", dir / "in5"};
    std::vector<std::string> model_inputs;
    bool stdin_read = false;
    for (const std::string &op : operands) {
        model_inputs.push_back(op != "-" ? op : stdin_read ? "" : dir / "stdin");
        stdin_read = stdin_read || op == "-";
    }

    const std::vector<std::string> sets = all_option_sets();
    const std::vector<std::string> expected = model.outputs(sets, model_inputs);
    std::vector<std::string> got;
    for (size_t i = 0; i < sets.size(); i++) {
        std::vector<std::string> args = ct_args(sets[i], i % 2 == 0);
        args.insert(args.end(), operands.begin(), operands.end());
        SCOPED_TRACE("-" + sets[i]);
        const e2e::Result r = run(args, with_input(piped));
        EXPECT_EQ(e2e::first_difference(r.out, expected[i]), "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        got.push_back(r.out);
    }

    for (const char *plant : {"8a-plain", "tab-visible", "squeeze-mark", "b-counts-empty", "b-blank-field",
                              "numbers-carry", "dropped-unended"}) {
        const std::vector<std::string> planted = model.outputs(sets, model_inputs, plant);
        size_t caught = 0;
        for (size_t i = 0; i < sets.size(); i++)
            caught += planted[i] != got[i];
        EXPECT_GT(caught, 0u) << "a program with the fault " << plant << " would pass";
    }
}

// Writes each piece to the program's standard input, a pipe, and waits
// until the program has taken all of it before the next, so that each
// piece is what one read returns.
void feed_in_pieces(e2e::Process &p, const std::vector<std::string> &pieces)
{
    for (const std::string &piece : pieces) {
        ASSERT_EQ(write(p.in_fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        const double deadline = e2e::seconds_now() + 30;
        int left = 1;
        while (left > 0 && e2e::seconds_now() < deadline) {
            ASSERT_EQ(ioctl(p.in_fd, FIONREAD, &left), 0) << strerror(errno);
            if (left > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(left, 0) << "the program does not read its input";
    }
}

// Input that arrives a piece at a time, with the pieces cut where the
// copy must carry its state from one read to the next: inside a run of
// empty lines, a line end as the first or the last byte of a read, and
// 0x8A on either side of a cut. Every combination of options, each against
// the model of the same bytes in one piece, then a file after them.
TEST(CtCooked, InputInPiecesGivesTheSameBytes)
{
    if (!Model::available())
        GTEST_SKIP() << "python3 not available";
    Model model;
    const std::vector<std::string> pieces = {"a\n\n", "\n\n", "\nb", "\n",   "\n",    "c\n",     "\t\x8A",
                                             "\n\n", "x",    "\n", "\x8A", "\x8A\n", "\n\n\n", "\xFF\x7F",
                                             "\x01", "\n",   "d\n\n\n\n"};
    std::string whole;
    for (const std::string &piece : pieces)
        whole += piece;
    e2e::TempDir dir;
    e2e::make_file(dir / "whole", whole);
    e2e::make_file(dir / "after", "\n\nz\n");

    const std::vector<std::string> sets = all_option_sets();
    const std::vector<std::string> expected = model.outputs(sets, {dir / "whole", dir / "after"});
    for (size_t i = 0; i < sets.size(); i++) {
        SCOPED_TRACE("-" + sets[i]);
        std::vector<std::string> args = ct_args(sets[i], true);
        args.push_back("-");
        args.push_back(dir / "after");
        e2e::Process p = e2e::start(args);
        feed_in_pieces(p, pieces);
        const e2e::Result r = e2e::wait(p);
        EXPECT_EQ(e2e::first_difference(r.out, expected[i]), "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// On a terminal each line is written as soon as it has been read, and a
// second "-" reads on after the end of file typed for the first. Both
// copies are driven through a pseudo-terminal by ct_pty.py.
TEST(CtCooked, TerminalLinesAndASecondStandardInput)
{
    if (!Model::available())
        GTEST_SKIP() << "python3 not available";
    std::string script = __FILE__;
    script = script.substr(0, script.rfind('/') + 1) + "ct_pty.py";
    std::string program;
    for (const std::string &word : e2e::emulator())
        program += " " + e2e::quote(word);
    program += " " + e2e::quote(e2e::exe_path()) + " ct";
    struct Case {
        std::string options;
        std::string first_in, second_in;
        std::string first_out, second_out;
    };
    const Case cases[] = {
        {"-n", "one\n", "two\n", num(1) + "one\n", num(1) + "two\n"},
        {"-vet", "\tone\n", "\xE9two\n", "^Ione$\n", "M-itwo$\n"},
        {"", "\tone\n", "\xE9two\n", "\tone\n", "\xE9two\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("ct " + c.options + " - -");
        e2e::TempDir dir;
        e2e::sh("python3 " + e2e::quote(script) + " " + e2e::quote(dir.path()) + " " + e2e::quote(c.first_in) +
                " " + e2e::quote(c.second_in) + program + " " + c.options + " - -");
        EXPECT_EQ(e2e::read_file(dir / "first"), c.first_out);
        EXPECT_EQ(e2e::read_file(dir / "second"), c.second_out);
        EXPECT_EQ(e2e::read_file(dir / "rest"), "");
        EXPECT_EQ(e2e::read_file(dir / "status"), "0");
    }
}

TEST(CtRaw, CopiesEveryByteFromFilesAndStandardInput)
{
    e2e::TempDir dir;
    const std::string data = e2e::random_bytes(3 * 1024 * 1024 + 17, 7);
    e2e::make_file(dir / "data", data);
    EXPECT_RUN(run({"ct", dir / "data"}), data, "", 0);
    EXPECT_RUN(run({"ct"}, with_input(data)), data, "", 0);
    EXPECT_RUN(run({"ct", "-"}, with_input(data)), data, "", 0);
    // Into a file, whose preferred block size sets the buffer.
    RunOptions to_file;
    to_file.stdout_path = dir / "copy";
    to_file.stdin_path = dir / "data";
    EXPECT_RUN(run({"ct", "-f", "-"}, to_file), "", "", 0);
    EXPECT_EQ(e2e::read_file(dir / "copy"), data);
}

TEST(CtRaw, OperandsInOrderWithStandardInputWhereNamed)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "A");
    e2e::make_file(dir / "c", "C");
    // A second "-" reads on from the end of the first pass.
    EXPECT_RUN(run({"ct", dir / "a", "-", dir / "c", "-"}, with_input("in")), "AinC", "", 0);
    // The missing middle operand is reported and the others are copied.
    EXPECT_RUN(run({"ct", dir / "a", dir / "b", dir / "c"}), "AC", dir / "b" + ": " + no_such_file() + "\n",
               1);
}

// A process started without standard input gets its first operand on
// descriptor 0. That operand is not closed after its copy, so "-" still
// reads a descriptor (the operand's, at its end) and the later operands
// are copied as usual. Android's C library opens the missing descriptor on
// /dev/null before main: there "-" reads nothing, and succeeds.
TEST(CtInputs, OperandOnTheDescriptorOfStandardInput)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "A");
    e2e::make_file(dir / "b", "B");
    RunOptions no_stdin;
    no_stdin.stdin_closed = true;
    EXPECT_ROW({.args = {"ct", dir / "a", "-", dir / "b"}, .out = "AB"}, no_stdin);
    EXPECT_ROW({.args = {"ct", "-v", dir / "a", "-", dir / "b"}, .out = "AB"}, no_stdin);
    if (e2e::closed_descriptors_reopened()) {
        EXPECT_ROW({.args = {"ct", "-", dir / "b"}, .out = "B"}, no_stdin);
        EXPECT_ROW({.args = {"ct", "-n"}}, no_stdin);
    } else {
        // Without an operand on it, descriptor 0 stays closed and cannot be read.
        EXPECT_ROW({.args = {"ct", "-", dir / "b"}, .out = "B", .err = "-: invalid length\n", .status = 1}, no_stdin);
        EXPECT_ROW({.args = {"ct", "-n"}, .err = "stdin: invalid length\n", .status = 1}, no_stdin);
    }
}

// Standard input that cannot be read, named twice: the raw copy reports
// each failed "-", the cooked copy only the first.
TEST(CtInputs, StandardInputThatFailsToRead)
{
    e2e::TempDir dir;
    e2e::make_dir(dir / "d");
    e2e::make_file(dir / "a", "A");
    RunOptions from_dir;
    from_dir.stdin_path = dir / "d";
    const std::string failed = "-: invalid length\n";
    EXPECT_ROW({.args = {"ct", "-", dir / "a", "-"}, .out = "A", .err = failed + failed, .status = 1}, from_dir);
    EXPECT_ROW({.args = {"ct", "-v", "-", dir / "a", "-"}, .out = "A", .err = failed, .status = 1}, from_dir);
}

TEST(CtRaw, RegularOnly)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "A");
    e2e::make_dir(dir / "d");
    e2e::make_fifo(dir / "p");
    // Without f a directory opens, and its first read fails.
    EXPECT_RUN(run({"ct", dir / "d", dir / "a"}), "A", dir / "d" + ": invalid length\n", 1);
    // With f it is passed over without a message, as is a FIFO that has no
    // writer: the open does not wait for one.
    RunOptions quick;
    quick.timeout_seconds = 30;
    EXPECT_RUN(run({"ct", "-f", dir / "d", dir / "a"}, quick), "A", "", 1);
    EXPECT_RUN(run({"ct", "-f", dir / "p", dir / "a"}, quick), "A", "", 1);
    EXPECT_RUN(run({"ct", "-f", dir / "missing"}, quick), "", dir / "missing" + ": " + no_such_file() + "\n",
               1);
    // "-" is standard input, whatever kind of file it is.
    EXPECT_RUN(run({"ct", "-f", "-", dir / "a"}, with_input("in")), "inA", "", 0);
}

TEST(CtRaw, WriteFailureStopsAtOnce)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "A");
    RunOptions full;
    full.stdout_path = "/dev/full";
    // The missing operand after the failure is never opened.
    EXPECT_RUN(run({"ct", dir / "a", dir / "missing"}, full), "", "write: " + e2e::error_text(ENOSPC) + "\n",
               1);
}

TEST(CtOptions, FlagsThatKeepTheRawCopyAndUnknownLetters)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "a\n");
    const std::string missing = dir / "missing";
    // The raw copy names the operand that failed, the cooked copy the call.
    const std::string raw_err = missing + ": " + no_such_file() + "\n";
    const std::string cooked_err = "fopen: " + no_such_file() + "\n";
    const std::string a = dir / "a";
    const e2e::Row rows[] = {
        {{"ct", missing, a}, "", "a\n", raw_err, 1},
        {{"ct", "-f", missing, a}, "", "a\n", raw_err, 1},
        {{"ct", "-l", missing, a}, "", "a\n", raw_err, 1},
        {{"ct", "-fl", missing, a}, "", "a\n", raw_err, 1},
        {{"ct", "-f", "-l", missing, a}, "", "a\n", raw_err, 1},
        {{"ct", "-lfs", missing, a}, "", "a\n", cooked_err, 1},
        {{"ct", "-l", "-v", missing, a}, "", "a\n", cooked_err, 1},
        {{"ct", "-vv", missing, a}, "", "a\n", cooked_err, 1},
    };
    for (const e2e::Row &row : rows)
        EXPECT_ROW(row);
    // An unknown letter stops everything, also after valid ones.
    for (std::vector<std::string> args : {std::vector<std::string>{"ct", "-z", dir / "a"},
                                          {"ct", "-nz", dir / "a"},
                                          {"ct", "-l", "-q", "-"}}) {
        SCOPED_TRACE(args[1]);
        e2e::Result r = run(args, with_input("stdin\n"));
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
        EXPECT_EQ(r.status, 1);
    }
}

// The process, if any, that holds a lock on path.
pid_t lock_holder(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    pid_t holder = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? fl.l_pid : 0;
    close(fd);
    return holder;
}

// Whether pid is waiting for a lock: /proc/locks lists waiters with "->".
bool waits_for_lock(pid_t pid)
{
    const std::string locks = e2e::read_file("/proc/locks");
    const std::string tag = " " + std::to_string(pid) + " ";
    size_t start = 0;
    while (start < locks.size()) {
        size_t end = locks.find('\n', start);
        if (end == std::string::npos)
            end = locks.size();
        const std::string line = locks.substr(start, end - start);
        if (line.find(" -> ") != std::string::npos && line.find(tag) != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

template <typename Pred> bool eventually(Pred pred, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(CtLock, SecondWriterWaitsForTheFirst)
{
    e2e::TempDir dir;
    const std::string out = dir / "out";
    e2e::make_file(out, "");
    e2e::make_fifo(dir / "fifo");
    const std::string second_data = e2e::random_bytes(200000, 3);
    e2e::make_file(dir / "second", second_data);

    RunOptions opts;
    opts.stdout_path = out;
    opts.stdout_append = true;
    opts.timeout_seconds = 60;
    // The first holds the lock while its input, a FIFO, has no writer yet.
    e2e::Process first = e2e::start({"ct", "-l", dir / "fifo"}, opts);
    ASSERT_TRUE(eventually([&] { return lock_holder(out) == first.pid; }, 30));
    e2e::Process second = e2e::start({"ct", "-l", dir / "second"}, opts);
    ASSERT_TRUE(eventually([&] { return waits_for_lock(second.pid); }, 30));
    EXPECT_EQ(e2e::read_file(out), "");

    // Feed the first slowly; the second must not write in between.
    int fd = open((dir / "fifo").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    std::string first_data;
    for (int i = 0; i < 5; i++) {
        const std::string part = "part " + std::to_string(i) + "\n";
        ASSERT_EQ(write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        first_data += part;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    close(fd);
    EXPECT_RUN(e2e::wait(first), "", "", 0);
    EXPECT_RUN(e2e::wait(second), "", "", 0);
    EXPECT_EQ(e2e::read_file(out), first_data + second_data);
}

// A closed standard output cannot be locked. Android's C library opens it
// on /dev/null before main, which takes the lock and the copy.
TEST(CtLock, OutputThatCannotBeLocked)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "A");
    RunOptions closed;
    closed.stdout_closed = true;
    if (e2e::closed_descriptors_reopened())
        EXPECT_RUN(run({"ct", "-l", dir / "a"}, closed), "", "", 0);
    else
        EXPECT_RUN(run({"ct", "-l", dir / "a"}, closed), "", "fcntl: " + e2e::error_text(EBADF) + "\n", 1);
}

} // namespace

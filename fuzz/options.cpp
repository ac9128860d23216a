// Option parsing of every command, through main: any argument vector made
// of option clusters, "--", "-", arbitrary words and the names of a small
// tree. Each run happens in a fresh copy of the tree, in its own working
// directory, and checks what a caller relies on:
// - the status is one of the command's documented statuses;
// - ls, rl, ct and rm report exactly the unknown letters that an option
//   parser stopping at the first operand (as Android's does) meets, in
//   order, with the C library's own message; ct and rl stop at the first;
// - every other line on standard error is one of the command's messages;
// - cn, ln, mr, mv and rm write nothing on standard output, fs writes its
//   three lines or nothing, the banner is the banner;
// - a command that returns leaves no descriptor open.
// No argument holds a "/" but the tree's own names, or is "..", so nothing
// outside the tree can be named.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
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

#include "in_process.h"

int quorvel_main(int argc, char **argv); // src/main.cpp, renamed for this target

namespace {

struct CommandRules {
    const char *word;
    const char *letters; // option letters; null for a command without getopt
    bool stops_at_bad_letter;
    std::vector<int> statuses;
    std::vector<const char *> messages; // "*" any text, "%o" an argument, "%e" a system error text
    bool quiet;                         // nothing on standard output, ever
    // Fewer operands than least (or, for rl, more than one) end the command
    // at once with silent_status and no message.
    size_t least;
    int silent_status;
};

const std::vector<CommandRules> &rules()
{
    static const std::vector<CommandRules> r = {
        {"ls", "lsRdaiE", false, {0, 255},
         {"*: %e", "%e", "opendir failed, %e", "stat failed on *: %e", "lstat '*' failed: %e", "stdout: %e"}, false,
         0, 0},
        {"rl", "nfqs", true, {0, 1}, {"readlink: %e", "stdout: %e"}, false, 1, 1},
        {"ct", "beflnstv", true, {0, 1},
         {"%o: %e", "%e", "fopen: %e", "%o: invalid length", "stdin: invalid length", "write: %e", "fcntl: %e",
          "fclose: %e"},
         false, 0, 0},
        {"cn", nullptr, false, {0, 10},
         {"Ownership too long '%o'", "No such user '*'", "No such group '*'", "Unable to chown %o: %e"}, true, 2, 10},
        {"ln", nullptr, false, {0, 255}, {"link failed %e"}, true, 2, 255},
        {"mr", nullptr, false, {0, 255}, {"mkdir failed for %o, %e"}, true, 1, 255},
        {"mv", nullptr, false, {0, 255}, {"failed on %o - %e", "failed on '%o' - %e", "path too long"}, true, 2,
         255},
        {"rm", "frR", false, {0, 1, 255}, {"rm failed for %o, %e"}, true, 1, 255},
        {"fs", nullptr, false, {0, 10, 255}, {"Open file failed.: %e", "Read file failed.: %e", "stdout: %e"}, false,
         1, 10},
        {"sv", nullptr, false, {0, 3}, {}, false, 0, 0},
    };
    return r;
}

const std::vector<std::string> &error_texts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (int e = 0; e < 134; e++)
            t.push_back(strerror(e));
        return t;
    }();
    return texts;
}

bool match(std::string_view pat, std::string_view s, const std::vector<std::string> &args)
{
    if (pat.empty())
        return s.empty();
    if (pat[0] == '*') {
        for (size_t i = 0; i <= s.size(); i++)
            if (match(pat.substr(1), s.substr(i), args))
                return true;
        return false;
    }
    if (pat.size() >= 2 && pat[0] == '%' && (pat[1] == 'o' || pat[1] == 'e')) {
        const std::vector<std::string> &choices = pat[1] == 'o' ? args : error_texts();
        for (const std::string &c : choices)
            if (s.substr(0, c.size()) == c && match(pat.substr(2), s.substr(c.size()), args))
                return true;
        return false;
    }
    return !s.empty() && s[0] == pat[0] && match(pat.substr(1), s.substr(1), args);
}

// The tree each run starts from.
void make_tree(const std::string &root)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root, ec))
        fs::remove_all(e.path(), ec);
    auto file = [&](const char *name, const char *text) {
        const int fd = open((root + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, text, strlen(text)) != static_cast<ssize_t>(strlen(text)))
            abort();
        close(fd);
    };
    if (mkdir((root + "/d").c_str(), 0755) != 0 || mkdir((root + "/d/s").c_str(), 0755) != 0)
        abort();
    file("f", "hello\n");
    file("e", "");
    file("d/g", "x");
    file("d/s/h", "a\tb\n\n\n");
    if (symlink("f", (root + "/l").c_str()) != 0 || symlink("d", (root + "/dl").c_str()) != 0 ||
        symlink("missing", (root + "/nl").c_str()) != 0)
        abort();
}

const std::vector<std::string> &tree_names()
{
    static const std::vector<std::string> names = {
        "f", "e", "d", "d/g", "d/s", "d/s/h", "l", "dl", "nl", "missing", "", ".", "d/..", "d/", "dl/", "l/",
        "f/", "new", "new/x", "d/s/", "d/new", "-", "--", std::string(300, 'n'),
        [] {
            std::string s;
            while (s.size() < 4200)
                s += "./";
            return s + "f";
        }(),
        // owner[.group] forms for cn
        "0", "0.0", "root", "root.root", "-1", "-1.-1", ".0", "0.", "4294967296", "0x0", "nosuchuser",
        "0.nosuchgroup", std::string(31, '0'), std::string(32, '0'), "65534.65534"};
    return names;
}

// A word from the input: never empty of meaning, never a "/", a line end or
// a NUL (so that no argument leaves the tree or splits a message), never "..".
std::string word(FuzzedDataProvider &in, size_t most)
{
    std::string w = in.ConsumeRandomLengthString(most);
    for (char &c : w)
        if (c == '/' || c == '\n' || c == '\0')
            c = 'x';
    if (w == "..")
        w = "...";
    return w;
}

struct Expected {
    std::string messages;
    bool stopped; // ct and rl have stopped at an unknown letter
    std::string letters_seen;
    size_t operands; // the arguments after the options
};

// What an option parser that stops at the first operand meets, as Android's
// getopt does: "--" ends the options and is consumed, "-" and any argument
// not beginning with "-" end them and are operands.
Expected parse_like_android(const CommandRules &c, const std::vector<std::string> &args)
{
    Expected x{"", false, "", 0};
    size_t i = 1;
    for (; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--")
            i++;
        if (a == "--" || a.size() < 2 || a[0] != '-')
            break;
        for (size_t j = 1; j < a.size(); j++) {
            const unsigned char letter = static_cast<unsigned char>(a[j]);
            if (letter != ':' && strchr(c.letters, letter)) {
                x.letters_seen += static_cast<char>(letter);
                continue;
            }
            x.messages += getopt_message(c.word, letter);
            if (c.stops_at_bad_letter) {
                x.stopped = true;
                return x;
            }
        }
    }
    x.operands = args.size() - std::min(i, args.size());
    return x;
}

bool is_hex_line(std::string_view s, size_t digits)
{
    if (s.size() != digits + 1 || s.back() != '\n')
        return false;
    return s.substr(0, digits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string root;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[4096];
    const char *tmp = getenv("TMPDIR");
    snprintf(tmpl, sizeof tmpl, "%s/quorvel-fuzz-options-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(tmpl))
        abort();
    root = tmpl;
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto &all = rules();
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    const Stdout where = pick & 0x80 ? Stdout::Full : Stdout::Capture;
    const size_t which = (pick & 0x7F) % (all.size() + 1);

    std::vector<std::string> args = {"quorvel"};
    args.push_back(which < all.size() ? all[which].word : word(in, 4));
    while (in.remaining_bytes() > 0 && args.size() < 10) {
        switch (in.ConsumeIntegral<uint8_t>() % 4) {
        case 0:
        case 1:
            args.push_back("-" + word(in, 6));
            break;
        case 2:
            args.push_back(tree_names()[in.ConsumeIntegralInRange<size_t>(0, tree_names().size() - 1)]);
            break;
        default:
            args.push_back(word(in, 12));
            break;
        }
    }

    make_tree(root);
    const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0 || chdir(root.c_str()) != 0)
        abort();
    RunResult r = run_entry(quorvel_main, args, where);
    if (fchdir(back) != 0)
        abort();
    close(back);

    // The command sees its argument vector from its own word on.
    const std::vector<std::string> cmd(args.begin() + 1, args.end());
    const CommandRules *c = nullptr;
    for (const CommandRules &k : all)
        if (cmd[0] == k.word)
            c = &k;

    if (!c) {
        if (r.status != 0 && !(where == Stdout::Full && r.status == 1))
            fail("the banner's status", args, &r);
        if (where == Stdout::Capture ? r.out != "Quorvel v1.7.1(Bin)\n" || !r.err.empty()
                                     : !match("stdout: %e\n", r.err, cmd))
            fail("the banner", args, &r);
        return 0;
    }

    bool known = false;
    for (int s : c->statuses)
        known |= r.status == s;
    if (!known)
        fail("a status the command does not have", args, &r);

    std::string_view rest = r.err;
    size_t operands = cmd.size() - 1;
    if (cmd[0] == "ln" && operands > 0 && cmd[1] == "-s")
        operands--;
    if (c->letters) {
        const Expected x = parse_like_android(*c, cmd);
        if (rest.substr(0, x.messages.size()) != x.messages)
            fail("the option parser's messages are not those of a parser that stops at the first operand",
                 args, &r);
        rest.remove_prefix(x.messages.size());
        if (x.stopped) {
            if (r.status != 1 || !rest.empty() || !r.out.empty())
                fail("an unknown letter must stop the command with status 1 and nothing else", args, &r);
            return 0;
        }
        if (cmd[0] == "rm" && r.status == 1 && x.letters_seen.find('f') == std::string::npos)
            fail("rm's status 1 without -f", args, &r);
        operands = x.operands;
    }
    if (operands < c->least || (cmd[0] == "rl" && operands > 1)) {
        if (r.status != c->silent_status || !rest.empty() || !r.out.empty())
            fail("too few operands must end the command silently with its failure status", args, &r);
        return 0;
    }
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        if (nl == std::string_view::npos)
            fail("a message without its line end", args, &r);
        const std::string_view line = rest.substr(0, nl);
        bool ok = false;
        for (const char *m : c->messages)
            ok = ok || match(m, line, cmd);
        if (!ok)
            fail("a message the command does not have", args, &r);
        rest.remove_prefix(nl + 1);
    }

    if (c->quiet && !r.out.empty())
        fail("output from a command that prints nothing", args, &r);
    if (cmd[0] == "fs" && !r.out.empty()) {
        const std::string_view o = r.out;
        if (o.size() != 33 + 41 + 9 || !is_hex_line(o.substr(0, 33), 32) || !is_hex_line(o.substr(33, 41), 40) ||
            !is_hex_line(o.substr(74), 8))
            fail("fs's three lines", args, &r);
    }
    if (cmd[0] == "fs" && r.status == 0 && (where == Stdout::Full || r.out.empty()))
        fail("fs succeeded without writing its three lines", args, &r);
    // The session takes no options: with no input it sends its first frame
    // and ends, or ends with 3 when that frame cannot be written.
    if (cmd[0] == "sv") {
        const std::string hello = std::string("\0\0\0\x15\0\0\0\0H", 9) + "Quorvel v1.7.1(Bin)" + '\0' + "1";
        if (where == Stdout::Capture ? r.status != 0 || r.out != hello : r.status != 3)
            fail("sv's first frame and status", args, &r);
    }
    return 0;
}

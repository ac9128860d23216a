// What the C library of the program under test says, asked of the helper
// built with the program's own toolchain (tests/libc_oracle.cpp) and run the
// way the program is, so that a test expects the words of that library (the
// GNU one, Android's) and not of the suite's own. Answers are kept, since
// each question starts a process (under an emulator, a slow one).
#include "harness.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>

namespace e2e {

// The helper's standard output for args; false when it says it has no
// answer (status 1). Any other status fails the test.
static bool ask(const std::vector<std::string> &args, std::string *out, const RunOptions &opts = {})
{
    Process p = start_program(oracle_path(), args, opts);
    const Result r = wait(p);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "C library helper " << testing::PrintToString(args) << ": "
                                                 << testing::PrintToString(r);
    *out = r.out;
    return r.status == 0;
}

std::string error_text(int errnum)
{
    static std::map<int, std::string> texts;
    if (texts.empty()) {
        std::string out;
        ask({"strerror"}, &out);
        for (const std::string &line : split_lines(out)) {
            const size_t space = line.find(' ');
            if (space != std::string::npos)
                texts[std::stoi(line.substr(0, space))] = line.substr(space + 1);
        }
    }
    const auto it = texts.find(errnum);
    EXPECT_NE(it, texts.end()) << "no text for error " << errnum;
    return it == texts.end() ? "" : it->second;
}

// The answer to one question about a name or an id, kept.
static std::string answer(const std::string &what, const std::string &arg, bool *found = nullptr)
{
    static std::map<std::pair<std::string, std::string>, std::pair<bool, std::string>> answers;
    const auto key = std::make_pair(what, arg);
    auto it = answers.find(key);
    if (it == answers.end()) {
        std::string out;
        const bool ok = ask({what, arg}, &out);
        it = answers.emplace(key, std::make_pair(ok, out)).first;
    }
    if (found)
        *found = it->second.first;
    return it->second.second;
}

std::string user_name(uid_t uid) { return answer("user", std::to_string(uid)); }
std::string group_name(gid_t gid) { return answer("group", std::to_string(gid)); }

std::string user_or_id(uid_t uid)
{
    const std::string name = user_name(uid);
    return name.empty() ? std::to_string(uid) : name;
}

std::string group_or_id(gid_t gid)
{
    const std::string name = group_name(gid);
    return name.empty() ? std::to_string(gid) : name;
}

bool user_id(const std::string &name, uid_t *uid)
{
    bool found = false;
    const std::string id = answer("uid", name, &found);
    if (found)
        *uid = static_cast<uid_t>(std::stoul(id));
    return found;
}

bool group_id(const std::string &name, gid_t *gid)
{
    bool found = false;
    const std::string id = answer("gid", name, &found);
    if (found)
        *gid = static_cast<gid_t>(std::stoul(id));
    return found;
}

std::string long_user_name(uid_t *uid)
{
    std::string out;
    if (!ask({"long-user"}, &out))
        return "";
    const size_t space = out.find(' ');
    if (space == std::string::npos || out.back() != '\n')
        return "";
    *uid = static_cast<uid_t>(std::stoul(out.substr(0, space)));
    return out.substr(space + 1, out.size() - space - 2);
}

// The helper is started as a file of the same name as the program under
// test, since a library may name the program by the file it started.
std::string unknown_option_message(const std::string &word, char letter)
{
    static std::map<std::pair<std::string, char>, std::string> messages;
    const auto key = std::make_pair(word, letter);
    auto it = messages.find(key);
    if (it == messages.end()) {
        TempDir dir;
        const std::string base = exe_path().substr(exe_path().rfind('/') + 1);
        const std::string named = dir / base;
        EXPECT_EQ(symlink(oracle_path().c_str(), named.c_str()), 0) << named << ": " << strerror(errno);
        Process p = start_program(named, {"getopt", word, std::string(1, letter)});
        const Result r = wait(p);
        EXPECT_EQ(r.status, 0) << "C library helper getopt: " << testing::PrintToString(r);
        it = messages.emplace(key, r.err).first;
    }
    return it->second;
}

int time_bits()
{
    static int bits = 0;
    if (bits == 0) {
        std::string out;
        ask({"time-bits"}, &out);
        bits = atoi(out.c_str());
    }
    return bits;
}

bool closed_descriptors_reopened()
{
    static int reopened = -1;
    if (reopened < 0) {
        RunOptions closed;
        closed.stdout_closed = true;
        std::string out;
        reopened = ask({"open", "1"}, &out, closed) ? 1 : 0;
    }
    return reopened == 1;
}

std::string command_prefix()
{
    std::string prefix;
    for (const std::string &word : emulator())
        prefix += quote(word) + " ";
    return prefix;
}

} // namespace e2e

// Runs the program's command entries inside the fuzzing process, each as a
// fresh process of the program would run it: standard input empty,
// standard output and standard error captured, getopt and ct's
// process-wide state back at their start, and an exit() inside a command
// ending that run instead of the process.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status;  // the low eight bits, as a parent sees them
    bool exited; // the command ended with exit() rather than returning
};

enum class Stdout { Capture, Full };

using Entry = int (*)(int argc, char **argv);

// Runs entry with args as its argument vector (element 0 its own word).
// With Stdout::Full standard output is /dev/full, so every write to it
// fails as on a full device. A command that returns must leave no
// descriptor open; one that leaves any is a fault, reported as such.
RunResult run_entry(Entry entry, const std::vector<std::string> &args, Stdout where = Stdout::Capture);

// What the C library's getopt writes for an unknown option letter c when
// the command is called argv0, learnt from getopt itself.
const std::string &getopt_message(const std::string &argv0, unsigned char c);

// The descriptors open now, from /proc/self/fd.
std::vector<int> open_descriptors();

// Writes what went wrong and the arguments to the fuzzer's own standard
// error, then aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char *what, const std::vector<std::string> &args, const RunResult *run);

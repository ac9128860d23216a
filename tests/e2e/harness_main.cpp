// The suite's main: which executable to test, and how to run it.
#include "harness.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string exe, oracle, abi = "host";
    std::vector<std::string> emu;
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i];
        if (a == "--exe" && i + 1 < argc)
            exe = argv[++i];
        else if (a == "--oracle" && i + 1 < argc)
            oracle = argv[++i];
        else if (a == "--emu" && i + 1 < argc)
            emu.push_back(argv[++i]);
        else if (a == "--abi" && i + 1 < argc)
            abi = argv[++i];
        else {
            fprintf(stderr, "usage: %s --exe PATH --oracle PATH [--emu PROGRAM [--emu ARGUMENT]...] [--abi NAME] [gtest flags]\n",
                    argv[0]);
            return 2;
        }
    }
    // Listing the tests (as CTest does to register each one) runs nothing.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (exe.empty() || access(exe.c_str(), X_OK) != 0) {
        fprintf(stderr, "%s: no executable to test (--exe %s)\n", argv[0], exe.c_str());
        return 2;
    }
    if (oracle.empty() || access(oracle.c_str(), X_OK) != 0) {
        fprintf(stderr, "%s: no C library helper built with the executable's toolchain (--oracle %s)\n", argv[0],
                oracle.c_str());
        return 2;
    }
    char resolved[PATH_MAX];
    if (realpath(exe.c_str(), resolved))
        exe = resolved;
    if (realpath(oracle.c_str(), resolved))
        oracle = resolved;
    // The first --emu names the emulator, found on PATH; later ones are its
    // arguments (-cpu qemu64), passed as they are.
    if (!emu.empty() && emu[0].find('/') == std::string::npos) {
        std::string found = e2e::sh("command -v " + e2e::quote(emu[0]));
        while (!found.empty() && found.back() == '\n')
            found.pop_back();
        if (found.empty()) {
            fprintf(stderr, "%s: emulator %s not found\n", argv[0], emu[0].c_str());
            return 2;
        }
        emu[0] = found;
    }
    e2e::set_target(exe, oracle, emu, abi);
    return RUN_ALL_TESTS();
}

// The entries of the commands. Each takes the argument vector that begins
// at its own command word and returns the process's exit status (0 to
// 255), which main hands on; ct_main alone never returns: it closes
// standard output and ends the process itself.
#pragma once

int ls_main(int argc, char **argv);
int rl_main(int argc, char **argv);
int ct_main(int argc, char **argv);
int cn_main(int argc, char **argv);
int ln_main(int argc, char **argv);
int mr_main(int argc, char **argv);
int mv_main(int argc, char **argv);
int rm_main(int argc, char **argv);
int fs_main(int argc, char **argv);
// Serves a session of requests, each run through run_word as main runs a
// command line: run_word takes the vector that begins at the command word.
// The session's first frame carries banner.
int sv_main(int argc, char **argv, int (*run_word)(int argc, char **argv), const char *banner);

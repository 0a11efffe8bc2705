// Entry points of the kelpix commands. Each command lives in its own file
// (cmd_<name>.cpp) and is listed in the dispatch table in dispatch.cpp.
//
// A command receives the program's whole argument vector: argv[0] names the
// program (for usage lines), argv[1] is the command word as typed and its own
// arguments start at argv[2]. It returns 0, 1 or 2.
#ifndef KELPIX_CLI_COMMANDS_H
#define KELPIX_CLI_COMMANDS_H

int cmd_bench(int argc, char **argv);
int cmd_validate(int argc, char **argv);
int cmd_query(int argc, char **argv);
int cmd_events(int argc, char **argv);
int cmd_pretty(int argc, char **argv);
int cmd_frames(int argc, char **argv);
int cmd_mux(int argc, char **argv);
int cmd_version(int argc, char **argv);
int cmd_convert(int argc, char **argv);

#endif

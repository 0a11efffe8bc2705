// The command dispatcher: picks the command named by the first argument.
#include "cli.h"
#include "commands.h"

#include <cstring>

namespace {

using command_fn = int (*)(int argc, char **argv);

struct command_entry {
    const char *name;   // the command word
    const char *alias;  // a second spelling, or null
    command_fn run;     // null while the command is not built
    bool help_known;    // "<name> --help" asks for the general usage text
};

// In dispatch order. A command that is not built answers exactly like a word
// that is no command at all.
constexpr command_entry commands[] = {
    {"validate", nullptr, cmd_validate, true},
    {"query", nullptr, cmd_query, true},
    {"pretty-print", nullptr, cmd_pretty, true},
    {"convert", nullptr, cmd_convert, true},
    {"events", nullptr, cmd_events, true},
    {"frames", nullptr, cmd_frames, true},
    {"mux", nullptr, cmd_mux, true},
    {"bench", nullptr, cmd_bench, false},  // has a help text of its own
    {"version", "--version", cmd_version, true},
};

bool is_help(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

const command_entry *find_command(const char *word) {
    for (const command_entry &c : commands) {
        if (c.run == nullptr) continue;
        if (std::strcmp(word, c.name) == 0 || (c.alias != nullptr && std::strcmp(word, c.alias) == 0))
            return &c;
    }
    return nullptr;
}

// "<command> --help" (and "-h") with nothing else: true when the command is
// one whose help is the general usage text.
bool answers_help(const char *word) {
    if (word[0] == '-') return false;
    for (const command_entry &c : commands)
        if (c.help_known && c.run != nullptr && std::strcmp(word, c.name) == 0) return true;
    return false;
}

}  // namespace

int cli_main(int argc, char **argv) {
    // An exec with an empty argument vector leaves no program name to print.
    const char *prog = (argc > 0 && argv[0] != nullptr) ? argv[0] : "kelpix";
    if (argc <= 1) {
        usage(stderr, prog);
        return CLI_USAGE;
    }
    const char *word = argv[1];
    if (argc == 3 && is_help(argv[2]) && answers_help(word)) {
        usage(stdout, prog);
        return CLI_OK;
    }
    if (const command_entry *c = find_command(word)) return c->run(argc, argv);
    if (is_help(word)) {
        usage(stdout, prog);
        return CLI_OK;
    }
    cwe("Unknown command: %s\n", word);
    usage(stderr, prog);
    return CLI_USAGE;
}

// The convert command's command line: the file, the direction (--from,
// --to or the file's extension) and the unit-policy options, which are
// accepted anywhere and have no effect.
#include <cstring>

#include "cli.h"
#include "commands.h"
#include "convert.h"
#include "unit_opts.h"

namespace {

// none marks a direction the command line has not fixed yet.
enum class format { none, json, klpx };

void convert_usage(const char *prog) {
    cwe("Usage: %s convert <file>            (direction from extension)\n"
        "       %s convert --from <fmt> --to <fmt> <file>\n",
        prog, prog);
}

// Anything other than json, none included, is named klpx, so this is only called once both
// directions are resolved.
const char *format_name(format f) { return f == format::json ? "json" : "klpx"; }

// A --from / --to value; complains and answers false when it is no format.
bool read_format(const char *option, const char *value, format *out) {
    if (std::strcmp(value, "json") == 0) {
        *out = format::json;
    } else if (std::strcmp(value, "klpx") == 0) {
        *out = format::klpx;
    } else {
        cwe("convert: %s '%s' is not a format (json, klpx)\n", option, value);
        return false;
    }
    return true;
}

// Gives the opposite format. none maps to json, but every caller passes a resolved format.
format other(format f) { return f == format::json ? format::klpx : format::json; }

}  // namespace

// Walks the arguments from index 2. --from and --to take the next argument, other dash arguments
// go to the unit-option parser, and a lone "-" or any plain word is the one file. The direction
// then comes from whichever option was given, or else from the file's extension.
int cmd_convert(int argc, char **argv) {
    const char *prog = argv[0];
    if (argc <= 2) {
        convert_usage(prog);
        return CLI_USAGE;
    }
    const char *from_text = nullptr, *to_text = nullptr, *file = nullptr;
    cli_unit_opts opts{};
    for (int i = 2; i < argc;) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--from") == 0 || std::strcmp(arg, "--to") == 0) {
            if (i + 1 >= argc) {
                cwe("convert: %s needs a value\n", arg);
                return CLI_USAGE;
            }
            (arg[2] == 'f' ? from_text : to_text) = argv[i + 1];
            i += 2;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            // The parser moves i past whatever it consumes. A negative result means the argument
            // is no unit option.
            const int rc = cli_parse_unit_opts("convert", argc, argv, &i, &opts);
            if (rc == CLI_USAGE) return CLI_USAGE;
            if (rc < 0) {
                cwe("convert: unknown option: %s\n", arg);
                return CLI_USAGE;
            }
        } else {
            if (file != nullptr) {
                cwe("convert: takes exactly one file\n");
                return CLI_USAGE;
            }
            file = arg;
            ++i;
        }
    }
    if (file == nullptr) {
        convert_usage(prog);
        return CLI_USAGE;
    }
    format from = format::none, to = format::none;
    if (from_text != nullptr && !read_format("--from", from_text, &from)) return CLI_USAGE;
    if (to_text != nullptr && !read_format("--to", to_text, &to)) return CLI_USAGE;
    // Giving one side implies the other. Example: only "--to json" makes from klpx.
    if (from != format::none && to == format::none) to = other(from);
    if (to != format::none && from == format::none) from = other(to);
    if (from == format::none) {
        // The last dot decides, and the match is case-sensitive. Example: "a.tar.json" is read as
        // json and converted to klpx, while "a.JSON" is refused.
        const char *dot = std::strrchr(file, '.');
        if (dot != nullptr && std::strcmp(dot, ".json") == 0) {
            from = format::json;
        } else if (dot != nullptr && std::strcmp(dot, ".klpx") == 0) {
            from = format::klpx;
        } else {
            cwe("convert: cannot detect format of '%s' from its extension; pass --from <fmt> or --to <fmt>\n", file);
            return CLI_USAGE;
        }
        to = other(from);
    }
    // This is reached only when both options name the same format, e.g. "--from klpx --to klpx".
    if (from == to) {
        cwe("Unsupported conversion: %s -> %s\nSupported: json -> klpx,  klpx -> json\n", format_name(from),
            format_name(to));
        return CLI_USAGE;
    }
    if (from == format::klpx) return cmd_convert_klpx_to_json(file);
    return cmd_convert_json_to_klpx(file);
}

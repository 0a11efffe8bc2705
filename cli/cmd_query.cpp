// The query command: reads a document into a tree (with the unit policy of
// the options) and prints the value at one key path.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "dom_print.h"
#include "kelpix.h"
#include "kelpix_dom.h"
#include "kelpix_si_units.h"
#include "unit_opts.h"

namespace {

constexpr uint64_t tree_max_bytes = 268435456u;

// With --leave-inexact a value may stay in its own unit where a conversion
// was asked for. Tells the user so when the node's unit is none of the
// --unit targets but could be converted to one, or (with --si) is not in its
// SI normal form.
void note_left_inexact(const char *path, const klp_dom_node_t *node, const cli_unit_opts &opts) {
    const klp_dom_type_t kind = klp_dom_node_type(node);
    if (kind != KLP_DOM_INTEGER && kind != KLP_DOM_FLOAT) return;
    const value_unit_t unit = klp_dom_get_unit(node);
    bool left = false;
    for (uint32_t i = 0; i < opts.policy.num_targets; ++i) {
        bool ok = false;
        const value_unit_t target = klp_parse_unit(opts.targets[i].unit, &ok);
        if (!ok) continue;
        if (klp_unit_equal(unit, target)) return;  // delivered in a wanted unit
        if (klp_units_convertible(unit, target)) left = true;
    }
    if (opts.policy.normalise == KLPX_UNIT_NORMALISE_SI) {
        value_unit_t si{};
        if (klp_unit_si_normal_form(unit, &si) && !klp_unit_equal(si, unit)) left = true;
    }
    if (!left) return;
    char text[2048];
    const uint32_t n = klp_unit_to_string(unit, text, sizeof text);
    cwe("query: %s left in %s: the conversion is not exact (--leave-inexact)\n", path,
        n != 0xFFFFFFFFu ? text : "?");
}

}  // namespace

int cmd_query(int argc, char **argv) {
    cli_unit_opts opts{};
    int index = 2;
    if (int rc = cli_parse_policy_args("query", argc, argv, &index, &opts); rc >= 0) return rc;
    if (argc - index != 2) {
        cwe("Usage: %s query [opts] <path> <file>\n", argv[0]);
        return CLI_USAGE;
    }
    const char *path = argv[index];
    const char *file = argv[index + 1];
    if (opts.text_only) {
        cwe("query: --text-only is not supported here (the DOM path takes no read flags); use `kelpix validate "
            "--text-only` instead\n");
        return CLI_USAGE;
    }
    if (opts.policy.normalise_base != 0) {
        cwe("query: --base is not supported here (query prints values in decimal); use `kelpix events --base %u` to "
            "see a conversion rendered in another base\n",
            opts.policy.normalise_base);
        return CLI_USAGE;
    }
    // A bad option is a wrong command line: found before the file is read.
    if (opts.policy_given) {
        cli_unit_opts_attach(&opts, 0);
        if (!cli_policy_probe(&opts.policy)) {
            cli_report_unit_policy("query", &opts);
            return CLI_USAGE;
        }
    }

    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(file);
        return CLI_FAILED;
    }
    klp_dom_doc_t *doc = opts.policy_given ? klp_dom_parse_fd_policy(fd, 0, &opts.policy)
                                           : klp_dom_parse_fd_policy(fd, tree_max_bytes, nullptr);
    close(fd);
    if (doc == nullptr) {
        cwe("Failed to parse %s\n", file);
        return CLI_FAILED;
    }
    const error_code_t err = klp_dom_doc_get_parse_error(doc);
    if (err != KLP_ERR_NONE) {
        cwe("Parse error in %s: %s\n", file, klp_error_to_string(err));
        klp_dom_doc_destroy(doc);
        return CLI_FAILED;
    }
    const klp_dom_node_t *node = klp_dom_lookup(doc, path);
    if (node == nullptr) {
        cwe("Path '%s' not found\n", path);
        klp_dom_doc_destroy(doc);
        return CLI_FAILED;
    }
    print_dom_node(node, 0);
    cwputs("");
    if (opts.policy.on_inexact == KLPX_UNIT_INEXACT_LEAVE) note_left_inexact(path, node, opts);
    klp_dom_doc_destroy(doc);
    return CLI_OK;
}

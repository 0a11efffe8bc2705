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

// True when `u` is one of the two stored forms of "no unit".
bool is_no_unit(const value_unit_t &u) {
    return u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
}

// The notes on a printed number that kept its own unit although --unit or
// --si asked for another. When no target applies to its unit (none equal to
// it, none it converts to, and with --si no SI normal form), the conversion
// was never possible: say so, whatever --leave-inexact says. With
// --leave-inexact a value may also stay where a conversion applied but was
// not exact: say that when the unit is none of the targets but converts to
// one, or (with --si) is not in its SI normal form.
void note_unit_kept(const char *path, const klp_dom_node_t *node, const cli_unit_opts &opts) {
    const klp_dom_type_t kind = klp_dom_node_type(node);
    if (kind != KLP_DOM_INTEGER && kind != KLP_DOM_FLOAT) return;
    const value_unit_t unit = klp_dom_get_unit(node);
    if (is_no_unit(unit)) return;
    const bool si = opts.policy.normalise == KLPX_UNIT_NORMALISE_SI;
    if (opts.policy.num_targets == 0 && !si) return;
    bool applies = false;
    bool left = false;
    for (uint32_t i = 0; i < opts.policy.num_targets; ++i) {
        bool ok = false;
        const value_unit_t target = klp_parse_unit(opts.targets[i].unit, &ok);
        if (!ok) continue;
        if (klp_unit_equal(unit, target)) return;  // delivered in a wanted unit
        if (klp_units_convertible(unit, target)) applies = left = true;
    }
    if (si) {
        value_unit_t normal{};
        if (klp_unit_si_normal_form(unit, &normal)) {
            applies = true;
            if (!klp_unit_equal(normal, unit)) left = true;
        }
    }
    const bool leave = opts.policy.on_inexact == KLPX_UNIT_INEXACT_LEAVE;
    if (applies && !(leave && left)) return;
    char text[2048];
    const uint32_t n = klp_unit_to_string(unit, text, sizeof text);
    const char *shown = n != KLP_UNIT_TEXT_FAILED ? text : "?";
    if (!applies)
        cwe("query: %s stays in %s: no --unit target applies (not convertible)\n", path, shown);
    else
        cwe("query: %s left in %s: the conversion is not exact (--leave-inexact)\n", path, shown);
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
    note_unit_kept(path, node, opts);
    klp_dom_doc_destroy(doc);
    return CLI_OK;
}

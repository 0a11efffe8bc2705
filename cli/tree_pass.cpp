#include "tree_pass.h"

#include "kelpix_dom.h"
#include "klp_dom_impl.h"
#include "klp_fast_paths.h"

namespace {

// The error the tree's parse stores, from a whole tree (the plain way, kept
// for when fast paths are off) or from the checks run over the values as
// they are read, no tree kept. False when there was none: *why tells the
// cause.
bool tree_error(int fd, error_code_t *err, error_code_t *why) {
    if (klpi::fast_paths_on()) return klpi::dom_check_fd(fd, cli_tree_max_bytes, err, why);
    klp_dom_doc_t *doc = klp_dom_parse_fd_policy_ex(fd, cli_tree_max_bytes, nullptr, why);
    if (doc == nullptr) return false;
    *err = klp_dom_doc_get_parse_error(doc);
    klp_dom_doc_destroy(doc);
    return true;
}

}  // namespace

int cli_tree_pass(int fd, const char **cause) {
    error_code_t why = KLP_ERR_NONE;
    error_code_t err = KLP_ERR_NONE;
    if (!tree_error(fd, &err, &why)) {
        // No tree: its size limit, the descriptor, or memory (the only other
        // cause the parse reports).
        if (why == KLP_ERR_FILE_TOO_LONG || why == KLP_ERR_READING_FROM_SOURCE_FD) {
            *cause = klp_error_to_string(why);
            return why;
        }
        *cause = "out of memory";
        return why != KLP_ERR_NONE ? why : KLP_ERR_INVALID_ARGUMENT;
    }
    if (err == KLP_ERR_NONE) return -1;
    *cause = klp_error_to_string(err);
    return err;
}

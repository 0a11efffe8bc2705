#include "tree_pass.h"

#include "kelpix_dom.h"

int cli_tree_pass(int fd, const char **cause) {
    error_code_t why = KLP_ERR_NONE;
    klp_dom_doc_t *doc = klp_dom_parse_fd_policy_ex(fd, cli_tree_max_bytes, nullptr, &why);
    if (doc == nullptr) {
        // No tree: its size limit, the descriptor, or memory (the only other
        // cause the parse reports).
        if (why == KLP_ERR_FILE_TOO_LONG || why == KLP_ERR_READING_FROM_SOURCE_FD) {
            *cause = klp_error_to_string(why);
            return why;
        }
        *cause = "out of memory";
        return why != KLP_ERR_NONE ? why : KLP_ERR_INVALID_ARGUMENT;
    }
    const error_code_t err = klp_dom_doc_get_parse_error(doc);
    klp_dom_doc_destroy(doc);
    if (err == KLP_ERR_NONE) return -1;
    *cause = klp_error_to_string(err);
    return err;
}

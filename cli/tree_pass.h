// The document-tree pass that validate and events run after their streaming
// read: the tree's checks, which find duplicate keys and inhomogeneous
// arrays, run over the file (with the fast paths off, over a whole tree).
#ifndef KELPIX_CLI_TREE_PASS_H
#define KELPIX_CLI_TREE_PASS_H

#include "kelpix.h"

// Largest document the tree pass reads (256 MiB).
constexpr uint64_t cli_tree_max_bytes = 268435456u;

// Reads `fd` from its current offset into a tree without a unit policy.
// Returns -1 when the tree was built and its checks passed. Otherwise stores
// in *cause the name of what failed and returns the error code: the tree's
// own check (its error's name), the size limit ("file_too_long"), the
// descriptor ("reading_from_source_fd") or, for any other cause, memory
// ("out of memory").
int cli_tree_pass(int fd, const char **cause);

#endif

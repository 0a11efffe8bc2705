// Small trees built by hand for the document tree tests.
#ifndef KLPX_TEST_DOM_FIXTURE_H
#define KLPX_TEST_DOM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelpix_dom.h"

namespace klpx_test {

struct DocDeleter {
    void operator()(klp_dom_doc_t *d) const { klp_dom_doc_destroy(d); }
};
using DocPtr = std::unique_ptr<klp_dom_doc_t, DocDeleter>;

struct NodeDeleter {
    void operator()(klp_dom_node_t *n) const { klp_dom_node_destroy(n); }
};
using NodePtr = std::unique_ptr<klp_dom_node_t, NodeDeleter>;

using Members = std::vector<std::pair<std::string, klp_dom_node_t *>>;

inline klp_dom_node_t *dom_int(int64_t v) { return klp_dom_node_from_i64(v); }

inline klp_dom_node_t *dom_text(klp_dom_type_t kind, const std::string &s) {
    klp_dom_node_t *n = klp_dom_node_alloc(kind);
    n->val.str.data = klp_dom_strdup(s.data(), static_cast<uint32_t>(s.size()));
    n->val.str.len = static_cast<uint32_t>(s.size());
    return n;
}

inline klp_dom_node_t *dom_struct(const Members &members) {
    klp_dom_node_t *s = klp_dom_node_alloc(KLP_DOM_STRUCT);
    for (const auto &[key, val] : members)
        EXPECT_TRUE(klp_dom_struct_add(s, key.data(), static_cast<uint32_t>(key.size()), val));
    return s;
}

// An array of one or more rows, laid out as the reader lays it: the
// elements of all rows in order, and for several rows a table of the row
// count and the lengths of the first 8 rows.
inline klp_dom_node_t *dom_rows(const std::vector<std::vector<klp_dom_node_t *>> &rows) {
    klp_dom_node_t *a = klp_dom_node_alloc(KLP_DOM_ARRAY);
    for (const auto &row : rows)
        for (klp_dom_node_t *e : row) EXPECT_TRUE(klp_dom_array_append(a, e));
    if (rows.size() <= 1) {
        a->ext.dims = const_cast<klp_dom_dims_t *>(&klp_dom_dims_1d);
    } else {
        auto *d = static_cast<klp_dom_dims_t *>(std::calloc(1, sizeof(klp_dom_dims_t)));
        d->num_dims = static_cast<uint32_t>(rows.size());
        for (size_t r = 0; r < rows.size() && r < KLP_DOM_MAX_ROW_LENGTHS; ++r)
            d->rows_per_dim[r] = static_cast<uint32_t>(rows[r].size());
        a->ext.dims = d;
    }
    return a;
}

inline klp_dom_node_t *dom_array(const std::vector<klp_dom_node_t *> &items) { return dom_rows({items}); }

inline DocPtr dom_doc(const Members &members) {
    DocPtr d(klp_dom_doc_create());
    for (const auto &[key, val] : members)
        EXPECT_TRUE(klp_dom_doc_add(d.get(), key.data(), static_cast<uint32_t>(key.size()), val));
    return d;
}

}  // namespace klpx_test

#endif

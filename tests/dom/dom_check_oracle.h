// The document checks written plainly as a recursive walk: a struct
// element's member is checked for itself and then merged into its
// position's shape again, at every level. Slow on deep trees (each level
// re-walks everything below it), but simple: the reference for the
// library's checks. Shapes are std::vectors; nodes are read through their
// public records only.
#ifndef KLPX_TEST_DOM_CHECK_ORACLE_H
#define KLPX_TEST_DOM_CHECK_ORACLE_H

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kelpix_dom.h"

namespace klpx_test {

// Any depth of 4097 or more stops checking with a nesting error.
constexpr uint32_t kOracleDepth = 4097;

// What one array position must look like: rep is the first non-null node met there, and sub holds
// one shape shared by all of an array's elements, or one shape per struct member.
struct OracleShape {
    const klp_dom_node_t *rep = nullptr;
    std::vector<OracleShape> sub;
};

// Declared ahead because checking and merging call each other.
inline uint32_t oracle_check(const klp_dom_node_t *n, uint32_t depth);

// Null and empty keys are skipped, so they never count as duplicates; the first repeated key
// returns the duplicate-key error.
inline uint32_t oracle_unique(const klp_dom_entry_t *e, uint32_t count) {
    std::set<std::string> seen;
    for (uint32_t i = 0; i < count; ++i) {
        if (e[i].key == nullptr || e[i].key[0] == '\0') continue;
        if (!seen.insert(e[i].key).second) return KLP_ERR_DUPLICATE_STRUCT_KEY;
    }
    return 0;
}

// Zero components, or a single component with base 0, both count as no unit.
inline bool oracle_no_unit(const value_unit_t &u) {
    return u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
}

// Units agree when both have only zero exponents, when both are no unit, or when klp_unit_equal
// says so.
inline bool oracle_units_agree(const klp_dom_node_t *a, const klp_dom_node_t *b) {
    const value_unit_t ua = klp_dom_get_unit(a), ub = klp_dom_get_unit(b);
    auto nonzero = [](const value_unit_t &u) {
        for (uint32_t i = 0; i < u.num_components && i < KLP_UNIT_MAX_COMPONENTS; ++i)
            if (u.components[i].exponent != 0) return true;
        return false;
    };
    if (!nonzero(ua) && !nonzero(ub)) return true;
    if (oracle_no_unit(ua) && oracle_no_unit(ub)) return true;
    return klp_unit_equal(ua, ub);
}

// Turns the row table into a comparable vector: empty when absent or zero-dimensional, {1, count}
// for the shared single-row table, otherwise num_dims followed by at most KLP_DOM_MAX_ROW_LENGTHS
// recorded lengths.
inline std::vector<uint32_t> oracle_rows(const klp_dom_node_t *n) {
    const klp_dom_dims_t *d = n->ext.dims;
    if (d == nullptr || d->num_dims == 0) return {};
    if (d == &klp_dom_dims_1d) return {1, n->val.arr.count};
    std::vector<uint32_t> r{d->num_dims};
    for (uint32_t i = 0; i < d->num_dims && i < KLP_DOM_MAX_ROW_LENGTHS; ++i) r.push_back(d->rows_per_dim[i]);
    return r;
}

// Integers and floats, datetimes included, merge as one kind.
inline bool oracle_numeric(const klp_dom_node_t *n) { return n->type == KLP_DOM_INTEGER || n->type == KLP_DOM_FLOAT; }

inline uint32_t oracle_merge(OracleShape &S, const klp_dom_node_t *N, bool cd, bool internal, uint32_t depth);

// S.sub must hold N's member count, which callers ensure by resizing or by comparing counts first.
// When internal, keys are checked for uniqueness and each member for itself; every member then
// merges with cd false, so nested shapes need only matching kinds.
inline uint32_t oracle_members(OracleShape &S, const klp_dom_node_t *N, bool internal, uint32_t depth) {
    if (internal) {
        if (uint32_t e = oracle_unique(N->val.members.entries, N->val.members.count)) return e;
    }
    for (size_t i = 0; i < S.sub.size(); ++i) {
        const klp_dom_node_t *m = N->val.members.entries[i].value;
        if (internal) {
            if (uint32_t e = oracle_check(m, depth + 1)) return e;
        }
        if (uint32_t e = oracle_merge(S.sub[i], m, false, false, depth + 1)) return e;
    }
    return 0;
}

// Every element merges into the single element shape sub[0], passing cd and internal on.
inline uint32_t oracle_items(OracleShape &S, const klp_dom_node_t *N, bool cd, bool internal, uint32_t depth) {
    for (uint32_t i = 0; i < N->val.arr.count; ++i)
        if (uint32_t e = oracle_merge(S.sub[0], N->val.arr.items[i], cd, internal, depth + 1)) return e;
    return 0;
}

inline uint32_t oracle_merge(OracleShape &S, const klp_dom_node_t *N, bool cd, bool internal, uint32_t depth) {
    // This runs before the null test, so even a null that is too deep fails.
    if (depth >= kOracleDepth) return KLP_ERR_ARRAY_NESTING_TOO_HIGH;
    // A null fits any shape and never becomes the representative.
    if (N == nullptr || N->type == KLP_DOM_NULL) return 0;
    // The first non-null node fixes the shape; its children seed the sub-shapes and are walked the
    // same way.
    if (S.rep == nullptr) {
        S.rep = N;
        if (N->type == KLP_DOM_ARRAY) {
            S.sub.resize(1);
            return oracle_items(S, N, cd, internal, depth);
        }
        if (N->type == KLP_DOM_STRUCT) {
            S.sub.resize(N->val.members.count);
            return oracle_members(S, N, internal, depth);
        }
        return 0;
    }
    const klp_dom_node_t *R = S.rep;
    // Integer against float is accepted, but datetime against non-datetime never is. Only with cd
    // must datetime bases match and units agree.
    if (oracle_numeric(R) && oracle_numeric(N)) {
        const bool dr = R->value_type.family == KLP_FAMILY_DATETIME, dn = N->value_type.family == KLP_FAMILY_DATETIME;
        if (dr != dn) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
        if (!cd) return 0;
        if (dr && R->value_type.base != N->value_type.base) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
        return oracle_units_agree(R, N) ? 0u : uint32_t{KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH};
    }
    if (R->type != N->type) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
    if (N->type == KLP_DOM_ARRAY) {
        // With cd, arrays also need equal element counts and equal row tables.
        if (cd && (R->val.arr.count != N->val.arr.count || oracle_rows(R) != oracle_rows(N)))
            return KLP_ERR_ARRAY_ROW_SIZE_MISMATCH;
        return oracle_items(S, N, cd, internal, depth);
    }
    if (N->type == KLP_DOM_STRUCT) {
        // Structs need the same keys in the same order.
        if (R->val.members.count != N->val.members.count) return KLP_ERR_STRUCT_SHAPE_MISMATCH;
        for (uint32_t i = 0; i < R->val.members.count; ++i)
            if (std::strcmp(R->val.members.entries[i].key, N->val.members.entries[i].key) != 0)
                return KLP_ERR_STRUCT_SHAPE_MISMATCH;
        return oracle_members(S, N, internal, depth);
    }
    return 0;
}

// A struct needs unique keys and checked members. An array's elements all merge into one fresh
// shape with cd and internal true. Past the depth limit, the node's kind decides between the
// struct and array nesting errors.
inline uint32_t oracle_check(const klp_dom_node_t *n, uint32_t depth) {
    if (n == nullptr) return 0;
    if (depth >= kOracleDepth)
        return n->type == KLP_DOM_STRUCT ? uint32_t{KLP_ERR_STRUCT_NESTING_TOO_HIGH} : uint32_t{KLP_ERR_ARRAY_NESTING_TOO_HIGH};
    if (n->type == KLP_DOM_STRUCT) {
        if (uint32_t e = oracle_unique(n->val.members.entries, n->val.members.count)) return e;
        for (uint32_t i = 0; i < n->val.members.count; ++i)
            if (uint32_t e = oracle_check(n->val.members.entries[i].value, depth + 1)) return e;
        return 0;
    }
    if (n->type == KLP_DOM_ARRAY) {
        OracleShape S;
        for (uint32_t i = 0; i < n->val.arr.count; ++i)
            if (uint32_t e = oracle_merge(S, n->val.arr.items[i], true, true, depth + 1)) return e;
    }
    return 0;
}

// The checks of a whole document as the parse makes them.
inline uint32_t oracle_check_doc(const klp_dom_doc_t *d) {
    // Duplicate top-level keys are reported before any entry's own errors; otherwise the first
    // failing entry wins.
    if (uint32_t e = oracle_unique(d->entries, d->count)) return e;
    for (uint32_t i = 0; i < d->count; ++i)
        if (uint32_t e = oracle_check(d->entries[i].value, 0)) return e;
    return 0;
}

}  // namespace klpx_test

#endif

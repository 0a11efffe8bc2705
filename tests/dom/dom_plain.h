// A document tree as plain values (what a caller of the tree can observe),
// its line dump, and the document checks written over the plain form.
//
// Two sources fill the plain form: a real klp_dom_doc_t, read through its
// public records and getters (plain_from_doc), and the event model of
// dom_model.h. Equal dumps mean equal trees for every caller.
//
// Dump: one line for the document ("doc ok", "doc !<error name>" or
// "no document"), then one line per node, depth first:
//   <path> <kind> t=<family>:<width>:<base> u=<components>:<rendering>
//   [src=<unit text as written>] [v=<value>] [x=<text>] [f=<fraction digits>]
//   [r=<row table>] [n=<children>]
// Values: integers in decimal (signed for the signed families), doubles as
// their 64 bits in hex, bools as 0 or 1. Texts and octets with every byte
// outside printable ASCII (and '\\') as \xHH. Row tables: "-" for none, "1d"
// for the single-row table, else num_dims ':' the recorded lengths.
#ifndef KLPX_TEST_DOM_PLAIN_H
#define KLPX_TEST_DOM_PLAIN_H

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kelpix_dom.h"
#include "klp_int.h"

namespace klpx_test {

enum class PlainRows { none, single, table };

struct PlainNode {
    klp_dom_type_t kind = KLP_DOM_NULL;
    value_type_spec_t type{};
    value_unit_t unit{};
    bool has_src = false;
    std::string src;    // unit text as written, when kept
    std::string value;  // integers, floats, bools
    std::string text;   // strings, symbols, references, octets
    std::string frac;   // fraction digits of a datetime integer
    PlainRows rows = PlainRows::none;
    uint32_t num_dims = 0;
    std::vector<uint32_t> lengths;  // the recorded row lengths (at most 8)
    std::vector<std::string> keys;  // struct members (parallel to kids)
    std::vector<PlainNode> kids;    // struct members or array items
};

struct PlainDoc {
    bool exists = false;  // false: the parse gave no document
    uint32_t error = 0;
    std::vector<std::string> keys;
    std::vector<PlainNode> kids;
};

inline bool plain_signed_family(uint32_t f) { return f == KLP_FAMILY_SINT || f == KLP_FAMILY_DATETIME; }

inline std::string plain_int_text(uint64_t bits, uint32_t family) {
    return plain_signed_family(family) ? std::to_string(static_cast<int64_t>(bits)) : std::to_string(bits);
}

inline std::string plain_double_text(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, bits);
    return buf;
}

// Decimal text of a big integer; "?" when it cannot be written.
inline std::string plain_bigint_text(const klp_int_t *v) {
    if (v == nullptr) return "?";
    std::string buf(klp_int_str_bufsize(klp_int_bitlen(v), 10), '\0');
    const uint32_t n = klp_int_to_str(v, buf.data(), buf.size(), 10);
    if (n == 0xFFFFFFFFu) return "?";
    buf.resize(n);
    return buf;
}

inline std::string plain_escape(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c > 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// ---- From a real tree ---------------------------------------------------

inline PlainNode plain_from_node(const klp_dom_node_t *n) {
    PlainNode p;
    p.kind = klp_dom_node_type(n);
    p.type = klp_dom_get_value_type(n);
    p.unit = klp_dom_get_unit(n);
    uint32_t slen = 0;
    if (const char *s = klp_dom_get_unit_source(n, &slen)) {
        p.has_src = true;
        p.src.assign(s, slen);
    }
    switch (p.kind) {
        case KLP_DOM_INTEGER: {
            if (p.type.width > 64) {
                p.value = plain_bigint_text(klp_dom_get_bigint(n));
            } else {
                p.value = plain_int_text(static_cast<uint64_t>(n->val.int_val), p.type.family);
            }
            uint32_t flen = 0;
            if (const char *f = klp_dom_get_datetime_fraction(n, &flen)) p.frac.assign(f, flen);
            break;
        }
        case KLP_DOM_FLOAT: p.value = plain_double_text(n->val.float_val); break;
        case KLP_DOM_BOOL: {
            bool b = false;
            klp_dom_get_bool(n, &b);
            p.value = b ? "1" : "0";
            break;
        }
        case KLP_DOM_STRING:
        case KLP_DOM_SYMBOL:
        case KLP_DOM_REFERENCE:
            if (n->val.str.data != nullptr) p.text.assign(n->val.str.data, n->val.str.len);
            break;
        case KLP_DOM_OCTETS: {
            const uint8_t *b = nullptr;
            uint32_t len = 0;
            if (klp_dom_get_octets(n, &b, &len) && b != nullptr) p.text.assign(reinterpret_cast<const char *>(b), len);
            break;
        }
        case KLP_DOM_STRUCT: {
            const klp_dom_entry_t *e = klp_dom_struct_entries(n);
            for (uint32_t i = 0; i < klp_dom_struct_count(n); ++i) {
                p.keys.emplace_back(e[i].key != nullptr ? e[i].key : "");
                p.kids.push_back(plain_from_node(e[i].value));
            }
            break;
        }
        case KLP_DOM_ARRAY: {
            for (uint32_t i = 0; i < klp_dom_array_count(n); ++i) p.kids.push_back(plain_from_node(klp_dom_array_at(n, i)));
            const klp_dom_dims_t *d = n->ext.dims;
            if (d == &klp_dom_dims_1d) {
                p.rows = PlainRows::single;
            } else if (d != nullptr) {
                p.rows = PlainRows::table;
                p.num_dims = d->num_dims;
                for (uint32_t i = 0; i < d->num_dims && i < KLP_DOM_MAX_ROW_LENGTHS; ++i) p.lengths.push_back(d->rows_per_dim[i]);
            }
            break;
        }
        default: break;
    }
    return p;
}

inline PlainDoc plain_from_doc(const klp_dom_doc_t *d) {
    PlainDoc p;
    if (d == nullptr) return p;
    p.exists = true;
    p.error = klp_dom_doc_get_parse_error(d);
    const klp_dom_entry_t *e = klp_dom_doc_entries(d);
    for (uint32_t i = 0; i < klp_dom_doc_count(d); ++i) {
        p.keys.emplace_back(e[i].key != nullptr ? e[i].key : "");
        p.kids.push_back(plain_from_node(e[i].value));
    }
    return p;
}

// ---- Dump -----------------------------------------------------------------

inline std::string plain_unit_text(const value_unit_t &u) {
    char buf[1100];
    const uint32_t len = klp_unit_to_string(u, buf, sizeof buf);
    std::string s = std::to_string(u.num_components) + ":";
    return s + (len == 0xFFFFFFFFu || len >= sizeof buf ? std::string("?") : plain_escape(std::string(buf, len)));
}

inline void plain_dump_node(const PlainNode &p, const std::string &path, std::string &out) {
    static const char *const kinds[] = {"null", "integer", "float", "string", "symbol", "reference",
                                        "struct", "array", "octets", "bool"};
    out += path + " " + (p.kind <= KLP_DOM_BOOL ? kinds[p.kind] : "?");
    out += " t=" + std::to_string(p.type.family) + ":" + std::to_string(p.type.width) + ":" + std::to_string(p.type.base);
    out += " u=" + plain_unit_text(p.unit);
    if (p.has_src) out += " src=" + plain_escape(p.src);
    if (!p.value.empty()) out += " v=" + p.value;
    if (p.kind == KLP_DOM_STRING || p.kind == KLP_DOM_SYMBOL || p.kind == KLP_DOM_REFERENCE || p.kind == KLP_DOM_OCTETS)
        out += " x=" + plain_escape(p.text);
    if (!p.frac.empty()) out += " f=" + p.frac;
    if (p.kind == KLP_DOM_ARRAY) {
        out += " r=";
        if (p.rows == PlainRows::none) {
            out += "-";
        } else if (p.rows == PlainRows::single) {
            out += "1d";
        } else {
            out += std::to_string(p.num_dims) + ":";
            for (size_t i = 0; i < p.lengths.size(); ++i) out += (i ? "," : "") + std::to_string(p.lengths[i]);
        }
    }
    if (p.kind == KLP_DOM_STRUCT || p.kind == KLP_DOM_ARRAY) out += " n=" + std::to_string(p.kids.size());
    out += "\n";
    for (size_t i = 0; i < p.kids.size(); ++i)
        plain_dump_node(p.kids[i], p.kind == KLP_DOM_STRUCT ? path + "." + p.keys[i] : path + "[" + std::to_string(i) + "]",
                        out);
}

inline std::string plain_dump(const PlainDoc &d) {
    if (!d.exists) return "no document\n";
    std::string out = d.error == 0 ? "doc ok\n" : "doc !" + std::string(klp_error_to_string(static_cast<error_code_t>(d.error))) + "\n";
    for (size_t i = 0; i < d.kids.size(); ++i) plain_dump_node(d.kids[i], "." + d.keys[i], out);
    return out;
}

// ---- Document checks over the plain form ----------------------------------

constexpr uint32_t kPlainDepthLimit = 4097;

inline uint32_t plain_unique(const std::vector<std::string> &keys) {
    std::set<std::string> seen;
    for (const std::string &k : keys)
        if (!k.empty() && !seen.insert(k).second) return KLP_ERR_DUPLICATE_STRUCT_KEY;
    return 0;
}

struct PlainShape {
    const PlainNode *rep = nullptr;
    std::vector<PlainShape> sub;
};

inline uint32_t plain_check(const PlainNode &n, uint32_t depth);

inline bool plain_numeric(const PlainNode &n) { return n.kind == KLP_DOM_INTEGER || n.kind == KLP_DOM_FLOAT; }

inline bool plain_has_exponent(const value_unit_t &u) {
    for (uint32_t i = 0; i < u.num_components && i < KLP_UNIT_MAX_COMPONENTS; ++i)
        if (u.components[i].exponent != 0) return true;
    return false;
}

inline bool plain_no_unit(const value_unit_t &u) {
    return u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
}

// The row structure as compared between elements: nothing for an array
// without table (or of 0 rows), else the row count and recorded lengths.
inline std::vector<uint32_t> plain_row_key(const PlainNode &n) {
    if (n.rows == PlainRows::single) return {1, static_cast<uint32_t>(n.kids.size())};
    if (n.rows == PlainRows::none || n.num_dims == 0) return {};
    std::vector<uint32_t> r{n.num_dims};
    r.insert(r.end(), n.lengths.begin(), n.lengths.end());
    return r;
}

inline uint32_t plain_merge(PlainShape &S, const PlainNode &N, bool check_dim, bool internal, uint32_t depth);

inline uint32_t plain_member_step(PlainShape &S, const PlainNode &N, bool internal, uint32_t depth) {
    if (internal) {
        if (uint32_t e = plain_unique(N.keys)) return e;
    }
    for (size_t i = 0; i < S.sub.size(); ++i) {
        if (internal) {
            if (uint32_t e = plain_check(N.kids[i], depth + 1)) return e;
        }
        if (uint32_t e = plain_merge(S.sub[i], N.kids[i], false, false, depth + 1)) return e;
    }
    return 0;
}

inline uint32_t plain_merge_items(PlainShape &S, const PlainNode &N, bool check_dim, bool internal, uint32_t depth) {
    for (const PlainNode &k : N.kids)
        if (uint32_t e = plain_merge(S.sub[0], k, check_dim, internal, depth + 1)) return e;
    return 0;
}

inline uint32_t plain_merge(PlainShape &S, const PlainNode &N, bool check_dim, bool internal, uint32_t depth) {
    if (depth >= kPlainDepthLimit) return KLP_ERR_ARRAY_NESTING_TOO_HIGH;
    if (N.kind == KLP_DOM_NULL) return 0;
    if (S.rep == nullptr) {
        S.rep = &N;
        if (N.kind == KLP_DOM_ARRAY) {
            S.sub.resize(1);
            return plain_merge_items(S, N, check_dim, internal, depth);
        }
        if (N.kind == KLP_DOM_STRUCT) {
            S.sub.resize(N.kids.size());
            return plain_member_step(S, N, internal, depth);
        }
        return 0;
    }
    const PlainNode &R = *S.rep;
    if (plain_numeric(R) && plain_numeric(N)) {
        const bool dr = R.type.family == KLP_FAMILY_DATETIME, dn = N.type.family == KLP_FAMILY_DATETIME;
        if (dr != dn) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
        if (!check_dim) return 0;
        if (dr && R.type.base != N.type.base) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
        // The two stored forms of "no unit" (an annotation without unit,
        // and a value without annotation) count as one unit here, so that
        // [<float:64>1, 2.5] is an array of one unit, as convert writes
        // JSON arrays of doubles.
        if (plain_no_unit(R.unit) && plain_no_unit(N.unit)) return 0;
        if ((plain_has_exponent(R.unit) || plain_has_exponent(N.unit)) && !klp_unit_equal(R.unit, N.unit))
            return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
        return 0;
    }
    if (R.kind != N.kind) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
    if (N.kind == KLP_DOM_ARRAY) {
        if (check_dim && (R.kids.size() != N.kids.size() || plain_row_key(R) != plain_row_key(N)))
            return KLP_ERR_ARRAY_ROW_SIZE_MISMATCH;
        return plain_merge_items(S, N, check_dim, internal, depth);
    }
    if (N.kind == KLP_DOM_STRUCT) {
        if (R.keys != N.keys) return KLP_ERR_STRUCT_SHAPE_MISMATCH;
        return plain_member_step(S, N, internal, depth);
    }
    return 0;
}

inline uint32_t plain_check(const PlainNode &n, uint32_t depth) {
    if (depth >= kPlainDepthLimit)
        return n.kind == KLP_DOM_STRUCT ? uint32_t{KLP_ERR_STRUCT_NESTING_TOO_HIGH} : uint32_t{KLP_ERR_ARRAY_NESTING_TOO_HIGH};
    if (n.kind == KLP_DOM_STRUCT) {
        if (uint32_t e = plain_unique(n.keys)) return e;
        for (const PlainNode &k : n.kids)
            if (uint32_t e = plain_check(k, depth + 1)) return e;
        return 0;
    }
    if (n.kind == KLP_DOM_ARRAY) {
        PlainShape S;
        for (const PlainNode &k : n.kids)
            if (uint32_t e = plain_merge(S, k, true, true, depth + 1)) return e;
    }
    return 0;
}

// The checks a parse makes once the reader accepted the document: unique
// top-level keys, then every entry in order; the first error.
inline uint32_t plain_check_doc(const PlainDoc &d) {
    if (uint32_t e = plain_unique(d.keys)) return e;
    for (const PlainNode &k : d.kids)
        if (uint32_t e = plain_check(k, 0)) return e;
    return 0;
}

}  // namespace klpx_test

#endif

// A compact text of a document tree, for comparing trees with tables.
//
//   value   = [type] body [unit]
//   type    = family letter and width, ':' base when not 0 (u64, s16:16,
//             f64, t64:3); nothing for family 0
//   body    = "=" integer | "=" float (%.17g) | "null" | '"' text '"'
//             | "'" symbol | "&" reference | "true" | "false"
//             | "#" hex bytes | "{" key ":" value ";" ... "}"
//             | "[" value "," ... "]" rows
//   rows    = "" for the single-row table, "/-" for none, else
//             "/" num_dims ":" the recorded lengths joined by ","
//   unit    = "@" its rendering, when not "no unit"; then "~" the kept
//             source text; "@@" marks the empty unit of zero components
//             where it matters (never for nodes read from text)
#ifndef KLPX_TEST_DOM_DUMP_H
#define KLPX_TEST_DOM_DUMP_H

#include <cstdio>
#include <string>

#include "kelpix_dom.h"

namespace klpx_test {

inline std::string dom_type_text(value_type_spec_t t) {
    static const char letters[] = "-Usufxdbt";
    if (t.family == 0 && t.width == 0 && t.base == 0) return "";
    std::string s(1, t.family < 9 ? letters[t.family] : '?');
    s += std::to_string(t.width);
    if (t.base != 0) s += ":" + std::to_string(t.base);
    return s;
}

inline std::string dom_dump(const klp_dom_node_t *n);

inline std::string dom_unit_text(const klp_dom_node_t *n) {
    if (n->unit == nullptr) return "@?";
    const value_unit_t &u = n->unit->unit;
    const bool no_unit = u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
    std::string s;
    if (!no_unit) {
        char buf[1100];
        const uint32_t len = klp_dom_get_unit_string(n, buf, sizeof buf);
        s = "@" + (len == 0xFFFFFFFFu ? std::string("?") : std::string(buf, len));
    }
    uint32_t slen = 0;
    const char *src = klp_dom_get_unit_source(n, &slen);
    if (src != nullptr) s += "~" + std::string(src, slen);
    return s;
}

inline std::string dom_dump(const klp_dom_node_t *n) {
    if (n == nullptr) return "<nullptr>";
    std::string s = dom_type_text(n->value_type);
    char buf[64];
    switch (n->type) {
        case KLP_DOM_NULL: s += "null"; break;
        case KLP_DOM_INTEGER: {
            char *t = klp_dom_int_to_str(n, 10);
            s += "=" + std::string(t != nullptr ? t : "?");
            klp_dom_free_string(t);
            uint32_t flen = 0;
            const char *frac = klp_dom_get_datetime_fraction(n, &flen);
            if (frac != nullptr) s += "." + std::string(frac, flen);
            break;
        }
        case KLP_DOM_FLOAT:
            std::snprintf(buf, sizeof buf, "=%.17g", n->val.float_val);
            s += buf;
            break;
        case KLP_DOM_STRING: s += "\"" + std::string(n->val.str.data, n->val.str.len) + "\""; break;
        case KLP_DOM_SYMBOL: s += "'" + std::string(n->val.str.data, n->val.str.len); break;
        case KLP_DOM_REFERENCE: s += "&" + std::string(n->val.str.data, n->val.str.len); break;
        case KLP_DOM_BOOL: s += n->val.int_val != 0 ? "true" : "false"; break;
        case KLP_DOM_OCTETS:
            s += "#";
            for (uint32_t i = 0; i < n->val.octets.len; ++i) {
                std::snprintf(buf, sizeof buf, "%02x", n->val.octets.data[i]);
                s += buf;
            }
            break;
        case KLP_DOM_STRUCT:
            s += "{";
            for (uint32_t i = 0; i < n->val.members.count; ++i)
                s += std::string(n->val.members.entries[i].key) + ":" + dom_dump(n->val.members.entries[i].value) + ";";
            s += "}";
            break;
        case KLP_DOM_ARRAY: {
            s += "[";
            for (uint32_t i = 0; i < n->val.arr.count; ++i) s += (i ? "," : "") + dom_dump(n->val.arr.items[i]);
            s += "]";
            const klp_dom_dims_t *d = n->ext.dims;
            if (d == nullptr) {
                s += "/-";
            } else if (d != &klp_dom_dims_1d) {
                s += "/" + std::to_string(d->num_dims) + ":";
                const uint32_t m = d->num_dims < KLP_DOM_MAX_ROW_LENGTHS ? d->num_dims : KLP_DOM_MAX_ROW_LENGTHS;
                for (uint32_t i = 0; i < m; ++i) s += (i ? "," : "") + std::to_string(d->rows_per_dim[i]);
            }
            break;
        }
        default: s += "?"; break;
    }
    return s + dom_unit_text(n);
}

// The whole document: "key:value;" per entry, then "!" and the parse error
// when there is one.
inline std::string dom_dump(const klp_dom_doc_t *d) {
    if (d == nullptr) return "<nullptr>";
    std::string s;
    for (uint32_t i = 0; i < d->count; ++i) s += std::string(d->entries[i].key) + ":" + dom_dump(d->entries[i].value) + ";";
    if (d->parse_error != KLP_ERR_NONE) s += "!" + std::string(klp_error_to_string(d->parse_error));
    return s;
}

}  // namespace klpx_test

#endif

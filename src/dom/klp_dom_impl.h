// Internals of the document tree shared by its modules (records, queries and
// the builder that makes trees from a reader's events).
#ifndef KLP_DOM_IMPL_H
#define KLP_DOM_IMPL_H

#include <cstdint>

#include "kelpix_dom.h"

namespace klpi {

// True for the families whose 64-bit payload is signed (sint, datetime).
constexpr bool dom_family_is_signed(uint32_t family) noexcept {
    return family == KLP_FAMILY_SINT || family == KLP_FAMILY_DATETIME;
}

// True for one of the two static unit records (never counted or freed).
inline bool dom_unit_is_static(const klp_dom_unit_t *u) noexcept {
    return u == &klp_dom_unit_default || u == &klp_dom_unit_none;
}

// The static records as the mutable pointers nodes hold; nothing ever
// writes through them.
inline klp_dom_unit_t *dom_unit_default_ptr() noexcept { return const_cast<klp_dom_unit_t *>(&klp_dom_unit_default); }
inline klp_dom_unit_t *dom_unit_none_ptr() noexcept { return const_cast<klp_dom_unit_t *>(&klp_dom_unit_none); }
inline klp_dom_dims_t *dom_dims_1d_ptr() noexcept { return const_cast<klp_dom_dims_t *>(&klp_dom_dims_1d); }

// True when the unit is the "no unit" unit, compared component by component.
bool dom_unit_is_no_unit(const value_unit_t &u) noexcept;

// Most indexes that one path segment may carry.
constexpr uint32_t dom_max_path_indices = 32;
// Longest key in a path segment.
constexpr uint32_t dom_max_path_segment = 255;

}  // namespace klpi

// Unit records, shared by nodes (used by the builder).
//
// A record for (unit, text): with a text (non-null, len 1 or more) a new
// record with count 1 and a copy of the text; without, klp_dom_unit_default
// for the "no unit" unit, klp_dom_unit_none for the empty unit, else a new
// record without text. Null when out of memory or len is 0xFFFFFFFF.
klp_dom_unit_t *klp_dom_unit_get(const value_unit_t &unit, const char *text, uint32_t len) noexcept;
// Takes one more reference (statics: nothing to count). False when the count
// is at 0xFFFFFFFF or u is null.
bool klp_dom_unit_ref(klp_dom_unit_t *u) noexcept;
// Drops one reference; the record and its text are freed at count 0.
// Statics and null are ignored.
void klp_dom_unit_release(klp_dom_unit_t *u) noexcept;
// True when the record holds (unit, text): both texts absent or equal in
// length and bytes, and the same components in the same order.
bool klp_dom_unit_same(const klp_dom_unit_t *u, const value_unit_t &unit, const char *text, uint32_t len) noexcept;
inline bool klp_dom_unit_is(const klp_dom_unit_t *u, const value_unit_t &unit, const char *text,
                            uint32_t len) noexcept {
    return klp_dom_unit_same(u, unit, text, len);
}
// The node takes a new reference to u in place of its unit. False (the
// node unchanged) when the reference cannot be taken.
bool klp_dom_node_take_unit(klp_dom_node_t *node, klp_dom_unit_t *u) noexcept;

// Applies `n` indexes to `node` as a path does; null when an index does not
// select an element.
klp_dom_node_t *klp_dom_apply_indices(klp_dom_node_t *node, const uint32_t *idx, uint32_t n) noexcept;

#endif

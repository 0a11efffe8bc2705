// The prepared way of a cached annotation: the state, unit text, record and
// type events that a cache slot which parsed without fault gives, shared by
// the entries that deliver a slot's events.
#ifndef KLP_VAL_PREPARED_H
#define KLP_VAL_PREPARED_H

#include "klp_val_internal.h"

#include <cstring>

namespace klpi {

// n bytes (below 64) and a NUL from src, which has the NUL at n, to dst:
// a few overlapping moves instead of a call.
inline void copy_text(char *dst, const char *src, uint32_t n) {
    const uint32_t m = n + 1;
    if (m >= 16) {
        uint32_t i = 0;
        for (; i + 16 < m; i += 16) std::memcpy(dst + i, src + i, 16);
        std::memcpy(dst + m - 16, src + m - 16, 16);
    } else if (m >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + m - 8, src + m - 8, 8);
    } else if (m >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + m - 4, src + m - 4, 4);
    } else {
        for (uint32_t i = 0; i < m; ++i) dst[i] = src[i];
    }
}

// The state the annotation's steps leave for a prepared slot: its type and
// unit are the ones in force.
inline void prepared_state(klpx_validator_t &v, const klp_type_cache_slot_t &s) {
    v.value_type = s.vtype;
    v.inferred_default_vtype = s.vtype;
    val_assign_unit_short(v.parsed_unit, s.unit);
    if (s.ubuf_len != 0) v.has_annotation_unit = true;
}

// The unit text and counters of a prepared slot, which outlive the value.
inline void prepared_unit_text(klpx_validator_t &v, const klp_type_cache_slot_t &s) {
    const uint8_t ulen = s.ubuf_len;
    if (!s.unit_none) {
        copy_text(v.unit_src, s.ubuf, ulen);
        v.unit_src_len = ulen;
    }
    v.parsed_unit_serial += 1;
    v.unit_data_len = ulen;
}

// The record of a prepared slot's type events, as val_value_record fills it
// (body is never null): the slot's type and unit, the unit source when the
// unit is a real unit written out.
inline klpx_data_t &prepared_record(klpx_validator_t &v, const klp_type_cache_slot_t &s, const char *body,
                                    uint32_t blen) {
    klpx_data_t &d = v.rec;
    d.token_type = KLP_TOKEN_TYPE;
    d.type = s.vtype;
    val_fill_unit_record(v, d, s.unit, s.unit_none, body, blen);
    return d;
}

// The type events of a prepared slot on the record above, to `fn` (the
// reader's on_verified, fixed for the read). False at the first refusal,
// with nothing stored.
[[gnu::always_inline]] inline bool prepared_events(klpx_event_fn fn, void *ud, klpx_data_t &d,
                                                   const klp_type_cache_slot_t &s, const char *body, uint32_t blen) {
    if (!fn(ud, KLPX_EV_TYPE_START, &d) || !fn(ud, KLPX_EV_TYPE_FAMILY, &d)) return false;
    if (s.num_params != 0) {
        d.token_type = s.param[0].kind;
        d.data = s.param[0].data;
        d.length = s.param[0].length;
        if (!fn(ud, KLPX_EV_TYPE_PARAM, &d)) return false;
        if (s.num_params > 1) {
            d.token_type = s.param[1].kind;
            d.data = s.param[1].data;
            d.length = s.param[1].length;
            if (!fn(ud, KLPX_EV_TYPE_PARAM, &d)) return false;
        }
    }
    if (s.ubuf_len != 0) {
        d.token_type = KLP_TOKEN_UNIT;
        d.data = s.ubuf;
        d.length = s.ubuf_len;
        if (!fn(ud, KLPX_EV_TYPE_PARAM, &d)) return false;
    }
    d.token_type = KLP_TOKEN_TYPE;
    d.data = body;
    d.length = blen;
    return fn(ud, KLPX_EV_TYPE_END, &d);
}

}  // namespace klpi

#endif

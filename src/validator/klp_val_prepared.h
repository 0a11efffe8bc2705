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

// The unit text of a prepared slot as the validator's own (unless the
// unit is "no unit"). A text of at most 15 bytes goes with its NUL as one
// 16-byte block: the bytes past the NUL are no part of the text (both
// buffers are longer).
inline void prepared_unit_copy(klpx_validator_t &v, const klp_type_cache_slot_t &s) {
    if (s.unit_copy == 0) return;
    static_assert(sizeof s.ubuf >= 16 && sizeof v.unit_src >= 16);
    if (s.unit_copy == 1)
        std::memcpy(v.unit_src, s.ubuf, 16);
    else
        copy_text(v.unit_src, s.ubuf, s.ubuf_len);
    v.unit_src_len = s.ubuf_len;
}

// The counters of a prepared slot's unit, which outlive the value.
inline void prepared_unit_counters(klpx_validator_t &v, const klp_type_cache_slot_t &s) {
    v.parsed_unit_serial += 1;
    v.unit_data_len = s.ubuf_len;
}

// The unit text and counters of a prepared slot.
inline void prepared_unit_text(klpx_validator_t &v, const klp_type_cache_slot_t &s) {
    prepared_unit_copy(v, s);
    prepared_unit_counters(v, s);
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

// A text and its length set in a record field by field.
struct prepared_text_fields {
    const char *data;
    uint32_t length;
};
inline void val_set_text(klpx_data_t &d, const prepared_text_fields &t) {
    d.data = t.data;
    d.length = t.length;
}

// The type events of a prepared slot on the record above, each handed to
// `deliver(ev)` (which calls the reader's on_verified with the record);
// `body`, the annotation's text, a klp_text_ref_t or prepared_text_fields.
// False at the first refusal, with nothing stored.
template <class Deliver, class Text>
[[gnu::always_inline]] inline bool prepared_events_to(Deliver &&deliver, klpx_data_t &d,
                                                      const klp_type_cache_slot_t &s, const Text &body) {
    if (!deliver(KLPX_EV_TYPE_START) || !deliver(KLPX_EV_TYPE_FAMILY)) return false;
    if (s.num_params != 0) {
        d.token_type = s.param[0].kind;
        val_set_text(d, s.param[0].text);
        if (!deliver(KLPX_EV_TYPE_PARAM)) return false;
        if (s.num_params > 1) {
            d.token_type = s.param[1].kind;
            val_set_text(d, s.param[1].text);
            if (!deliver(KLPX_EV_TYPE_PARAM)) return false;
        }
    }
    if (s.ubuf_len != 0) {
        d.token_type = KLP_TOKEN_UNIT;
        val_set_text(d, s.unit_text);
        if (!deliver(KLPX_EV_TYPE_PARAM)) return false;
    }
    d.token_type = KLP_TOKEN_TYPE;
    val_set_text(d, body);
    return deliver(KLPX_EV_TYPE_END);
}

// How a step that delivers type events knows the way on_verified takes
// them: looked up (`any`), or known to its copy of the step: one by one or
// not at all (`unhooked`, the read has no type hook), or through the type
// hook (`hooked`).
enum class val_type_route { any, unhooked, hooked };

// Whether on_verified takes no type events, or the reader's type hook takes
// the prepared slot's events whole on the record d (e: the slot's
// parameter events, v.tcache_events[slot]): then nothing more is
// done. (The record is handed over as type_start has it, the token kind of
// an annotation and its text `body`, which is what type_end leaves in it.)
template <val_type_route route>
[[gnu::always_inline]] inline bool prepared_events_apart(const klpx_validator_t &v, void *ud, const klpx_data_t &d,
                                                         const klp_type_events_t &e) {
    if constexpr (route == val_type_route::hooked) return v.type_hook(ud, &d, &e);
    // (A hooked read that came here would have its events delivered one by
    // one, never dropped.)
    if constexpr (route == val_type_route::unhooked) return v.type_events == KLP_TYPE_EVENTS_UNUSED;
    return v.type_events != KLP_TYPE_EVENTS_EACH &&
           (v.type_events == KLP_TYPE_EVENTS_UNUSED || v.type_hook(ud, &d, &e));
}

// The same to `fn` (the reader's on_verified, fixed for the read), unless
// they go apart as above.
template <val_type_route route>
[[gnu::always_inline]] inline bool prepared_events(const klpx_validator_t &v, klpx_event_fn fn, void *ud,
                                                   klpx_data_t &d, const klp_type_cache_slot_t &s,
                                                   const klp_type_events_t &e, const char *body, uint32_t blen) {
    if (prepared_events_apart<route>(v, ud, d, e)) return true;
    return prepared_events_to([&](klpx_event_t ev) { return fn(ud, ev, &d); }, d, s, prepared_text_fields{body, blen});
}

// The same to the reader's on_verified loaded again at each event rather
// than kept across the calls (as is the annotation's text, taken by
// reference).
template <val_type_route route>
[[gnu::always_inline]] inline bool prepared_events(const klpx_validator_t &v, klpx_data_t &d,
                                                   const klp_type_cache_slot_t &s, const klp_type_events_t &e,
                                                   const klp_text_ref_t &body) {
    if (prepared_events_apart<route>(v, v.userdata, d, e)) return true;
    return prepared_events_to([&](klpx_event_t ev) { return v.on_verified(v.userdata, ev, &d); }, d, s, body);
}

}  // namespace klpi

#endif

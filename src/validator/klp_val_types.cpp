// Types of values: annotations written in the document (parsed through a
// small cache and reported as type events) and the types inferred for
// unannotated strings, numbers and booleans.
#include "klp_val_internal.h"
#include "klp_val_prepared.h"

#include "klp_unit_parse.h"

#include <cstring>

using namespace klpi;

namespace {

// Looks the annotation body up in the cache; null on a miss.
const klp_type_cache_slot_t *cache_find(const klpx_validator_t &v, const char *body, uint32_t len) {
    for (uint32_t i = 0; i < v.tcache_count; ++i) {
        const klp_type_cache_slot_t &s = v.tcache[i];
        // With the fast paths on the first and last bytes are compared
        // before the whole text.
        if (s.key_len != len) continue;
        if (v.fast && len != 0 && (s.key[0] != body[0] || s.key[len - 1] != body[len - 1])) continue;
        if (v.fast ? val_same_bytes(s.key, body, len) : std::memcmp(s.key, body, len) == 0) return &s;
    }
    return nullptr;
}

// With the fast paths on: the slot through the index, then the scan above
// (which puts a slot found that way into the index). Keys are unique in the
// cache, so both find the same slot.
[[gnu::noinline]] const klp_type_cache_slot_t *cache_scan_and_index(klpx_validator_t &v, const char *body,
                                                                     uint32_t len, uint64_t h) {
    const klp_type_cache_slot_t *s = cache_find(v, body, len);
    if (s) val_index_put(v.tcache_index, h, static_cast<uint32_t>(s - v.tcache));
    return s;
}
[[gnu::always_inline]] inline const klp_type_cache_slot_t *cache_find_indexed(klpx_validator_t &v, const char *body,
                                                                              uint32_t len) {
    if (len > KLP_TYPE_CACHE_TEXT) return nullptr;
    const uint64_t h = val_cache_hash(body, len);
    const int at = val_index_find(v.tcache_index, v.tcache, h, body, len);
    if (at >= 0) return &v.tcache[at];
    return cache_scan_and_index(v, body, len, h);
}

// The slot a new entry goes to: the next free one, then round robin. With
// the fast paths on, the replaced entry leaves the index.
klp_type_cache_slot_t &cache_victim(klpx_validator_t &v) {
    if (v.tcache_count < KLP_TYPE_CACHE_SLOTS) return v.tcache[v.tcache_count++];
    klp_type_cache_slot_t &s = v.tcache[v.tcache_next];
    if (v.fast) val_index_drop(v.tcache_index, val_cache_hash(s.key, s.key_len), v.tcache_next);
    v.tcache_stamp += 1;
    v.tcache_next = static_cast<uint8_t>((v.tcache_next + 1) % KLP_TYPE_CACHE_SLOTS);
    return s;
}

// What the annotation parser made of one body.
struct parsed_annotation {
    value_type_spec_t vtype;
    const value_unit_t *unit;
    const char *utext;  // unit text as written, NUL-terminated
    uint8_t ulen;
    bool type_ok, unit_ok, unit_too_long;
};

void emit_param(klpx_data_t &d, token_type_t kind, const char *text, uint32_t len) {
    d.token_type = kind;
    d.data = text;
    d.length = len;
}

// The parameter events of a type before its unit's: the width, then the
// digit base, the fraction bits or the epoch. Returns how many (at most 2).
uint8_t type_params(value_type_spec_t t, decltype(klp_type_cache_slot_t::param) &out) {
    uint8_t n = 0;
    if (t.width != 0) out[n++] = {KLP_TOKEN_TYPE_WIDTH, {klp_empty_sentinel, 0}};
    if (t.family == KLP_FAMILY_DATETIME) {
        if (t.base != 0) {
            const char *name = klpx_datetime_epoch_name(t);
            out[n++] = {KLP_TOKEN_UNIT, {name, std::strlen(name)}};
        }
    } else if (t.base != 0) {
        out[n++] = {t.family == KLP_FAMILY_FLOAT_FIX ? uint32_t{KLP_TOKEN_TYPE_Q} : uint32_t{KLP_TOKEN_TYPE_BASE},
                    {klp_empty_sentinel, 0}};
    }
    return n;
}

// A new cache entry: the body, the parse and what the prepared path needs.
// The unit text keeps its NUL when it has room for it.
void cache_insert(klpx_validator_t &v, const char *body, uint32_t blen, const parsed_annotation &pa) {
    klp_type_cache_slot_t &s = cache_victim(v);
    s.key_len = static_cast<uint16_t>(blen);
    s.ubuf_len = pa.ulen;
    s.type_ok = pa.type_ok;
    s.unit_ok = pa.unit_ok;
    s.unit_too_long = pa.unit_too_long;
    s.vtype = pa.vtype;
    s.unit = *pa.unit;
    std::memcpy(s.key, body, blen);
    std::memcpy(s.ubuf, pa.utext, pa.ulen < KLP_TYPE_CACHE_TEXT ? pa.ulen + 1u : pa.ulen);
    s.ready = pa.type_ok && pa.unit_ok && pa.ulen < KLP_TYPE_CACHE_TEXT;
    s.profile = pa.ulen != 0 && klpi_unit_has_profile(pa.utext, pa.ulen);
    s.unit_none = klpi_unit_is_none(*pa.unit);
    s.num_params = type_params(pa.vtype, s.param);
    val_plain_limits(pa.vtype, s.plain_reject, s.plain_limit);
    s.unit_copy = s.unit_none ? 0 : pa.ulen < 16 ? 1 : 2;
    s.unit_text = {s.ubuf, s.ubuf_len};
    const uint32_t slot = static_cast<uint32_t>(&s - v.tcache);
    v.tcache_last = static_cast<uint8_t>(slot + 1);
    if (v.fast && s.ready) {
        // Its parameter events for a type hook.
        klp_type_events_t &e = v.tcache_events[slot];
        e.num_params = s.num_params;
        for (uint32_t i = 0; i < s.num_params; ++i) e.param[i] = {s.param[i].kind, s.param[i].text};
        if (s.ubuf_len != 0) e.param[e.num_params++] = {KLP_TOKEN_UNIT, s.unit_text};
        uint32_t kinds[KLP_TYPE_EVENTS_PARAMS];
        for (uint32_t i = 0; i < e.num_params; ++i) kinds[i] = e.param[i].kind;
        e.shape = klp_type_events_shape(e.num_params, kinds);
        // The record of its events as the prepared way fills it, the unit
        // source on the slot's own copy of the unit text.
        klpx_data_t &d = v.tcache_rec[slot];
        val_clear(&d, sizeof d);
        d.token_type = KLP_TOKEN_TYPE;
        d.type = s.vtype;
        klpi_unit_copy_into_zeroed(d.value_unit, s.unit);
        d.data = klp_empty_sentinel;
        if (s.ubuf_len != 0 && !s.unit_none) {
            d.unit_source = s.ubuf;
            d.unit_source_length = s.ubuf_len;
        }
    }
    if (v.fast) val_index_put(v.tcache_index, val_cache_hash(body, blen), slot);
}

// The annotation's steps for a cached annotation that parsed without fault,
// whose type and unit the document's version admits, read without
// on_unverified: the state from the slot, then the events from one record in
// which only the token kind and the text change (the unit source is the same
// for all of them). The record is filled as val_value_record fills it.
bool receive_prepared(klpx_reader_s *r, const klp_type_cache_slot_t &s, const char *body, uint32_t blen) {
    klpx_validator_t &v = r->val;
    prepared_state(v, s);
    prepared_unit_text(v, s);
    if (!v.on_verified) return true;
    if (!body) body = klp_empty_sentinel;
    klpx_data_t &d = prepared_record(v, s, body, blen);
    if (!prepared_events<val_type_route::any>(v, d, s, v.tcache_events[&s - v.tcache], klp_text_ref_t{body, blen}))
        return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return true;
}

// The arguments of a linked annotation and its number, kept together (in
// the statement path's frame) for the places that need them after the
// events.
using typed_args = klp_typed_number_t;

// Where typed_statement_whole stops before the ';': the state the separate
// steps leave there (a refusal among the type events, a pause asked for
// during them, a refusal of the data event), and the result.
[[gnu::noinline, gnu::cold]] klp_typed_statement_result whole_stopped(klpx_reader_s *r, const klp_type_cache_slot_t &s,
                                                                      const typed_args &a,
                                                                      klp_typed_statement_result res) {
    klpx_validator_t &v = r->val;
    prepared_unit_copy(v, s);
    prepared_state(v, s);
    klpx_data_t &d = prepared_record(v, s, a.body.data, static_cast<uint32_t>(a.body.length));
    if (res == KLP_TYPED_VALUE_FAILED) {
        val_set_plain_accumulator(v, a.num);
        d.token_type = KLP_TOKEN_NUMBER;
        d.data = a.text.data;
        d.length = static_cast<uint32_t>(a.text.length);
    }
    if (res != KLP_TYPED_TYPE_PAUSED) val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return res;
}

// The number's data event and the ';' of typed_statement_whole, after its
// type events: with offer_digits, the digits' value is offered with the
// event (klpx_validator_t::typed_digits).
template <bool offer_digits>
[[gnu::always_inline]] inline klp_typed_statement_result whole_number(klpx_reader_s *r, const klp_type_cache_slot_t &s,
                                                                      klpx_data_t &d, const typed_args &a) {
    klpx_validator_t &v = r->val;
    if (r->lex.pause_req) return whole_stopped(r, s, a, KLP_TYPED_TYPE_PAUSED);
    v.plain_number = true;
    v.cur_rule = -1;
    d.token_type = KLP_TOKEN_NUMBER;
    val_set_text(d, a.text);
    if constexpr (offer_digits) v.typed_digits = &a.num.acc;  // (read during the event only)
    const bool taken = v.on_verified(v.userdata, KLPX_EV_DATA, &d);
    if constexpr (offer_digits) v.typed_digits = nullptr;
    if (!taken) return whole_stopped(r, s, a, KLP_TYPED_VALUE_FAILED);
    if (klp_val_value_reset_inline(v)) return KLP_TYPED_DONE_PLAIN;
    return klp_val_on_value_outro(r) ? KLP_TYPED_DONE : KLP_TYPED_VALUE_FAILED;
}

// A linked annotation and its plain number, which fits the slot's type
// and goes the plain way, then the ';' (on_verified set): the events as
// receive_prepared and the plain number deliver them, on the slot's own
// record (the reader's record keeps what the key left). The type, unit and
// accumulator that the ';' resets are written only where the statement
// stops before that reset (a refusal or a pause), and so is the unit text:
// once the ';' made "no unit" the unit in force, nothing reads the text
// kept for the unit before (every step that makes a real unit the one in
// force writes its text with it, and its events carry that text; the events
// here carry the slot's own copy). Everything else the two steps leave is
// written as they write it. Where on_verified takes no type events, the
// record is first read by the number's event (the slot's record is filled
// anew by every way that delivers on it), and the number's digits' value
// goes with that event.
template <val_type_route route>
[[gnu::always_inline]] inline klp_typed_statement_result typed_statement_whole(klpx_reader_s *r,
                                                                               const klp_type_cache_slot_t &s,
                                                                               const klp_type_events_t &e,
                                                                               klpx_data_t &d, const typed_args &a) {
    klpx_validator_t &v = r->val;
    prepared_unit_counters(v, s);
    if (route != val_type_route::hooked && v.type_events == KLP_TYPE_EVENTS_UNUSED)
        return whole_number<true>(r, s, d, a);
    d.token_type = KLP_TOKEN_TYPE;
    val_set_text(d, a.body);
    if (!prepared_events<route>(v, d, s, e, a.body)) return whole_stopped(r, s, a, KLP_TYPED_TYPE_FAILED);
    return whole_number<false>(r, s, d, a);
}

// typed_statement_whole for a read without callbacks: no events, so only
// what outlives the ';' is written.
[[gnu::always_inline]] inline klp_typed_statement_result typed_statement_silent(klpx_reader_s *r,
                                                                                const klp_type_cache_slot_t &s) {
    klpx_validator_t &v = r->val;
    prepared_unit_counters(v, s);
    v.plain_number = true;
    v.cur_rule = -1;
    if (klp_val_value_reset_inline(v)) return KLP_TYPED_DONE_PLAIN;
    return klp_val_on_value_outro(r) ? KLP_TYPED_DONE : KLP_TYPED_VALUE_FAILED;
}

// Decimal digits with an optional leading '-'.
bool plain_integer(const char *t, uint32_t n) {
    uint32_t i = n > 0 && t[0] == '-' ? 1 : 0;
    if (i == n) return false;
    for (; i < n; ++i)
        if (!val_is_decimal_digit(t[i])) return false;
    return true;
}

template <size_t N>
bool is_word(const char *t, uint32_t n, const char (&w)[N]) {
    return n == N - 1 && std::memcmp(t, w, N - 1) == 0;
}

// The annotation's steps in general.
[[gnu::noinline]] bool receive_type(klpx_reader_s *r, const klpx_raw_token_t *tok) {
    klpx_validator_t &v = r->val;
    const bool callbacks = val_has_callbacks(v);
    const char *body = tok->type_data;
    const uint32_t blen = tok->type_len;

    // 1. The annotation as written, before it is looked at.
    klpx_data_t &d = v.rec;
    if (v.on_unverified) {
        val_zero_record(v);
        d.token_type = KLP_TOKEN_TYPE;
        val_record_no_unit(d);
        d.data = body;
        d.length = blen;
        if (!klp_emit_unverified(r, KLPX_EV_TYPE_START, &d)) return false;
    }

    // 2. Parse, or take an earlier parse of the same body.
    parsed_annotation pa;
    value_unit_t fresh_unit;
    char fresh_text[256];
    const klp_type_cache_slot_t *hit = v.fast ? cache_find_indexed(v, body, blen) : cache_find(v, body, blen);
    v.tcache_last = 0;
    if (hit) {
        v.tcache_last = static_cast<uint8_t>(hit - v.tcache + 1);
        pa.vtype = hit->vtype;
        pa.unit = &hit->unit;
        pa.ulen = hit->ubuf_len;
        pa.type_ok = hit->type_ok;
        pa.unit_ok = hit->unit_ok;
        pa.unit_too_long = hit->unit_too_long;
        if (hit->ubuf_len < KLP_TYPE_CACHE_TEXT) {
            pa.utext = hit->ubuf;
        } else {
            std::memcpy(fresh_text, hit->ubuf, hit->ubuf_len);
            fresh_text[hit->ubuf_len] = 0;
            pa.utext = fresh_text;
        }
    } else {
        uint8_t ulen = 0;
        fresh_text[0] = 0;
        pa.vtype = klp_parse_type_annotation(body, blen, &pa.type_ok, &pa.unit_ok, &pa.unit_too_long, &fresh_unit,
                                             fresh_text, &ulen);
        pa.unit = &fresh_unit;
        pa.utext = fresh_text;
        pa.ulen = ulen;
        if (blen <= KLP_TYPE_CACHE_TEXT && ulen <= KLP_TYPE_CACHE_TEXT) cache_insert(v, body, blen, pa);
    }

    // 3, 4. The type itself; datetimes need notation 1.1.
    v.value_type = pa.vtype;
    if (!pa.type_ok) return val_fail(r, KLP_ERR_ILLEGAL_VALUE_TYPE);
    if (pa.vtype.family == KLP_FAMILY_DATETIME && !val_version_at_least(r->lex, 1))
        return val_fail(r, KLP_ERR_ILLEGAL_VALUE_TYPE);

    // 5. It is now the type and unit in force.
    v.inferred_default_vtype = pa.vtype;
    val_assign_unit(v.parsed_unit, *pa.unit, v.fast);
    if (!klpi_unit_is_none(v.parsed_unit)) {
        std::memcpy(v.unit_src, pa.utext, pa.ulen);
        v.unit_src[pa.ulen] = 0;
        v.unit_src_len = pa.ulen;
    }
    v.parsed_unit_serial += 1;
    v.unit_data_len = pa.ulen;
    if (pa.ulen != 0) v.has_annotation_unit = true;

    // 6. type_start as parsed, then type_family.
    if (callbacks) {
        val_value_record(v, KLP_TOKEN_TYPE, body, blen);
        if (!val_emit_verified(r, KLPX_EV_TYPE_START, &d)) return false;
        if (!val_emit_both(r, KLPX_EV_TYPE_FAMILY, &d)) return false;

        // 7. Width.
        if (pa.vtype.width != 0) {
            emit_param(d, KLP_TOKEN_TYPE_WIDTH, klp_empty_sentinel, 0);
            if (!val_emit_both(r, KLPX_EV_TYPE_PARAM, &d)) return false;
        }
        // 8. Digit base, fraction bits or epoch.
        if (pa.vtype.family == KLP_FAMILY_DATETIME) {
            if (pa.vtype.base != 0) {
                const char *name = klpx_datetime_epoch_name(pa.vtype);
                emit_param(d, KLP_TOKEN_UNIT, name, static_cast<uint32_t>(std::strlen(name)));
                if (!val_emit_both(r, KLPX_EV_TYPE_PARAM, &d)) return false;
            }
        } else if (pa.vtype.base != 0) {
            emit_param(d, pa.vtype.family == KLP_FAMILY_FLOAT_FIX ? KLP_TOKEN_TYPE_Q : KLP_TOKEN_TYPE_BASE,
                       klp_empty_sentinel, 0);
            if (!val_emit_both(r, KLPX_EV_TYPE_PARAM, &d)) return false;
        }
    }

    // 9. Unit.
    if (pa.ulen == 0) {
        if (!pa.unit_ok) return val_fail(r, pa.unit_too_long ? KLP_ERR_UNIT_TOO_LONG : KLP_ERR_UNIT_ILLEGAL);
    } else {
        if (klpi_unit_has_profile(pa.utext, pa.ulen) && !val_version_at_least(r->lex, 2))
            return val_fail(r, KLP_ERR_UNIT_ILLEGAL);
        if (!pa.unit_ok)
            return val_fail(r, pa.unit_too_long ? KLP_ERR_UNIT_TOO_LONG : klp_unit_error_code(pa.utext, pa.ulen));
        if (callbacks) {
            emit_param(d, KLP_TOKEN_UNIT, pa.utext, pa.ulen);
            if (!val_emit_both(r, KLPX_EV_TYPE_PARAM, &d)) return false;
        }
    }

    // 10. type_end.
    if (!callbacks) return true;
    emit_param(d, KLP_TOKEN_TYPE, body, blen);
    return val_emit_both(r, KLPX_EV_TYPE_END, &d);
}

// klp_val_receive_typed_statement step by step: the annotation's steps,
// then the number as klp_val_receive_value takes it, then the ';'.
[[gnu::noinline]] klp_typed_statement_result typed_statement_stepwise(klpx_reader_s *r, const klp_type_cache_slot_t &s,
                                                                      const typed_args &a) {
    const char *const body = a.body.data, *const text = a.text.data;
    const uint32_t blen = static_cast<uint32_t>(a.body.length), len = static_cast<uint32_t>(a.text.length);
    const bool dot = a.num.dot;
    klpx_validator_t &v = r->val;
    if (!receive_prepared(r, s, body, blen)) return KLP_TYPED_TYPE_FAILED;
    if (r->lex.pause_req) return KLP_TYPED_TYPE_PAUSED;
    if (dot) v.acc_has_dot = true;
    // The number: when its type takes it the plain way, its data event on
    // the record of the type events, which already holds its type, unit and
    // unit source (the prepared way has no on_unverified); else the usual
    // entry. Then the value hook of the ';'.
    const val_plain_decimal &num = a.num;
    bool fits;
    if (val_plain_number_under(v, v.value_type, text[0] == '-', num, fits)) {
        val_set_plain_accumulator(v, num);
        if (!fits) return val_fail(r, KLP_ERR_VALUE_OUT_OF_RANGE), KLP_TYPED_VALUE_FAILED;
        v.cur_rule = -1;
        if (v.on_verified) {
            klpx_data_t &d = v.rec;
            d.token_type = KLP_TOKEN_NUMBER;
            d.data = text;
            d.length = len;
            if (!v.on_verified(v.userdata, KLPX_EV_DATA, &d))
                return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED), KLP_TYPED_VALUE_FAILED;
        }
    } else if (!klp_val_receive_value(r, KLP_TOKEN_NUMBER, text, len)) {
        return KLP_TYPED_VALUE_FAILED;
    }
    return klp_val_value_reset_inline(v) || klp_val_on_value_outro(r) ? KLP_TYPED_DONE : KLP_TYPED_VALUE_FAILED;
}

// klp_val_receive_typed_statement for the slot `s`, its parameter events
// `e` and its record `d`, its type events taken as `route` says:
// decided before the events from the number's facts and the limits the
// slot's type set when it was made, whether the whole statement goes the
// plain way.
template <val_type_route route>
[[gnu::always_inline]] inline klp_typed_statement_result typed_statement(klpx_reader_s *r, const klp_type_cache_slot_t &s,
                                                             const klp_type_events_t &e, klpx_data_t &d,
                                                             const typed_args &a) {
    const klpx_validator_t &v = r->val;
    const bool negative = a.text.data[0] == '-';
    if (val_plain_takes(s.plain_reject, s.plain_limit, a.num, negative) && !v.policy.active && !v.want_unit &&
        a.body.data) {
        if (v.on_verified) return typed_statement_whole<route>(r, s, e, d, a);
        if (!v.on_unverified) return typed_statement_silent(r, s);
    }
    return typed_statement_stepwise(r, s, a);
}

}  // namespace

extern "C" {

bool klp_val_receive_type(klpx_reader_s *r, const klpx_raw_token_t *tok) {
    // With the fast paths on and without on_unverified, a cached annotation
    // that parsed without fault goes the prepared way when the document's
    // version admits its type and unit.
    klpx_validator_t &v = r->val;
    if (v.fast && !v.on_unverified) {
        const klp_type_cache_slot_t *hit = cache_find_indexed(v, tok->type_data, tok->type_len);
        if (hit && hit->ready && (hit->vtype.family != KLP_FAMILY_DATETIME || val_version_at_least(r->lex, 1)) &&
            (!hit->profile || val_version_at_least(r->lex, 2))) {
            v.tcache_last = static_cast<uint8_t>(hit - v.tcache + 1);
            return receive_prepared(r, *hit, tok->type_data, tok->type_len);
        }
    }
    return receive_type(r, tok);
}

bool klp_val_receive_type_slot(klpx_reader_s *r, uint32_t slot, const char *body, uint32_t blen) {
    r->val.tcache_last = static_cast<uint8_t>(slot + 1);
    return receive_prepared(r, r->val.tcache[slot], body, blen);
}

}  // extern "C"

namespace {

// klp_val_receive_typed_statement and its copy for a read whose type events
// go through the type hook.
template <val_type_route route>
[[gnu::always_inline]] inline klp_typed_statement_result receive_typed_statement(klpx_reader_s *r, uint32_t slot,
                                                                                 const klp_typed_number_t *n) {
    klpx_validator_t &v = r->val;
    v.tcache_last = static_cast<uint8_t>(slot + 1);
    // The slot and its record by address, kept as such (not computed again
    // from the slot number at each use).
    const klp_type_cache_slot_t *s = &v.tcache[slot];
    klpx_data_t *d = &v.tcache_rec[slot];
    asm("" : "+r"(s), "+r"(d));
    return typed_statement<route>(r, *s, v.tcache_events[slot], *d, *n);
}

}  // namespace

extern "C" {

klp_typed_statement_result klp_val_receive_typed_statement(klpx_reader_s *r, uint32_t slot,
                                                           const klp_typed_number_t *n) {
    return receive_typed_statement<val_type_route::unhooked>(r, slot, n);
}

klp_typed_statement_result klp_val_receive_typed_statement_hooked(klpx_reader_s *r, uint32_t slot,
                                                                  const klp_typed_number_t *n) {
    return receive_typed_statement<val_type_route::hooked>(r, slot, n);
}

bool klp_default_type_equiv(value_type_spec_t candidate, value_type_spec_t stored) {
    return val_default_type_equiv(candidate, stored);
}

bool klp_emit_default_type_annotation(klpx_reader_s *r, klpx_data_t *d, token_type_t kind, const char *text,
                                      uint32_t len, bool currency, const char *iu_text, uint32_t iu_len,
                                      const value_unit_t *iu_unit) {
    klpx_validator_t &v = r->val;
    const bool is_string = kind == KLP_TOKEN_STRING || kind == KLP_TOKEN_ARR_STRING;
    const bool is_bool = kind == KLP_TOKEN_BOOL;

    // The candidate: the first rule that holds decides.
    value_type_spec_t cand{KLP_FAMILY_UINT, 64, 0};
    bool width_ev = true, base_ev = true, unit_ev = true;
    if (is_string || is_bool) {
        cand = {is_string ? uint32_t{KLP_FAMILY_UTF8} : uint32_t{KLP_FAMILY_BOOL}, 0, 0};
        width_ev = base_ev = unit_ev = false;
    } else if (!v.plain_number && val_looks_like_datetime(text, len)) {
        cand.family = KLP_FAMILY_DATETIME;
        base_ev = unit_ev = false;
    } else if (v.inferred_default_vtype.family == KLP_FAMILY_DATETIME && plain_integer(text, len)) {
        // A plain count among datetimes keeps their type, silently.
        v.value_type = v.inferred_default_vtype;
        val_set_no_unit(v);
        v.unit_data_len = 7;
        return true;
    } else if (currency) {
        cand.family = KLP_FAMILY_FLOAT_DEC;
        base_ev = false;
    } else if (v.acc_has_dot || v.acc_has_exp) {
        cand.family = KLP_FAMILY_FLOAT;
    } else if (len > 0 && text[0] == '-') {
        cand.family = KLP_FAMILY_SINT;
    } else if (is_word(text, len, "nan") || is_word(text, len, "inf") || is_word(text, len, "ninf")) {
        cand.family = KLP_FAMILY_FLOAT;
    }

    // 1. Equivalent to the type already inferred in this value: silent.
    if (klp_default_type_equiv(cand, v.inferred_default_vtype)) {
        v.value_type = {cand.family, is_string || is_bool ? 0u : 64u, 0};
        val_set_no_unit(v);
        v.unit_data_len = is_string || is_bool ? 0 : 7;
        return true;
    }

    // 2. The candidate is the type in force.
    v.inferred_default_vtype = cand;
    v.value_type = cand;
    const bool with_iu = iu_unit != nullptr && unit_ev;
    if (with_iu) {
        val_assign_unit(v.parsed_unit, *iu_unit, v.fast);
        val_keep_unit_text(v, iu_text, iu_len);
    } else {
        val_set_no_unit(v);
    }
    v.unit_data_len = static_cast<uint8_t>(unit_ev ? (with_iu ? (iu_len < 255 ? iu_len : 255) : 7) : 0);

    // 3-5. The events; while the unit in force is "no unit", on one
    //      prepared record.
    if (!val_has_callbacks(v)) return true;
    if (v.fast && val_is_no_unit_constant(v.parsed_unit)) {
        if (!val_emit_inferred_type(v, val_type_listeners(v), cand, width_ev, base_ev, unit_ev,
                                    iu_unit ? iu_text : "no_unit", iu_unit ? iu_len : 7))
            return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
        return true;
    }
    uint32_t wlen = 0;
    const char *word = val_family_word(cand.family, wlen);
    if (v.on_unverified || !v.fast) {
        d = &val_zero_record(v);
        d->token_type = KLP_TOKEN_TYPE;
        val_record_no_unit(*d);
        d->data = word;
        d->length = wlen;
        if (!klp_emit_unverified(r, KLPX_EV_TYPE_START, d)) return false;
    }
    d = &val_value_record(v, KLP_TOKEN_TYPE, word, wlen);
    if (!val_emit_verified(r, KLPX_EV_TYPE_START, d)) return false;
    if (!val_emit_both(r, KLPX_EV_TYPE_FAMILY, d)) return false;
    if (width_ev) {
        emit_param(*d, KLP_TOKEN_TYPE_WIDTH, klp_empty_sentinel, 0);
        if (!val_emit_both(r, KLPX_EV_TYPE_PARAM, d)) return false;
    }
    if (base_ev) {
        emit_param(*d, KLP_TOKEN_TYPE_BASE, klp_empty_sentinel, 0);
        if (!val_emit_both(r, KLPX_EV_TYPE_PARAM, d)) return false;
    }
    if (unit_ev) {
        if (iu_unit != nullptr)
            emit_param(*d, KLP_TOKEN_UNIT, iu_text, iu_len);
        else
            emit_param(*d, KLP_TOKEN_UNIT, "no_unit", 7);
        if (!val_emit_both(r, KLPX_EV_TYPE_PARAM, d)) return false;
    }
    emit_param(*d, KLP_TOKEN_TYPE, word, wlen);
    return val_emit_both(r, KLPX_EV_TYPE_END, d);
}

}  // extern "C"

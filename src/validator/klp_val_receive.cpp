// Completed tokens from the lexer: keys become assign_start, annotations go
// to the type path, and values (after keyword resolution, their inline unit
// and their type) become data events.
#include "klp_val_values.h"
#include "klp_val_statement.h"

#include "kelpix_currency.h"
#include "klp_unit_parse.h"

#include <cstring>

using namespace klpi;

namespace {

enum class keyword { none, null, yes, no, number_word };

inline keyword classify_symbol(const char *t, uint32_t n) {
    switch (n) {
    case 2: return std::memcmp(t, "on", 2) == 0 ? keyword::yes : keyword::none;
    case 3:
        if (std::memcmp(t, "off", 3) == 0) return keyword::no;
        if (std::memcmp(t, "nan", 3) == 0 || std::memcmp(t, "inf", 3) == 0) return keyword::number_word;
        return keyword::none;
    case 4:
        if (std::memcmp(t, "true", 4) == 0) return keyword::yes;
        if (std::memcmp(t, "null", 4) == 0) return keyword::null;
        if (std::memcmp(t, "ninf", 4) == 0) return keyword::number_word;
        return keyword::none;
    case 5: return std::memcmp(t, "false", 5) == 0 ? keyword::no : keyword::none;
    default: return keyword::none;
    }
}

// The parse of an inline unit text, through the cache of recent texts.
// Returns the unit, whether it parsed and whether the text names a profile;
// the reference stays valid until the next token. With the fast paths on
// the cache is found through its index and remembers the profile test.
const value_unit_t &inline_unit(klpx_validator_t &v, const char *t, uint32_t n, bool &ok, bool &profile,
                                value_unit_t &scratch) {
    const bool indexed = v.fast && n <= KLP_IU_CACHE_TEXT;
    const uint64_t h = indexed ? val_cache_hash(t, n) : 0;
    if (indexed) {
        const int at = val_index_find(v.iucache_index, v.iucache, h, t, n);
        if (at >= 0) {
            ok = v.iucache[at].ok;
            profile = v.iucache[at].profile;
            return v.iucache[at].unit;
        }
    }
    for (uint32_t i = 0; i < v.iucache_count; ++i) {
        const klp_iu_cache_slot_t &s = v.iucache[i];
        if (s.key_len != n) continue;
        if (v.fast && n != 0 && (s.key[0] != t[0] || s.key[n - 1] != t[n - 1])) continue;
        if (v.fast ? val_same_bytes(s.key, t, n) : std::memcmp(s.key, t, n) == 0) {
            if (indexed) val_index_put(v.iucache_index, h, i);
            ok = s.ok;
            profile = v.fast ? s.profile : klpi_unit_has_profile(t, n);
            return s.unit;
        }
    }
    scratch = klp_parse_unit_n(t, n, &ok);
    profile = klpi_unit_has_profile(t, n);
    if (n > KLP_IU_CACHE_TEXT) return scratch;
    klp_iu_cache_slot_t *s;
    if (v.iucache_count < KLP_IU_CACHE_SLOTS) {
        s = &v.iucache[v.iucache_count++];
    } else {
        s = &v.iucache[v.iucache_next];
        if (v.fast) val_index_drop(v.iucache_index, val_cache_hash(s->key, s->key_len), v.iucache_next);
        v.iucache_next = static_cast<uint8_t>((v.iucache_next + 1) % KLP_IU_CACHE_SLOTS);
    }
    s->key_len = static_cast<uint8_t>(n);
    s->ok = ok;
    s->profile = profile;
    s->unit = scratch;
    std::memcpy(s->key, t, n);
    if (indexed) val_index_put(v.iucache_index, h, static_cast<uint32_t>(s - v.iucache));
    return s->unit;
}

bool single_currency(const value_unit_t &u) {
    return u.num_components == 1 && klp_unit_is_currency(u.components[0].base);
}

// The data event of a value: current type and unit, the value text.
bool emit_data(klpx_reader_s *r, uint32_t kind, const char *text, uint32_t len) {
    return val_emit_both(r, KLPX_EV_DATA, &val_value_record(r->val, kind, text, len));
}

// Every token but annotations that the plain paths below do not take.
[[gnu::noinline]] bool receive_general_value(klpx_reader_s *r, const klpx_raw_token_t *tok) {
    klpx_validator_t &v = r->val;
    klpx_data_t &d = v.rec;

    if (tok->event == KLPX_EV_ASSIGN_START) {
        // With per-field unit rules installed the key becomes the pending key
        // of the key path.
        if (v.policy.num_rules != 0) klp_path_set_key(&v.key_path, tok->str_data, tok->str_len);
        if (!val_has_callbacks(v)) return true;
        return val_emit_both(r, KLPX_EV_ASSIGN_START, &val_value_record(v, KLP_TOKEN_IDENTIFIER, tok->str_data, tok->str_len));
    }

    uint32_t kind = tok->type;
    const char *text = tok->str_data;
    uint32_t len = tok->str_len;

    bool word = false;  // "nan", "inf" or "ninf"
    if (kind == KLP_TOKEN_SYMBOL) {
        switch (classify_symbol(text, len)) {
        case keyword::null: kind = KLP_TOKEN_NULL; break;
        case keyword::yes:
            kind = KLP_TOKEN_BOOL;
            text = "true";
            len = 4;
            break;
        case keyword::no:
            kind = KLP_TOKEN_BOOL;
            text = "false";
            len = 5;
            break;
        case keyword::number_word:
            kind = KLP_TOKEN_NUMBER;
            word = true;
            break;
        case keyword::none: break;
        }
    }

    if (kind == KLP_TOKEN_NULL) {
        if (!val_has_callbacks(v)) return true;
        return emit_data(r, KLP_TOKEN_NULL, klp_empty_sentinel, 0);
    }

    if (kind == KLP_TOKEN_BOOL) {
        if (v.value_type.family == KLP_FAMILY_NONE &&
            !klp_emit_default_type_annotation(r, &d, KLP_TOKEN_BOOL, text, len, false, nullptr, 0, nullptr))
            return false;
        if (v.value_type.family != KLP_FAMILY_BOOL) return val_fail(r, KLP_ERR_TYPE_VALUE_MISMATCH);
        if (!val_has_callbacks(v)) return true;
        return emit_data(r, KLP_TOKEN_BOOL, text, len);
    }

    const bool is_number = kind == KLP_TOKEN_NUMBER || kind == KLP_TOKEN_ARR_NUMBER;
    const bool is_string = kind == KLP_TOKEN_STRING || kind == KLP_TOKEN_ARR_STRING;
    // A plain decimal number is scanned once: it is no datetime literal, and
    // its base-10 digits are accumulated here.
    val_plain_decimal plain{};
    v.plain_number = v.fast && is_number && !word && val_scan_plain_decimal(text, len, plain);

    // 1. The inline unit.
    const uint32_t iu_len = tok->inline_unit_len;
    const char *iu_text = tok->inline_unit_data;
    bool iu_ok = false, iu_profile = false;
    value_unit_t iu_scratch;
    const value_unit_t *iu = nullptr;
    if (iu_len != 0) iu = &inline_unit(v, iu_text, iu_len, iu_ok, iu_profile, iu_scratch);

    // 2. A datetime literal becomes the seconds from the epoch of its type.
    char seconds[VAL_SECONDS_TEXT];
    const char *frac = nullptr;
    uint32_t frac_len = 0;
    if (is_number && !v.plain_number && val_looks_like_datetime(text, len)) {
        if (!val_version_at_least(r->lex, 1)) return val_fail(r, KLP_ERR_ILLEGAL_VALUE_TYPE);
        if (iu_len != 0) return val_fail(r, KLP_ERR_UNIT_ILLEGAL);
        if (v.value_type.family == KLP_FAMILY_NONE &&
            !klp_emit_default_type_annotation(r, &d, static_cast<token_type_t>(kind), text, len, false, nullptr, 0,
                                              nullptr))
            return false;
        if (v.value_type.family != KLP_FAMILY_DATETIME) return val_fail(r, KLP_ERR_TYPE_VALUE_MISMATCH);
        uint32_t seconds_len = 0, frac_at = 0;
        const error_code_t code = val_datetime_seconds(v.value_type, text, len, seconds, seconds_len, frac_at, frac_len);
        if (code != KLP_ERR_NONE) return val_fail(r, code);
        if (frac_len != 0) frac = text + frac_at;
        text = seconds;
        len = seconds_len;
    }

    // 3. A type for a value that has none.
    if (v.value_type.family == KLP_FAMILY_NONE && (is_number || is_string)) {
        if (iu_profile && !val_version_at_least(r->lex, 2)) return val_fail(r, KLP_ERR_UNIT_ILLEGAL);
        if (iu_len != 0 && !iu_ok) return val_fail(r, klp_unit_error_code(iu_text, iu_len));
        const bool currency = iu != nullptr && single_currency(*iu);
        if (!klp_emit_default_type_annotation(r, &d, static_cast<token_type_t>(kind), text, len, currency,
                                              iu ? iu_text : nullptr, iu ? iu_len : 0, iu))
            return false;
    }

    // 4-6. Digits in the base, the fit of the token to the type, the range
    //      of integers. Symbols and references fit no type.
    if (is_number || is_string) {
        error_code_t code = KLP_ERR_NONE;
        if (v.plain_number && val_digit_base(v.value_type) == 10 &&
            !(text[0] == '-' && v.value_type.family == KLP_FAMILY_UINT)) {
            v.acc_value = plain.acc;
            v.acc_overflow = plain.overflow;
            v.acc_has_dot = plain.dot;
            v.acc_has_exp = false;
            v.acc_exp_state = 0;
        } else {
            code = val_accumulate_digits(v, kind, word, text, len);
        }
        if (code == KLP_ERR_NONE) code = klp_validate_type_value_compat(&v, kind, word, text);
        if (code == KLP_ERR_NONE) code = klp_check_acc_range(&v, word, text);
        if (code != KLP_ERR_NONE) return val_fail(r, code);
    } else if (v.value_type.family != KLP_FAMILY_NONE) {
        return val_fail(r, KLP_ERR_TYPE_VALUE_MISMATCH);
    }

    // 7. The inline unit becomes the value's unit.
    if (iu_len != 0) {
        if (v.value_type.family == KLP_FAMILY_DATETIME) return val_fail(r, KLP_ERR_UNIT_ILLEGAL);
        if (iu_profile && !val_version_at_least(r->lex, 2)) return val_fail(r, KLP_ERR_UNIT_ILLEGAL);
        if (!iu_ok) return val_fail(r, klp_unit_error_code(iu_text, iu_len));
        if (v.has_annotation_unit) {
            if (!klp_unit_equal(*iu, v.parsed_unit)) return val_fail(r, KLP_ERR_UNIT_MISMATCH);
        } else {
            val_assign_unit(v.parsed_unit, *iu, v.fast);
            val_keep_unit_text(v, iu_text, iu_len);
            if (!val_is_no_unit_constant(*iu)) v.parsed_unit_serial += 1;
        }
    }

    // 8-10. The record; for numeric values the unit policy's verdict and a
    //       requested conversion; then the data event.
    v.cur_rule = -1;
    const bool unit_checks = (is_number || is_string) && val_family_is_numeric(v.value_type.family) &&
                             (v.policy.active || v.want_unit);
    if (!unit_checks && !val_has_callbacks(v)) return true;
    val_value_record(v, kind, text, len);
    d.frac_data = frac;
    d.frac_length = frac_len;
    if (unit_checks) {
        val_attach_unit_source(v, d);
        klp_unit_target_t target;
        if (!klp_resolve_unit_target(r, &d, &target) || !klp_apply_want_unit(r, &d, &target)) return false;
        if (!val_has_callbacks(v)) return true;
    }
    return val_emit_both(r, KLPX_EV_DATA, &d);
}

// Every token the plain paths below do not take: annotations go to the
// type path without passing the value path's frame.
inline bool receive_general(klpx_reader_s *r, const klpx_raw_token_t *tok) {
    if (tok->type == KLP_TOKEN_TYPE) return klp_val_receive_type(r, tok);
    return receive_general_value(r, tok);
}

// The type events of the inferred type in force, with the "no unit"
// constant, to on_verified alone (set): val_emit_inferred_type with
// "no_unit" as the unit parameter, out of line so that the few values it
// keeps across the calls stay in registers. False when refused.
[[gnu::noinline]] bool emit_inferred_to_verified(klpx_validator_t &v, bool params) {
    const klpx_event_fn fn = v.on_verified;
    void *const ud = v.userdata;
    uint32_t wlen = 0;
    const char *word = val_family_word(v.value_type.family, wlen);
    klpx_data_t &d = val_no_unit_record(v, v.value_type, KLP_TOKEN_TYPE, word, wlen, false);
    // (The events end on the record as it is here.)
    return v.type_events == KLP_TYPE_EVENTS_UNUSED || val_inferred_events_to(fn, ud, d, params, word, wlen);
}

// The token `kind`, `text`, `len` has no inline unit; the general path gets
// it as a raw token with empty annotation and unit texts.
[[gnu::noinline]] bool receive_general_plain(klpx_reader_s *r, uint32_t kind, const char *text, uint32_t len) {
    klpx_raw_token_t tok;
    tok.type = static_cast<token_type_t>(kind);
    tok.event = kind == KLP_TOKEN_IDENTIFIER ? KLPX_EV_ASSIGN_START : KLPX_EV_DATA;
    tok.str_data = text;
    tok.str_len = len;
    tok.type_data = klp_empty_sentinel;
    tok.type_len = 0;
    tok.inline_unit_data = klp_empty_sentinel;
    tok.inline_unit_len = 0;
    return receive_general(r, &tok);
}

// A plain decimal number (see val_scan_plain_decimal; `num` is its scan),
// without an inline unit, under an annotated type with a real unit (see
// val_plain_number_under). The general path's steps for it, in its order: the
// accumulator, the range, then the data event on a record filled from the
// type and unit in force. Every other token goes to the general path before
// anything changes.
[[gnu::always_inline]] inline bool annotated_number(klpx_reader_s *r, uint32_t kind, const char *text, uint32_t len,
                                        const val_plain_decimal &num) {
    klpx_validator_t &v = r->val;
    const value_type_spec_t vt = v.value_type;
    bool fits;
    if (!val_plain_number_under(v, vt, text[0] == '-', num, fits)) return receive_general_plain(r, kind, text, len);
    val_set_plain_accumulator(v, num);
    if (!fits) return val_fail(r, KLP_ERR_VALUE_OUT_OF_RANGE);
    v.cur_rule = -1;
    if (!val_has_callbacks(v)) return true;

    // The record as val_value_record fills it, the unit source attached.
    klpx_data_t &d = v.rec;
    d.token_type = kind;
    d.type = vt;
    val_fill_unit_record(v, d, v.parsed_unit, klpi_unit_is_none(v.parsed_unit), text, len);
    return val_emit_prepared(r, KLPX_EV_DATA, d);
}

// A value token without an inline unit under an annotated type with a real
// unit: plain decimal numbers as annotated_number takes them, every other
// token the general way.
[[gnu::noinline]] bool receive_annotated(klpx_reader_s *r, uint32_t kind, const char *text, uint32_t len) {
    val_plain_decimal num;
    if ((kind != KLP_TOKEN_NUMBER && kind != KLP_TOKEN_ARR_NUMBER) || !val_scan_plain_decimal(text, len, num))
        return receive_general_plain(r, kind, text, len);
    return annotated_number(r, kind, text, len, num);
}

// The data event of a value under an annotated type whose unit is a plain
// "no unit", on the prepared record, to the callbacks set.
[[gnu::always_inline]] inline bool typed_data_event(klpx_reader_s *r, uint32_t kind, const char *text, uint32_t len) {
    klpx_validator_t &v = r->val;
    if (!val_has_callbacks(v)) return true;
    klpx_data_t &d = val_no_unit_record(v, v.value_type, kind, text, len, v.parsed_unit.num_components == 0);
    if (v.on_unverified) return val_listeners(v).deliver(KLPX_EV_DATA, d) || val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return v.on_verified(v.userdata, KLPX_EV_DATA, &d) || val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
}

// A plain decimal number (`num` its scan) without an inline unit under an
// annotated type whose unit is a plain "no unit" (see val_plain_number_under):
// the general path's steps, state changes and errors in its order, the data
// event on the prepared record. Every other number goes to the general path
// before anything changes.
[[gnu::always_inline]] inline bool typed_number(klpx_reader_s *r, uint32_t kind, const char *text, uint32_t len,
                                    const val_plain_decimal &num) {
    klpx_validator_t &v = r->val;
    bool fits;
    if (!val_plain_number_under(v, v.value_type, text[0] == '-', num, fits))
        return receive_general_plain(r, kind, text, len);
    val_set_plain_accumulator(v, num);
    if (!fits) return val_fail(r, KLP_ERR_VALUE_OUT_OF_RANGE);
    v.cur_rule = -1;
    return typed_data_event(r, kind, text, len);
}

// A value token without an inline unit under an annotated type whose unit
// is a plain "no unit": a bool keyword under bool, a string under utf8, a
// plain decimal number as typed_number takes it. Every other token goes to
// the general path before anything changes.
[[gnu::noinline]] bool receive_typed(klpx_reader_s *r, uint32_t kind, const char *text, uint32_t len) {
    klpx_validator_t &v = r->val;
    const uint32_t family = v.value_type.family;
    if (kind == KLP_TOKEN_NUMBER || kind == KLP_TOKEN_ARR_NUMBER) {
        val_plain_decimal num;
        if (!val_scan_plain_decimal(text, len, num)) return receive_general_plain(r, kind, text, len);
        return typed_number(r, kind, text, len, num);
    }
    if (kind == KLP_TOKEN_STRING || kind == KLP_TOKEN_ARR_STRING) {
        if (family != KLP_FAMILY_UTF8) return receive_general_plain(r, kind, text, len);
        val_clear_digits(v);
        v.plain_number = false;
        v.cur_rule = -1;
        return typed_data_event(r, kind, text, len);
    }
    if (kind == KLP_TOKEN_SYMBOL && family == KLP_FAMILY_BOOL) {
        const keyword k = classify_symbol(text, len);
        if (k == keyword::yes) return typed_data_event(r, KLP_TOKEN_BOOL, "true", 4);
        if (k == keyword::no) return typed_data_event(r, KLP_TOKEN_BOOL, "false", 5);
    }
    return receive_general_plain(r, kind, text, len);
}

// A value token without an inline unit while no type is in force (its
// inferred type brings "no unit"): a bool keyword, a string (utf8), or a
// plain decimal number (uint, sint or float of 64 bits), with no unit
// conversion asked for. Numbers are checked from the digits of one scan.
// The steps, state changes, events (on one prepared record) and errors are
// the general path's, in its order; every other token goes to the general
// path before anything changes.
[[gnu::noinline]] bool receive_plain_value(klpx_reader_s *r, uint32_t kind, const char *text, uint32_t len) {
    klpx_validator_t &v = r->val;
    const uint32_t kind0 = kind;
    const char *const text0 = text;
    const uint32_t len0 = len;
    // Any token not taken here, before anything changed.
    const auto general = [&] { return receive_general_plain(r, kind0, text0, len0); };
    if (!v.fast || v.value_type.family != KLP_FAMILY_NONE) return general();

    // 1. What the token is, and the type it gets; nothing changes yet.
    enum { boolean, string, number } what;
    value_type_spec_t type;
    val_plain_decimal num{};
    bool negative = false;
    if (kind == KLP_TOKEN_SYMBOL) {
        const keyword k = classify_symbol(text, len);
        if (k != keyword::yes && k != keyword::no) return general();
        type = value_type_spec_t{KLP_FAMILY_BOOL, 0, 0};
        what = boolean;
        kind = KLP_TOKEN_BOOL;
        text = k == keyword::yes ? "true" : "false";
        len = k == keyword::yes ? 4 : 5;
    } else if (kind == KLP_TOKEN_STRING || kind == KLP_TOKEN_ARR_STRING) {
        type = value_type_spec_t{KLP_FAMILY_UTF8, 0, 0};
        what = string;
    } else if (kind == KLP_TOKEN_NUMBER || kind == KLP_TOKEN_ARR_NUMBER) {
        if (!val_scan_plain_decimal(text, len, num)) return general();
        negative = text[0] == '-';
        // A plain count among datetimes takes their type.
        if (!num.dot && v.inferred_default_vtype.family == KLP_FAMILY_DATETIME) return general();
        // Float after a fraction or an exponent, sint with a sign, else
        // uint; all 64 bits.
        type = value_type_spec_t{v.acc_has_dot || v.acc_has_exp ? uint32_t{KLP_FAMILY_FLOAT}
                                 : negative                     ? uint32_t{KLP_FAMILY_SINT}
                                                                : uint32_t{KLP_FAMILY_UINT},
                                 64, 0};
        // An integer with a fraction is no plain uint or sint.
        if (num.dot && type.family != KLP_FAMILY_FLOAT) return general();
        // Numeric values meet the unit policy and want_unit the general way.
        if (v.policy.active || v.want_unit) return general();
        what = number;
    } else {
        return general();
    }

    // 2. The digits and the range, decided now; the accumulator is set
    //    before the type events (nothing reads it in between, and a refused
    //    event ends the read), the range error comes after them.
    bool fits = true;
    if (what == string) {
        val_clear_digits(v);
    } else if (what == number) {
        v.acc_value = num.acc;
        v.acc_overflow = num.overflow;
        v.acc_has_dot = num.dot;
        v.acc_has_exp = false;
        v.acc_exp_state = 0;
        if (type.family != KLP_FAMILY_FLOAT) {
            const uint32_t w = type.width == 0 ? 64 : type.width;
            fits = !num.overflow && num.acc <= val_int_max_acc(type.family, w, negative);
        }
    }
    if (what != boolean) v.plain_number = what == number;

    // 3. The inferred type: silent when it stands for the type inferred
    //    before in this value, else with its type events.
    bool prepared = false;  // the record holds the type and unit of the value
    const bool silent = val_default_type_equiv(type, v.inferred_default_vtype);
    if (!silent) v.inferred_default_vtype = type;
    v.value_type = type;
    val_set_no_unit(v);
    v.unit_data_len = what == number ? 7 : 0;
    if (!silent && val_has_callbacks(v)) {
        const bool params = what == number;
        const bool ok = v.on_unverified ? val_emit_inferred_type(v, val_listeners(v), type, params, params, params,
                                                                 "no_unit", 7)
                                        : emit_inferred_to_verified(v, params);
        if (!ok) return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
        prepared = true;
    }
    if (!fits) return val_fail(r, KLP_ERR_VALUE_OUT_OF_RANGE);
    if (what != boolean) v.cur_rule = -1;

    // 4. The data event.
    if (!val_has_callbacks(v)) return true;
    klpx_data_t &d = v.rec;
    if (prepared)
        val_set_token(d, kind, text, len);
    else
        val_no_unit_record(v, v.value_type, kind, text, len, v.parsed_unit.num_components == 0);
    if (v.on_unverified) return val_listeners(v).deliver(KLPX_EV_DATA, d) || val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return v.on_verified(v.userdata, KLPX_EV_DATA, &d) || val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
}

// A value token without an inline unit: under an annotated type the typed
// path (its unit a plain "no unit") or the annotated one (a real unit), else
// the plain one (each hands the rest to the general path).
inline bool receive_plain(klpx_reader_s *r, uint32_t kind, const char *text, uint32_t len) {
    const klpx_validator_t &v = r->val;
    if (v.fast && v.value_type.family != KLP_FAMILY_NONE)
        return val_is_plain_no_unit(v.parsed_unit) ? receive_typed(r, kind, text, len)
                                                   : receive_annotated(r, kind, text, len);
    return receive_plain_value(r, kind, text, len);
}

}  // namespace

extern "C" {

// A key on the shortest path (see val_plain_verified) with no
// per-field unit rules installed: one record, one call.
bool klp_val_receive_key(klpx_reader_s *r, const char *text, uint32_t len) {
    const klpx_validator_t &v = r->val;
    // Without callbacks and per-field rules a key changes nothing.
    if (v.fast && !val_has_callbacks(v) && v.policy.num_rules == 0) return true;
    if (!val_plain_event_applies(v)) return receive_general_plain(r, KLP_TOKEN_IDENTIFIER, text, len);
    return val_deliver_plain_ready(r, KLPX_EV_ASSIGN_START, KLP_TOKEN_IDENTIFIER, text, len);
}

bool klp_val_receive_value(klpx_reader_s *r, token_type_t kind, const char *text, uint32_t len) {
    return receive_plain(r, kind, text, len);
}

bool klp_val_receive(klpx_reader_s *r, const klpx_raw_token_t *tok) {
    // (The key path checks the switch itself.)
    if (tok->event == KLPX_EV_ASSIGN_START) return klp_val_receive_key(r, tok->str_data, tok->str_len);
    if (!r->val.fast || tok->type == KLP_TOKEN_TYPE || tok->inline_unit_len != 0) return receive_general(r, tok);
    return receive_plain(r, tok->type, tok->str_data, tok->str_len);
}

}  // extern "C"

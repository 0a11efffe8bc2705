// The writer object: open, version directive, events (check, write,
// observe), octet chunks, flush and finish, and the sticky error.
#include "klp_writer.h"

#include "klp_alloc.h"
#include "klp_io_impl.h"
#include "klp_fast_paths.h"

#include <cstddef>
#include <cstring>

namespace {

inline bool sink_has_push(const klpx_writer_t *w) { return klpi::sink_view(&w->ser.sink).push != nullptr; }
inline bool sink_is_mem(const klpx_writer_t *w) { return klpi::sink_view(&w->ser.sink).is_mem; }

// The code of a failed output step: the serializer's own cause, else the
// sink's refusal.
error_code_t output_error(const klpx_writer_t *w) {
    if (w->ser.ser_error != KLP_ERR_NONE) return w->ser.ser_error;
    return sink_is_mem(w) ? KLP_ERR_SINK_BUFFER_EXHAUSTED : KLP_ERR_WRITING_TO_SINK;
}

constexpr auto fail = klp_writer_fail;

bool call_sink_flush(klpx_writer_t *w) {
    const klp_sink_impl_t v = klpi::sink_view(&w->ser.sink);
    return v.flush == nullptr || v.flush(&w->ser.sink);
}

inline bool is_no_unit(const value_unit_t &u) { return klpi_unit_is_none(u); }

constexpr auto family_numeric = klp_writer_family_numeric;

inline bool token_is_text_value(uint32_t t) {
    return t == KLP_TOKEN_NUMBER || t == KLP_TOKEN_STRING || t == KLP_TOKEN_ARR_NUMBER ||
           t == KLP_TOKEN_ARR_STRING;
}

}  // namespace

[[gnu::cold]] void klp_w_drop_value_text(klpx_serializer_t &s) {
    klpi::xfree(s.ser_value_text);
    s.ser_value_text = nullptr;
}

namespace {

// Serializes one event and hands it to on_event; the event was checked.
bool write_checked(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    klpx_serializer_t &s = w->ser;
    s.ser_error = KLP_ERR_NONE;
    if (s.ser_value_text) {
        klpi::xfree(s.ser_value_text);
        s.ser_value_text = nullptr;
    }
    s.ser_value_len = 0;
    if (ev == KLPX_EV_TYPE_END && !is_no_unit(w->ann_unit) && !(w->ann_seen & KLP_ANN_UNIT) &&
        family_numeric(w->ann_family)) {
        // A unit given with type_start belongs in the annotation even when no
        // unit parameter came.
        klpx_data_t p{};
        p.token_type = KLP_TOKEN_UNIT;
        p.type = w->ann_type;
        p.value_unit = w->ann_unit;
        p.data = "";
        if (!klp_ser_serialize_event(&s, KLPX_EV_TYPE_PARAM, &p)) return fail(w, output_error(w));
        w->ann_seen |= KLP_ANN_UNIT;
    }
    if (!klp_ser_serialize_event(&s, ev, d)) return fail(w, output_error(w));
    if (s.on_event) {
        const klpx_data_t *seen = d;
        klpx_data_t copy;
        if (s.ser_value_text && d) {
            copy = *d;
            copy.data = s.ser_value_text;
            copy.length = s.ser_value_len;
            copy.value_unit = s.ser_value_unit;
            seen = &copy;
        }
        if (!s.on_event(s.event_userdata, ev, seen)) return fail(w, KLP_ERR_SCANNER_CALLBACK_FAILED);
    }
    return true;
}

bool write_event(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d);

}  // namespace

extern "C" {

void klp_writer_set_error(klpx_writer_t *w, error_code_t code) {
    if (w == nullptr) return;
    klp_writer_settle(w);
    w->val.last_error = code;
    w->val.error_offset = klp_ser_output_offset(&w->ser);
}

void klp_writer_init(klpx_writer_t *w, const klpx_write_flags_t *opts) {
    klpi::xfree(w->ser.ser_value_text);
    uint8_t mu = 64, ms = 64;
    if (opts) {
        if (opts->max_array_nesting) mu = opts->max_array_nesting;
        if (opts->max_struct_nesting) ms = opts->max_struct_nesting;
    }
    klp_ser_init(&w->ser, nullptr, false, mu, ms, opts ? opts->unit_flags : 0);
    if (opts) {
        w->ser.event_userdata = opts->userdata;
        w->ser.on_event = opts->on_event;
    }
    // The validator fields the writer uses; its caches and the unit policy
    // are left as they are (the policy survives every open).
    klpx_validator_t &v = w->val;
    v.value_type = value_type_spec_t{};
    v.parsed_unit = klp_unit_no_unit;
    v.unit_src_len = 0;
    v.last_error = KLP_ERR_NONE;
    v.error_offset = 0;
    v.on_error = opts ? opts->on_error : nullptr;
    v.cur_rule = -1;
    klp_path_reset(&v.key_path);
    // The scalar fields; the per-depth tables are set when their row opens.
    w->usrc_keys = 0;
    w->ann_unit = value_unit_t{};
    w->gov_unit = value_unit_t{};
    w->ann_family = KLP_FAMILY_NONE;
    w->gov_typed = false;
    w->last_ann_type = w->ann_type = w->gov_type = value_type_spec_t{};
    w->usrc_cache_count = w->usrc_cache_next = 0;
    w->ann_seen = 0;
    w->inferred = value_type_spec_t{};
    w->last_event = KLPX_EV_STREAM_START;
    w->fast = klpi::fast_paths_on();
    w->fast_unobserved = w->fast && w->ser.on_event == nullptr;
    w->row_run = false;
    w->steady = false;
    for (klp_w_ann_memo_t &m : w->ann_memo) m.valid = false;
    for (uint32_t i = 0; i < KLP_W_REPLAY_SLOTS; ++i) {
        w->replay.slot[i].valid = false;
        w->replay.slot[i].succ = static_cast<uint8_t>((i + 1) % KLP_W_REPLAY_SLOTS);
    }
    w->replay.held = 0;
    w->replay.cur = 0;
    w->replay.recording = false;
}

uint8_t *klp_writer_mux_chunk(klpx_writer_t *w) {
    if (w == nullptr) return nullptr;
    if (w->mux_chunk == nullptr) w->mux_chunk = static_cast<uint8_t *>(klpi::xmalloc(KLP_WRITER_CHUNK_MAX));
    return w->mux_chunk;
}

void klp_writer_fail_finish(klpx_writer_t *w) {
    if (!klp_ser_flush_wbuf(&w->ser)) return;
    (void)call_sink_flush(w);
}

klpx_writer_t *klpx_writer_create(void) {
    auto *w = static_cast<klpx_writer_t *>(klpi::xcalloc(1, sizeof(klpx_writer_t)));
    return w;
}

void klpx_writer_destroy(klpx_writer_t *w) {
    if (w == nullptr) return;
    klpi::xfree(w->ser.ser_value_text);
    klpx_reader_destroy(w->usrc_probe);
    klpi::xfree(w->mux_chunk);
    klp_val_free(&w->val);
    klpi::xfree(w);
}

bool klpx_open_write_sink(klpx_writer_t *w, const klpx_sink_t *sink, bool pretty, const klpx_write_flags_t *opts) {
    if (w == nullptr || sink == nullptr || klpi::sink_view(sink).push == nullptr) return false;
    klp_writer_init(w, opts);
    klp_ser_set_sink(&w->ser, sink);
    w->ser.pretty = pretty;
    if (opts && opts->emit_version) return klpx_write_version(w, 1, 2);
    return true;
}

bool klpx_open_write_mem(klpx_writer_t *w, void *buf, uint64_t cap, bool pretty, const klpx_write_flags_t *opts) {
    if (w == nullptr || buf == nullptr) return false;
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, buf, cap);
    return klpx_open_write_sink(w, &sink, pretty, opts);
}

bool klpx_write_version(klpx_writer_t *w, uint16_t major, uint16_t minor) {
    klp_writer_settle(w);
    if (w == nullptr || w->val.last_error != KLP_ERR_NONE) return false;
    klpx_serializer_t &s = w->ser;
    if (s.finished || s.stream_begun || s.version_emitted || !sink_has_push(w))
        return fail(w, KLP_ERR_INVALID_ARGUMENT);
    s.ser_error = KLP_ERR_NONE;
    if (!klp_ser_emit_version(&s, major, minor)) return fail(w, output_error(w));
    return true;
}

}  // extern "C"

namespace {

// An event that needs none of the steps below: a fast path or the general
// steps.
inline bool write_event_direct(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    if (w->fast) return klp_w_write_event_fast(w, ev, d);
    return klp_writer_write_event_general(w, ev, d);
}

// An event that meets held annotation events, or that opens an annotation,
// that neither the remembered annotation the held events follow nor the
// two latest (klp_w_replay_start) take: another remembered annotation, when
// one stands in for it.
KLP_W_HOT [[gnu::noinline]] bool write_event_unheld(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    if (klp_w_replay_take(w, ev, d)) return true;
    return write_event_direct(w, ev, d);
}

// A held event's match goes on to its unit, text and spelling (a unit
// parameter; a type_start is never held second).
KLP_W_HOT [[gnu::noinline]] bool write_event_held_unit(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d,
                                                     const klp_w_replay_ev_t &e) {
    if (!klp_w_replay_same_unit(e, d)) return write_event_unheld(w, ev, d);
    klp_w_replay_t &r = w->replay;
    r.held += 1;
    r.next_ev += 1;
    return true;
}

// An event that meets held annotation events: held too while it matches the
// next remembered event. (The steps that call further are reached by jumps,
// so that the common step, a match by the record's first words, saves no
// registers.) A remembered annotation ends with its only type_end, so the
// next remembered event is never past the end: an event other than a
// type_end that matches it leaves a next one, and a type_end that matches
// it completes the annotation.
KLP_W_HOT [[gnu::noinline]] bool write_event_held(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    klp_w_replay_t &r = w->replay;
    const klp_w_replay_ev_t &e = *r.next_ev;
    if (d != nullptr && klp_w_replay_same_head(e, ev, d)) {
        if (e.match != KLP_W_MATCH_HEAD) return write_event_held_unit(w, ev, d, e);
        if (ev != KLPX_EV_TYPE_END) {
            r.held += 1;
            r.next_ev = &e + 1;
            return true;
        }
        return klp_w_replay_end(w, ev, d);
    }
    return write_event_unheld(w, ev, d);
}

// A type_start: held when one of the latest remembered annotations begins
// with it.
KLP_W_HOT [[gnu::noinline]] bool write_event_opens(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    w->steady = false;
    if (klp_w_replay_start(w, d)) return true;
    return write_event_unheld(w, ev, d);
}

// An event after an element of a row run that is not a plain integer the
// run vouches for: the next element, when the run stands in for it;
// anything else ends the run.
KLP_W_HOT [[gnu::noinline]] bool write_event_in_run(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    if (ev == KLPX_EV_DATA && klp_w_run_element(w, d)) return true;
    w->row_run = false;
    if (ev == KLPX_EV_TYPE_START) return write_event_opens(w, ev, d);
    return write_event_direct(w, ev, d);
}

}  // namespace

extern "C" {

KLP_W_HOT bool klpx_write_event(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    if (w == nullptr) return false;
    // (Steady: no error, nothing held, the fast steps' gate holds.)
    if (w->steady && !w->row_run && ev != KLPX_EV_TYPE_START && d != nullptr) return klp_w_write_event_steady(w, ev, d);
    if (w->val.last_error != KLP_ERR_NONE) return false;
    // (Each case is a jump to a function of its own, so that none pays for
    // the registers of the others.)
    if (w->replay.held != 0) return write_event_held(w, ev, d);
    if (w->row_run) {
        if (ev == KLPX_EV_DATA && klp_w_run_digits(w, d)) return true;
        return write_event_in_run(w, ev, d);
    }
    if (ev == KLPX_EV_TYPE_START) return write_event_opens(w, ev, d);
    return write_event_direct(w, ev, d);
}

// (Kept out of line: the callers reach it by a jump and save no registers
// for it.)
[[gnu::noinline]] bool klp_writer_write_event_general(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    w->steady = false;
    const bool ok = write_event(w, ev, d);
    if (w->replay.recording || ev == KLPX_EV_TYPE_START) klp_w_replay_note(w, ev, d, ok);
    return ok;
}

}  // extern "C"

namespace {

// Check, write, observe.
bool write_event(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    if (w->val.last_error != KLP_ERR_NONE) return false;
    if (d == nullptr || w->ser.finished || !sink_has_push(w)) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    // A value without a unit of its own under an annotation that wrote the
    // unit carries the annotation's unit.
    const bool inherit = ev == KLPX_EV_DATA && token_is_text_value(d->token_type) && is_no_unit(d->value_unit) &&
                         w->ser.emitted_unit && !is_no_unit(w->gov_unit);
    const bool governed = w->gov_typed && d->token_type != KLP_TOKEN_OCTETS;
    const value_type_spec_t gov_type = w->gov_type;
    // The checks below clear the governing unit after a value: keep it.
    value_unit_t inherited;
    if (inherit) klp_writer_copy_unit(inherited, w->gov_unit);
    if (!klp_writer_validate_event(w, ev, d)) return false;
    if (ev != KLPX_EV_DATA || !token_is_text_value(d->token_type)) return write_checked(w, ev, d);
    value_type_spec_t eff;
    if (governed) {
        eff = gov_type;
    } else if (d->token_type == KLP_TOKEN_NUMBER || d->token_type == KLP_TOKEN_ARR_NUMBER) {
        eff = d->type.family != KLP_FAMILY_NONE ? d->type : klp_w_bare_number_type(d->data, d->length);
    } else {
        eff = d->type;
    }
    if (!inherit && eff.family == d->type.family && eff.width == d->type.width && eff.base == d->type.base)
        return write_checked(w, ev, d);
    klpx_data_t copy = *d;
    if (inherit) copy.value_unit = inherited;
    copy.type = eff;
    return write_checked(w, ev, &copy);
}

}  // namespace

extern "C" {

bool klpx_write_flush(klpx_writer_t *w) {
    klp_writer_settle(w);
    if (w == nullptr || w->val.last_error != KLP_ERR_NONE) return false;
    if (w->ser.finished) return true;
    if (!sink_has_push(w)) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    w->ser.ser_error = KLP_ERR_NONE;
    if (!klp_ser_flush_wbuf(&w->ser)) return fail(w, output_error(w));
    if (!call_sink_flush(w)) {
        w->ser.ser_error = KLP_ERR_NONE;
        return fail(w, output_error(w));
    }
    return true;
}

bool klpx_write_finish(klpx_writer_t *w) {
    if (w == nullptr) return false;
    klp_writer_settle(w);
    klpx_serializer_t &s = w->ser;
    if (w->val.last_error == KLP_ERR_NONE) {
        if (s.finished) return true;
        if (!sink_has_push(w)) return true;  // a writer never opened writes nothing
        if (w->val.unit_src_len > 0) {
            w->val.unit_src_len = 0;
            klp_writer_set_error(w, KLP_ERR_UNIT_MISMATCH);
        } else if (s.struct_depth > 0 || s.array_depth > 0 || s.w_awaiting_value || s.w_in_annotation ||
                   s.in_octet_stream || s.w_after_dim) {
            klp_writer_set_error(w, KLP_ERR_INCOMPLETE_KLPX_STREAM);
        } else {
            s.ser_error = KLP_ERR_NONE;
            if (!klp_ser_finish_stream(&s)) return fail(w, output_error(w));
            if (!call_sink_flush(w)) {
                s.ser_error = KLP_ERR_NONE;
                return fail(w, output_error(w));
            }
            s.finished = true;
            return true;
        }
    }
    const error_code_t e = w->val.last_error;
    if (e == KLP_ERR_WRITING_TO_SINK || e == KLP_ERR_SINK_BUFFER_EXHAUSTED || !sink_has_push(w)) return false;
    klp_writer_fail_finish(w);
    return false;
}

bool klp_writer_write_octet_chunk(klpx_writer_t *w, const void *hdr, uint32_t hdr_len, const void *body,
                                  uint32_t len) {
    klp_writer_settle(w);
    if (w == nullptr || w->val.last_error != KLP_ERR_NONE) return false;
    if (w->ser.finished || !sink_has_push(w) || hdr == nullptr || hdr_len < 1 || hdr_len > 20 ||
        static_cast<uint64_t>(hdr_len) + len > KLP_WRITER_CHUNK_MAX || (body == nullptr && len > 0))
        return fail(w, KLP_ERR_INVALID_ARGUMENT);
    klpx_data_t d{};
    d.token_type = KLP_TOKEN_OCTETS;
    d.length = hdr_len + len;
    if (w->ser.on_event) {
        uint8_t *buf = klp_writer_mux_chunk(w);
        if (buf == nullptr) return fail(w, KLP_ERR_INVALID_ARGUMENT);
        std::memcpy(buf, hdr, hdr_len);
        if (len > 0) std::memcpy(buf + hdr_len, body, len);
        d.data = reinterpret_cast<const char *>(buf);
        return klpx_write_event(w, KLPX_EV_DATA, &d);
    }
    // Checked without copying: the check looks at the length only.
    d.data = static_cast<const char *>(hdr);
    if (!klp_writer_validate_event(w, KLPX_EV_DATA, &d)) return false;
    klpx_serializer_t &s = w->ser;
    if (s.ser_value_text) {
        klpi::xfree(s.ser_value_text);
        s.ser_value_text = nullptr;
    }
    s.ser_value_len = 0;
    s.ser_error = KLP_ERR_NONE;
    uint8_t head[23];
    const uint32_t total = hdr_len + len;
    head[0] = 0x01;
    head[1] = static_cast<uint8_t>(total & 0xFF);
    head[2] = static_cast<uint8_t>((total >> 8) & 0xFF);
    std::memcpy(head + 3, hdr, hdr_len);
    if (!klp_ser_push(&s, head, 3 + hdr_len) || !klp_ser_push(&s, body, len)) {
        s.ser_error = KLP_ERR_NONE;
        return fail(w, output_error(w));
    }
    return true;
}

error_code_t klpx_writer_get_error(const klpx_writer_t *w) {
    return w ? w->val.last_error : KLP_ERR_INVALID_ARGUMENT;
}
uint64_t klpx_writer_get_error_offset(const klpx_writer_t *w) { return w ? w->val.error_offset : 0; }
uint64_t klpx_writer_bytes_written(const klpx_writer_t *w) {
    // Held annotation events are written first (the record itself is the
    // caller's to change).
    klp_writer_settle(const_cast<klpx_writer_t *>(w));
    return w ? klp_ser_output_offset(&w->ser) : 0;
}
klp_unit_flags_t klpx_writer_unit_flags(const klpx_writer_t *w) { return w ? w->ser.unit_flags : 0; }

bool klpx_writer_set_unit_policy(klpx_writer_t *w, const klpx_unit_policy_t *policy) {
    if (w == nullptr) return false;
    klp_writer_settle(w);
    if (!klpi_unit_policy_requirements_only(policy)) return false;
    klp_unit_policy_state_t parsed;
    if (!klp_unit_policy_parse(policy, &parsed)) return false;
    klpx_validator_t &v = w->val;
    // The key path was followed only while the old policy had rules; one
    // started in the middle of a document would name the wrong member.
    const bool mid_document = w->ser.stream_begun && !w->ser.finished;
    if (mid_document && v.policy.num_rules == 0 && parsed.num_rules != 0) klp_path_disable(&v.key_path);
    std::memcpy(&v.policy, &parsed, sizeof parsed);
    return true;
}

}

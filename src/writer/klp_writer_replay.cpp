// Annotations replayed whole: the same annotation events, in a state in
// which they cannot fail, write the same text and leave the same state as
// the last time they went through the checks and the serializer. Documents
// repeat a handful of annotations value after value, so most annotations
// are put in place in one step at their type_end.
//
// The events of an annotation are held back while they match a remembered
// annotation. Nothing is written and no state changes while they are held:
// when they stop matching, or when anything else is asked of the writer,
// they go through the general steps first (klp_writer_settle), which then
// see exactly the events and the state they would have seen.
#include "klp_writer.h"

#include <cstring>

namespace {

inline uint32_t text_len(const char *p, uint32_t n) { return p ? n : 0; }

bool annotation_event(klpx_event_t ev) {
    return ev == KLPX_EV_TYPE_START || ev == KLPX_EV_TYPE_FAMILY || ev == KLPX_EV_TYPE_PARAM ||
           ev == KLPX_EV_TYPE_END;
}

// The event record as a remembered one holds it: texts of at most
// KLP_W_REPLAY_TEXT bytes, no fraction digits, no conversion.
bool fits(const klpx_data_t *d) {
    return text_len(d->data, d->length) <= KLP_W_REPLAY_TEXT &&
           text_len(d->unit_source, d->unit_source_length) <= KLP_W_REPLAY_TEXT &&
           text_len(d->frac_data, d->frac_length) == 0 && !d->converted &&
           d->value_unit.num_components <= KLP_UNIT_MAX_COMPONENTS;
}

constexpr auto same_event = klp_w_replay_same;

// The fields of a type_start that the comparison with a remembered one
// reads first, packed: equal keys are needed for equal events, so a slot
// whose key differs is passed over without a look at its events.
inline uint64_t start_key(uint32_t token_type, const value_type_spec_t &t, const value_unit_t &u) {
    const uint64_t first = u.num_components != 0 ? u.components[0].base & 0xFFFFu : 0;
    return (t.family & 0xFFu) | (uint64_t{t.base & 0xFFu} << 8) | (uint64_t{t.width & 0xFFFFu} << 16) |
           (uint64_t{u.num_components & 0xFFu} << 32) | (uint64_t{token_type & 0xFFu} << 40) | (first << 48);
}

void remember(klp_w_replay_ev_t &m, klpx_event_t ev, const klpx_data_t *d) {
    m.ev = ev;
    m.token_type = d->token_type;
    m.type = d->type;
    m.plain = ev == KLPX_EV_TYPE_FAMILY || (ev == KLPX_EV_TYPE_PARAM && d->token_type != KLP_TOKEN_UNIT);
    klp_w_data_head(d, m.head);
    const bool end = ev == KLPX_EV_TYPE_END;
    m.head_mask[0] = end ? 0xFFFFFFFFu : ~uint64_t{0};
    m.head_mask[1] = end ? 0 : ~uint64_t{0};
    m.head[0] &= m.head_mask[0];
    m.head[1] &= m.head_mask[1];
    m.match = m.plain || end ? KLP_W_MATCH_HEAD : ev == KLPX_EV_TYPE_START ? KLP_W_MATCH_UNIT : KLP_W_MATCH_UNIT_TEXT;
    m.len = static_cast<uint8_t>(text_len(d->data, d->length));
    m.src_len = static_cast<uint8_t>(text_len(d->unit_source, d->unit_source_length));
    if (m.len) std::memcpy(m.text, d->data, m.len);
    if (m.src_len) std::memcpy(m.src, d->unit_source, m.src_len);
    klp_writer_copy_unit(m.unit, d->value_unit);
}

klpx_data_t data_of(const klp_w_replay_ev_t &m) {
    klpx_data_t d{};
    d.token_type = m.token_type;
    d.type = m.type;
    klp_writer_copy_unit(d.value_unit, m.unit);
    d.data = m.text;
    d.length = m.len;
    if (m.src_len) {
        d.unit_source = m.src;
        d.unit_source_length = m.src_len;
    }
    return d;
}

constexpr auto replayable = klp_w_replayable;
constexpr auto may_hold = klp_w_may_hold;

void save_outcome(const klpx_writer_t *w, klp_w_replay_outcome_t &o) {
    klp_writer_copy_unit(o.ann_unit, w->ann_unit);
    klp_writer_copy_unit(o.gov_unit, w->gov_unit);
    o.ann_family = w->ann_family;
    o.ser_ann_family = w->ser.ann_family;
    o.ann_type = w->ann_type;
    o.gov_type = w->gov_type;
    o.last_ann_type = w->last_ann_type;
    o.inferred = w->inferred;
    o.value_type = w->val.value_type;
    o.ann_seen = w->ann_seen;
    o.gov_typed = w->gov_typed;
    o.emitted_type_param = w->ser.emitted_type_param;
    o.emitted_unit = w->ser.emitted_unit;
}

constexpr auto fits_in_place = klp_w_replay_fits;

// The held annotation puts itself in place without calling anything: its
// text is short and the buffer has room for two fixed moves, no ',' is owed
// before it, its units are of a component or two and no value text is left
// to free.
inline bool in_place_without_calls(const klpx_serializer_t &s, const klp_w_replay_slot_t &m) {
    return m.text_len <= 32 && KLP_SER_WBUF_SIZE - s.wbuf_pos > 34 && s.ser_value_text == nullptr &&
           m.out.ann_unit.num_components <= 2 && m.out.gov_unit.num_components <= 2 &&
           !(klp_ser_direct_in_row(s) && s.arr_need_comma[s.array_depth - 1]);
}

// The held annotation, complete, put in place: what its events would have
// done through the general steps. (Plain: in_place_without_calls holds,
// and nothing below calls out, so the step saves no registers.)
template <bool Plain = false>
bool put_in_place(klpx_writer_t *w, const klp_w_replay_slot_t &m) {
    klpx_serializer_t &s = w->ser;
    if constexpr (!Plain) {
        if (!fits_in_place(s, m)) return false;
    }
    if constexpr (Plain) {
        klp_w_event_accepted_clean(w, KLPX_EV_TYPE_END);
    } else {
        klp_w_event_accepted(w, KLPX_EV_TYPE_END);
    }
    if constexpr (!Plain) {
        if (klp_ser_direct_in_row(s) && s.arr_need_comma[s.array_depth - 1]) (void)klp_ser_emit_pending_comma(&s);
    }
    s.ann_start = klp_ser_offset(s) + 1;
    if (Plain || (m.text_len <= 32 && KLP_SER_WBUF_SIZE - s.wbuf_pos > 34)) {
        // (The usual short text: two fixed moves, the bytes past its end
        // written in room the buffer has and later overwritten.)
        std::memcpy(s.wbuf + s.wbuf_pos, m.text, 32);
    } else {
        std::memcpy(s.wbuf + s.wbuf_pos, m.text, m.text_len);
    }
    s.wbuf_pos += m.text_len;
    const klp_w_replay_outcome_t &o = m.out;
    klp_writer_copy_unit(w->ann_unit, o.ann_unit);
    klp_writer_copy_unit(w->gov_unit, o.gov_unit);
    w->ann_family = o.ann_family;
    s.ann_family = o.ser_ann_family;
    w->ann_type = o.ann_type;
    w->gov_type = o.gov_type;
    w->last_ann_type = o.last_ann_type;
    w->inferred = o.inferred;
    w->val.value_type = o.value_type;
    w->ann_seen = o.ann_seen;
    w->gov_typed = o.gov_typed;
    s.emitted_type_param = o.emitted_type_param;
    s.emitted_unit = o.emitted_unit;
    s.had_type_annotation = true;
    s.w_in_annotation = false;
    return true;
}

// The held annotation, complete with its type_end, put in place (true);
// false when the general steps had to take the held events after all (the
// type_end is then left to them too).
[[gnu::always_inline]] inline bool complete(klpx_writer_t *w) {
    klp_w_replay_t &r = w->replay;
    const klp_w_replay_slot_t &m = r.slot[r.cur];
    r.held = 0;
    if (put_in_place(w, m)) return true;
    // No room to put it in place without a push: the general steps.
    r.held = static_cast<uint8_t>(m.nev - 1);
    klp_writer_settle(w);
    return false;
}

// A remembered annotation other than slot `skip` that begins with the n
// events `held` (taken from slot `skip`) followed by (ev, d): its slot, or
// -1. Held events follow one slot; when they part from it, another may
// still match them all.
int other_slot(const klp_w_replay_t &r, uint32_t skip, uint32_t n, klpx_event_t ev, const klpx_data_t *d) {
    const klp_w_replay_ev_t *held = r.slot[skip].ev;
    for (uint32_t i = 0; i < KLP_W_REPLAY_SLOTS; ++i) {
        const klp_w_replay_slot_t &m = r.slot[i];
        if (i == skip || !m.valid || m.nev <= n || !same_event(m.ev[n], ev, d)) continue;
        bool same = true;
        for (uint32_t k = 0; k < n && same; ++k) {
            const klpx_data_t dk = data_of(held[k]);
            same = same_event(m.ev[k], held[k].ev, &dk);
        }
        if (same) return static_cast<int>(i);
    }
    return -1;
}

// The remembered events are one annotation on one record (see `whole`):
// true with their shape and the parameters compared by text.
bool one_record(const klp_w_replay_slot_t &m, uint32_t &shape, uint8_t &text_params) {
    if (m.nev < 3 || m.nev - 3u > KLP_TYPE_EVENTS_PARAMS) return false;
    const klp_w_replay_ev_t &start = m.ev[0], &family = m.ev[1], &end = m.ev[m.nev - 1];
    if (start.ev != KLPX_EV_TYPE_START || family.ev != KLPX_EV_TYPE_FAMILY || end.ev != KLPX_EV_TYPE_END ||
        family.head[0] != start.head[0] || family.head[1] != start.head[1] || end.token_type != start.token_type)
        return false;
    const uint32_t n = m.nev - 3u;
    uint32_t kinds[KLP_TYPE_EVENTS_PARAMS];
    text_params = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const klp_w_replay_ev_t &p = m.ev[2 + k];
        if (p.ev != KLPX_EV_TYPE_PARAM || p.token_type > 0xFFu || (p.head[0] >> 32) != (start.head[0] >> 32) ||
            p.head[1] != start.head[1])
            return false;
        kinds[k] = p.token_type;
        if (p.match == KLP_W_MATCH_UNIT_TEXT) {
            if (p.unit.num_components != start.unit.num_components ||
                !klp_writer_same_components(p.unit, start.unit, start.unit.num_components))
                return false;
            text_params = static_cast<uint8_t>(text_params | 1u << k);
        }
    }
    shape = klp_type_events_shape(n, kinds);
    return true;
}

// The annotation that a type hook describes (record rec, events t) has the
// events of remembered annotation m, compared as the held events would be.
[[gnu::always_inline]] inline bool same_whole(const klp_w_replay_slot_t &m, const klpx_data_t *rec,
                                              const klp_type_events_t *t) {
    if (!m.valid || !m.whole || m.shape != t->shape || !klp_w_replay_same_head(m.ev[0], KLPX_EV_TYPE_START, rec) ||
        !klp_w_replay_same_unit_only(m.ev[0], rec))
        return false;
    for (uint32_t bits = m.text_params; bits != 0; bits &= bits - 1) {
        const uint32_t k = static_cast<uint32_t>(__builtin_ctz(bits));
        const klp_w_replay_ev_t &e = m.ev[2 + k];
        const char *text = t->param[k].text.data;
        const uint32_t n = text ? static_cast<uint32_t>(t->param[k].text.length) : 0;
        const uint32_t sn = rec->unit_source ? rec->unit_source_length : 0;
        if (e.len != n || e.src_len != sn || !klpi::val_same_key(e.text, text, n) ||
            !klpi::val_same_key(e.src, rec->unit_source, sn))
            return false;
    }
    return true;
}

// Whether a whole annotation may be compared the quick way, and its words
// (see klp_w_replay_slot_t::quick).
void quick_setup(klp_w_replay_slot_t &m) {
    const klp_w_replay_ev_t &start = m.ev[0];
    const uint32_t c = start.unit.num_components;
    m.quick = m.whole && (m.text_params & (m.text_params - 1)) == 0 && c <= 2 && m.text_len <= 32 &&
              m.out.ann_unit.num_components <= 2 && m.out.gov_unit.num_components <= 2;
    m.quick_param = 0xFF;
    if (m.text_params != 0) {
        const uint32_t k = static_cast<uint32_t>(__builtin_ctz(m.text_params));
        const klp_w_replay_ev_t &p = m.ev[2 + k];
        if (p.len >= 8 || p.src_len >= 8) m.quick = false;
        m.quick_param = static_cast<uint8_t>(k);
        m.quick_text = klp_w_short_word(p.text, p.len < 8 ? p.len : 0);
        m.quick_src = klp_w_short_word(p.src, p.src_len < 8 ? p.src_len : 0);
    }
    std::memset(m.quick_unit, 0, sizeof m.quick_unit);
    if (c <= 2) std::memcpy(m.quick_unit, start.unit.components, c * sizeof start.unit.components[0]);
}

// For a steady writer (no error, nothing held or recorded, the fast steps'
// gate holds), the rest of may_hold's gate: the place may take an annotation.
[[gnu::always_inline]] inline bool steady_may_hold(const klpx_writer_t *w) {
    const klpx_serializer_t &s = w->ser;
    return !w->row_run && !s.had_type_annotation && !s.w_after_dim &&
           (s.w_awaiting_value || klp_ser_direct_in_row(s));
}

// same_whole and in_place_without_calls for an annotation that may be
// compared the quick way (m.quick).
[[gnu::always_inline]] inline bool quick_whole(const klp_w_replay_slot_t &m, const klpx_serializer_t &s,
                                               const klpx_data_t *rec, const klp_type_events_t *t) {
    uint64_t h[2];
    klp_w_data_head(rec, h);
    const klp_w_replay_ev_t &start = m.ev[0];
    const uint32_t c = rec->value_unit.num_components;
    if (((h[0] ^ start.head[0]) | (h[1] ^ start.head[1])) != 0 || t->shape != m.shape ||
        c != start.unit.num_components)
        return false;
    // (The used components only: quick_unit is zero past them.)
    static_assert(sizeof(value_unit_component_t) == 16, "a component is two words");
    uint64_t u[2], diff = 0;
    if (c != 0) {
        std::memcpy(u, rec->value_unit.components, 16);
        diff = (u[0] ^ m.quick_unit[0]) | (u[1] ^ m.quick_unit[1]);
        if (c == 2) {
            std::memcpy(u, rec->value_unit.components + 1, 16);
            diff |= (u[0] ^ m.quick_unit[2]) | (u[1] ^ m.quick_unit[3]);
        }
    }
    if (diff != 0) return false;
    if (m.quick_param != 0xFF) {
        const klp_w_replay_ev_t &p = m.ev[2 + m.quick_param];
        const char *text = t->param[m.quick_param].text.data;
        const uint32_t n = text ? static_cast<uint32_t>(t->param[m.quick_param].text.length) : 0;
        const uint32_t sn = rec->unit_source ? rec->unit_source_length : 0;
        if (n != p.len || sn != p.src_len || klp_w_short_word(text, n) != m.quick_text ||
            klp_w_short_word(rec->unit_source, sn) != m.quick_src)
            return false;
    }
    return KLP_SER_WBUF_SIZE - s.wbuf_pos > 34 && s.ser_value_text == nullptr &&
           !(klp_ser_direct_in_row(s) && s.arr_need_comma[s.array_depth - 1]);
}

// klp_w_on_type past its first try: the remembered annotations with the
// description's start key, each as it would be met at the type_end of the
// held events, and put in place with the calls that may take.
[[gnu::noinline]] bool on_type_other(klpx_writer_t *w, const klpx_data_t *rec, const klp_type_events_t *t) {
    klp_w_replay_t &r = w->replay;
    const uint64_t key = start_key(rec->token_type, rec->type, rec->value_unit);
    for (uint32_t k = 1; k <= KLP_W_REPLAY_SLOTS; ++k) {
        const uint32_t i = (r.cur + k) % KLP_W_REPLAY_SLOTS;
        const klp_w_replay_slot_t &m = r.slot[i];
        if (m.start_key != key || !same_whole(m, rec, t)) continue;
        if (!fits_in_place(w->ser, m)) return false;
        r.slot[r.cur].succ = static_cast<uint8_t>(i);
        r.cur = static_cast<uint8_t>(i);
        return put_in_place(w, m);
    }
    return false;
}

}  // namespace

namespace {

// klp_w_on_type past the quick way: the gate looked at whole where the
// writer is not steady, and the remembered annotation compared in full.
[[gnu::noinline]] bool on_type_full(klpx_writer_t *w, const klpx_data_t *rec, const klp_type_events_t *t) {
    if (w == nullptr) return false;
    klp_w_replay_t &r = w->replay;
    if (w->steady) {
        if (!steady_may_hold(w)) return false;
    } else if (w->val.last_error != KLP_ERR_NONE || r.held != 0 || r.recording || w->row_run || !may_hold(w)) {
        return false;
    }
    const uint32_t i = r.slot[r.cur].succ;
    const klp_w_replay_slot_t &m = r.slot[i];
    if (!same_whole(m, rec, t) || !in_place_without_calls(w->ser, m)) return on_type_other(w, rec, t);
    r.cur = static_cast<uint8_t>(i);
    return put_in_place<true>(w, m);
}

}  // namespace

KLP_W_HOT bool klp_w_on_type(void *writer, const klpx_data_t *rec, const klp_type_events_t *t) {
    auto *const w = static_cast<klpx_writer_t *>(writer);
    // Where klpx_write_event would hold the type_start (no error, nothing
    // held or recorded, no row run), a remembered annotation that matches
    // every event is put in place as its type_end would put it once the
    // others were held: first the one that followed the annotation replayed
    // last, where that takes no call. The common case, a steady writer and
    // that annotation compared the quick way, is taken here, calling
    // nothing (so saving few registers); anything else on_type_full decides.
    // (A row run leaves a ',' owed, which quick_whole declines too.)
    if (w != nullptr && w->steady) {
        const klpx_serializer_t &s = w->ser;
        klp_w_replay_t &r = w->replay;
        const uint32_t i = r.slot[r.cur].succ;
        // (The slot by address, kept as such rather than worked out again
        // from its number at each use.)
        const klp_w_replay_slot_t *m = &r.slot[i];
        asm("" : "+r"(m));
        if (steady_may_hold(w) && m->valid && m->quick && quick_whole(*m, s, rec, t)) {
            r.cur = static_cast<uint8_t>(i);
            return put_in_place<true>(w, *m);
        }
    }
    return on_type_full(w, rec, t);
}

void klp_writer_settle(klpx_writer_t *w) {
    if (w == nullptr) return;
    // Whatever comes next, it is not the next element of a row run, and
    // the fast steps' gate is looked at again.
    w->row_run = false;
    w->steady = false;
    if (w->replay.held == 0) return;
    klp_w_replay_t &r = w->replay;
    // The events are copied out: going through the general steps, they are
    // recorded again, possibly into the slot they came from.
    klp_w_replay_ev_t held[KLP_W_REPLAY_EVENTS];
    const uint32_t n = r.held;
    std::memcpy(held, r.slot[r.cur].ev, n * sizeof held[0]);
    r.held = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const klpx_data_t d = data_of(held[i]);
        if (!klp_writer_write_event_general(w, held[i].ev, &d)) return;
    }
}

bool klp_w_replay_take(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    klp_w_replay_t &r = w->replay;
    if (r.held == 0) {
        if (ev != KLPX_EV_TYPE_START || d == nullptr || !may_hold(w)) return false;
        // The slot after the last one replayed first: documents repeat
        // their annotations in the same order.
        const uint32_t next = (r.cur + 1u) % KLP_W_REPLAY_SLOTS;
        if (r.slot[next].valid && same_event(r.slot[next].ev[0], ev, d) && fits_in_place(w->ser, r.slot[next])) {
            r.slot[r.cur].succ = static_cast<uint8_t>(next);
            r.cur = static_cast<uint8_t>(next);
            r.held = 1;
            r.next_ev = &r.slot[next].ev[1];
            return true;
        }
        const uint64_t key = start_key(d->token_type, d->type, d->value_unit);
        for (uint32_t k = 2; k <= KLP_W_REPLAY_SLOTS; ++k) {
            const uint32_t i = (r.cur + k) % KLP_W_REPLAY_SLOTS;
            const klp_w_replay_slot_t &m = r.slot[i];
            if (m.valid && m.start_key == key && same_event(m.ev[0], ev, d) && fits_in_place(w->ser, m)) {
                r.slot[r.cur].succ = static_cast<uint8_t>(i);
                r.cur = static_cast<uint8_t>(i);
                r.held = 1;
                r.next_ev = &m.ev[1];
                return true;
            }
        }
        return false;
    }
    // (Nothing that decides whether events may be held changes while they
    // are: every other call settles them first.)
    const klp_w_replay_slot_t *m = &r.slot[r.cur];
    if (d == nullptr) {
        klp_writer_settle(w);
        return false;
    }
    if (r.held >= m->nev || !same_event(m->ev[r.held], ev, d)) {
        const int other = other_slot(r, r.cur, r.held, ev, d);
        if (other < 0 || !fits_in_place(w->ser, r.slot[other])) {
            klp_writer_settle(w);
            return false;
        }
        r.cur = static_cast<uint8_t>(other);
        m = &r.slot[r.cur];
    }
    if (ev != KLPX_EV_TYPE_END) {
        r.held += 1;
        if (r.held < KLP_W_REPLAY_EVENTS) {
            r.next_ev = &m->ev[r.held];
            return true;
        }
        klp_writer_settle(w);  // (no annotation is remembered this long)
        return false;
    }
    // type_end ends every remembered annotation.
    if (m->nev != r.held + 1) {
        klp_writer_settle(w);
        return false;
    }
    return complete(w);
}

namespace {

// A held annotation's type_end that may call out (see put_in_place).
[[gnu::noinline]] bool end_with_calls(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    if (complete(w)) return true;
    return klp_writer_write_event_general(w, ev, d);
}

}  // namespace

KLP_W_HOT bool klp_w_replay_end(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    klp_w_replay_t &r = w->replay;
    const klp_w_replay_slot_t &m = r.slot[r.cur];
    if (!in_place_without_calls(w->ser, m)) return end_with_calls(w, ev, d);
    r.held = 0;
    return put_in_place<true>(w, m);
}

void klp_w_replay_note(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d, bool ok) {
    klp_w_replay_t &r = w->replay;
    const klpx_serializer_t &s = w->ser;
    if (ev == KLPX_EV_TYPE_START) {
        r.recording = false;
        if (!ok || !replayable(w) || !fits(d) || s.wbuf_pos == 0) return;
        r.recording = true;
        r.rec_slot = r.next;
        r.next = static_cast<uint8_t>((r.next + 1) % KLP_W_REPLAY_SLOTS);
        klp_w_replay_slot_t &m = r.slot[r.rec_slot];
        m.valid = false;
        m.nev = 0;
        r.rec_from = s.wbuf_pos - 1;  // the '<'
        r.rec_sink_count = klp_ser_output_offset(&s) - s.wbuf_pos;
        remember(m.ev[m.nev++], ev, d);
        return;
    }
    if (!r.recording) return;
    klp_w_replay_slot_t &m = r.slot[r.rec_slot];
    if (!ok || !annotation_event(ev) || !fits(d) || m.nev >= KLP_W_REPLAY_EVENTS) {
        r.recording = false;
        return;
    }
    remember(m.ev[m.nev++], ev, d);
    if (ev != KLPX_EV_TYPE_END) return;
    r.recording = false;
    // The text is still whole in the buffer unless a block went out meanwhile.
    const uint64_t sink_count = klp_ser_output_offset(&s) - s.wbuf_pos;
    if (sink_count != r.rec_sink_count || s.wbuf_pos < r.rec_from || s.wbuf_pos - r.rec_from > sizeof m.text) return;
    m.text_len = static_cast<uint16_t>(s.wbuf_pos - r.rec_from);
    std::memcpy(m.text, s.wbuf + r.rec_from, m.text_len);
    save_outcome(w, m.out);
    // A slot that held the same events before is given up for this one.
    for (uint32_t i = 0; i < KLP_W_REPLAY_SLOTS; ++i) {
        klp_w_replay_slot_t &o = r.slot[i];
        if (i == r.rec_slot || !o.valid || o.nev != m.nev) continue;
        bool same = true;
        for (uint32_t k = 0; k < m.nev && same; ++k) {
            const klpx_data_t dk = data_of(m.ev[k]);
            same = same_event(o.ev[k], m.ev[k].ev, &dk);
        }
        if (same) o.valid = false;
    }
    m.start_key = start_key(m.ev[0].token_type, m.ev[0].type, m.ev[0].unit);
    m.whole = one_record(m, m.shape, m.text_params);
    quick_setup(m);
    m.valid = true;
}

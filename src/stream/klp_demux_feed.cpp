// The demultiplexer's feed mode: a reader of its own, fed document bytes,
// whose messages go to on_message or, with the reader's events, into a
// queue that klpx_demux_next hands out one item at a time (pull mode).
#include "kelpix_stream.h"

#include "klp_alloc.h"
#include "klp_demux_impl.h"
#include "klp_int.h"
#include "klp_lexer.h"

#include <cstring>

namespace {

using namespace klpi::demux;

// Pull mode stops its reader once this many events are queued unread or
// their texts fill this many arena bytes.
constexpr uint32_t kQueuePause = 64;
constexpr uint64_t kArenaPause = 65536;
constexpr uint64_t kFirstArena = 4096;
// Marks a null text in place of an offset; it differs from -2, the out-of-memory result, and from
// every real offset, which is at least 0.
constexpr int64_t kNoText = -1;

// ---- Pull mode: the event queue ---------------------------------------------

// Reserves `n` arena bytes at an 8-byte aligned offset; -1 when out of memory.
int64_t arena_take(dm_t *dm, uint64_t n) {
    // Rounds the arena's end up to a multiple of 8, so limb arrays start aligned: an arena_len of
    // 13 gives the offset 16, and the 3 bytes between are left unwritten.
    const uint64_t off = (dm->arena_len + 7) & ~uint64_t{7};
    if (off + n > dm->arena_cap) {
        // Doubles from the current size, or from kFirstArena, until off + n fits. Since realloc
        // may move the arena, queued events keep offsets and never pointers.
        uint64_t cap = dm->arena_cap ? dm->arena_cap : kFirstArena;
        while (cap < off + n) cap *= 2;
        auto *na = static_cast<unsigned char *>(klpi::xrealloc(dm->arena, cap));
        if (!na) return -1;
        dm->arena = na;
        dm->arena_cap = cap;
    }
    dm->arena_len = off + n;
    return static_cast<int64_t>(off);
}

// Copies n bytes and a NUL into the arena; its offset, or -2 when out of
// memory. A null text is kNoText.
int64_t arena_text(dm_t *dm, const char *text, uint64_t n) {
    // A null text takes no arena room, so show_event can give back null instead of an empty
    // string.
    if (!text) return kNoText;
    // One more byte for the NUL: text "ab" with arena_len 0 gets offset 0 and leaves arena_len at
    // 3.
    const int64_t off = arena_take(dm, n + 1);
    if (off < 0) return -2;
    if (n) std::memcpy(dm->arena + off, text, n);
    dm->arena[off + static_cast<int64_t>(n)] = 0;
    return off;
}

// Copies a big integer's limbs into the arena.
int64_t arena_int(dm_t *dm, const klp_int_t *src, klp_int_t *rec) {
    // A null source yields kNoText, which show_event turns back into a null num or den.
    if (!src) return kNoText;
    *rec = klp_int_t{};
    rec->nused = src->nused;
    rec->nlimbs = src->nused;
    rec->negative = src->negative;
    const int64_t off = arena_take(dm, uint64_t{src->nused} * sizeof(uint32_t));
    if (off < 0) return -2;
    if (src->nused) std::memcpy(dm->arena + off, src->limbs, src->nused * sizeof(uint32_t));
    return off;
}

// Appends a copy of an event whose texts and limbs live in the arena, so the item can be handed
// out after the reader's callback has returned.
bool queue_event(dm_t *dm, klpx_event_t ev, const klpx_data_t *d) {
    if (dm->ev_count == dm->ev_cap) {
        // The queue starts with kQueuePause slots and doubles when full.
        const uint32_t cap = dm->ev_cap ? dm->ev_cap * 2 : kQueuePause;
        auto *q = static_cast<demux_event_t *>(klpi::xrealloc(dm->events, cap * sizeof(demux_event_t)));
        if (!q) return false;
        dm->events = q;
        dm->ev_cap = cap;
    }
    demux_event_t &e = dm->events[dm->ev_count];
    e = demux_event_t{};
    e.ev = ev;
    e.d = *d;
    // A null data becomes kDemuxEmptyText, so the data shown for an event is never null, unlike
    // the fraction and unit source texts.
    e.data_off = arena_text(dm, d->data ? d->data : kDemuxEmptyText, d->length);
    e.frac_off = arena_text(dm, d->frac_data, d->frac_length);
    e.usrc_off = arena_text(dm, d->unit_source, d->unit_source_length);
    e.conv_off = e.num_off = e.den_off = kNoText;
    if (d->converted) {
        e.conv_off = arena_text(dm, d->conv.text, d->conv.length);
        e.num_off = arena_int(dm, d->conv.num, &e.num);
        e.den_off = arena_int(dm, d->conv.den, &e.den);
    }
    // Any copy that ran out of memory drops the whole event: ev_count is not advanced, though
    // arena bytes already taken for its other texts stay used until the next reset.
    for (const int64_t off : {e.data_off, e.frac_off, e.usrc_off, e.conv_off, e.num_off, e.den_off})
        if (off == -2) return false;
    ++dm->ev_count;
    return true;
}

// The queued event's record with its texts in the arena, into `shown`.
const klpx_data_t *show_event(dm_t *dm, const demux_event_t &e) {
    // The result is the object's one shown record, so each call overwrites the record returned by
    // the one before it.
    const char *base = reinterpret_cast<const char *>(dm->arena);
    auto text = [&](int64_t off) -> const char * { return off == kNoText ? nullptr : base + off; };
    klpx_data_t &s = dm->shown;
    s = e.d;
    s.data = text(e.data_off);
    s.frac_data = text(e.frac_off);
    s.unit_source = text(e.usrc_off);
    if (e.d.converted) {
        s.conv.text = text(e.conv_off);
        auto limbs = [&](int64_t off, const klp_int_t &rec, klp_int_t *out) -> klp_int_t * {
            if (off == kNoText) return nullptr;
            *out = rec;
            out->limbs = reinterpret_cast<uint32_t *>(dm->arena + off);
            out->heap = false;
            return out;
        };
        s.conv.num = limbs(e.num_off, e.num, &dm->shown_num);
        s.conv.den = limbs(e.den_off, e.den, &dm->shown_den);
    }
    return &s;
}

// ---- Feed mode ---------------------------------------------------------------

bool hook_unverified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    // The hook is installed only when the caller set this callback, so the forwarded pointer is
    // not null here.
    const auto *dm = static_cast<const dm_t *>(ud);
    return dm->user_flags.on_unverified(dm->user_flags.userdata, ev, d);
}

void hook_error(void *ud, error_code_t code, uint64_t line, uint64_t column, uint32_t byte, uint64_t offset) {
    const auto *dm = static_cast<const dm_t *>(ud);
    dm->user_flags.on_error(dm->user_flags.userdata, code, line, column, byte, offset);
}

bool hook_want_unit(void *ud, const klpx_data_t *d, value_unit_t *want, uint32_t *want_base) {
    const auto *dm = static_cast<const dm_t *>(ud);
    return dm->user_flags.want_unit(dm->user_flags.userdata, d, want, want_base);
}

// The owned reader's on_verified.
bool hook_verified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *dm = static_cast<dm_t *>(ud);
    // The caller's on_verified sees every event first, chunks included, and a false from it stops
    // the reader.
    if (dm->user_flags.on_verified && !dm->user_flags.on_verified(dm->user_flags.userdata, ev, d)) return false;
    if (dm->on_message) return push_event(dm, ev, d);
    // In pull mode a chunk is parked with its channel and position, and the reader pauses;
    // klpx_demux_next then takes messages from it until take_message reports it used up.
    if (is_mux_chunk(dm, ev, d)) {
        if (dm->has_chunk) {  // cannot happen: the reader stops after each chunk
            set_error(dm, KLP_ERR_INVALID_ARGUMENT);
            return false;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(d->data);
        uint32_t pos = 0;
        const uint32_t idx = chunk_channel(dm, p, d->length, &pos);
        // A malformed channel varint or a channel table that cannot grow: the error is already
        // set.
        if (!idx) return false;
        dm->has_chunk = true;
        dm->chunk_chan = idx;
        dm->chunk = p;
        dm->chunk_len = d->length;
        dm->chunk_pos = pos;
        klp_lex_pause(dm->reader);
        return true;
    }
    track_event(dm, ev, d);
    if (!dm->deliver_events) return true;
    if (!queue_event(dm, ev, d)) {
        set_error(dm, KLP_ERR_INVALID_ARGUMENT);
        return false;
    }
    // Pausing at 64 unread events or 64 KiB of queued text bounds memory, and next drains the
    // queue before it resumes the reader.
    if (dm->ev_count - dm->ev_head >= kQueuePause || dm->arena_len >= kArenaPause) klp_lex_pause(dm->reader);
    return true;
}

// Feed bytes, window bytes or a window overflow still pending mean the reader has input left to
// scan.
bool has_unconsumed_input(const klpx_reader_t *r) {
    return r->lex.feed_left || r->lex.win_left || r->lex.win_over_cap;
}

// Runs the owned reader over its attached input: 1 paused, 0 all consumed,
// -1 failed (the demultiplexer too).
int run_reader(dm_t *dm) {
    klpx_lexer_t &lx = dm->reader->lex;
    // Busy across the run, so a demux call made from a callback reaches refuse_nested.
    dm->busy = true;
    lx.feed_busy = true;
    const int res = klp_lex_feed_run(dm->reader);
    lx.feed_busy = false;
    dm->busy = false;
    // Any failure, including one set by refuse_nested during the run, marks the feed ended and the
    // object failed, so later feed, next and finish calls fail.
    if (res < 0 || lx.feed_ended || dm->failed) {
        lx.feed_ended = true;
        dm->failed = true;
        return -1;
    }
    return res;
}

}  // namespace

extern "C" {

bool klpx_demux_open_feed(klpx_demux_t *dm, const klpx_read_flags_t *flags, bool deliver_events) {
    if (!dm) return false;
    if (dm->busy) {
        refuse_nested(dm);
        return false;
    }
    // Cleared first, so a failure below leaves the object not feeding.
    dm->feeding = false;
    dm->has_chunk = false;
    // The reader is created once and reused for later documents.
    if (!dm->reader && !(dm->reader = klpx_reader_create())) return false;
    dm->user_flags = flags ? *flags : klpx_read_flags_t{};
    klpx_read_flags_t own = dm->user_flags;
    own.userdata = dm;
    own.on_verified = hook_verified;
    own.on_unverified = dm->user_flags.on_unverified ? hook_unverified : nullptr;
    own.on_error = dm->user_flags.on_error ? hook_error : nullptr;
    own.want_unit = dm->user_flags.want_unit ? hook_want_unit : nullptr;
    if (!klpx_open_read_feed(dm->reader, nullptr, &own)) return false;
    // Document state is reset only after the reader opened.
    start_document(dm);
    dm->ev_count = dm->ev_head = 0;
    dm->arena_len = 0;
    dm->failed = dm->finished = false;
    dm->feeding = true;
    // With on_message set nothing is queued, and klpx_demux_next refuses to run.
    dm->deliver_events = dm->on_message ? false : deliver_events;
    return true;
}

bool klpx_demux_feed(klpx_demux_t *dm, const void *buf, uint64_t len) {
    if (!dm || !dm->feeding || dm->finished || dm->failed || (buf == nullptr && len != 0)) return false;
    if (dm->busy) {
        refuse_nested(dm);
        return false;
    }
    // Pull mode only attaches the bytes, and klpx_demux_next scans them. New bytes are refused
    // until next has drained the chunk, the queue and the earlier input, that is until it has
    // returned 0.
    if (!dm->on_message) {
        if (dm->has_chunk || dm->ev_head < dm->ev_count || has_unconsumed_input(dm->reader)) return false;
        klp_lex_feed_attach(dm->reader, buf, len);
        return true;
    }
    // Callback mode scans at once, so every message in these bytes reaches on_message before the
    // call returns.
    klp_lex_feed_attach(dm->reader, buf, len);
    run_reader(dm);
    return !dm->failed;
}

// Returns 2 for an event, 1 for a channel message, 0 when more input is needed, and -1 for failure
// or misuse. Queued events come first, then the parked chunk, then the resumed reader.
int klpx_demux_next(klpx_demux_t *dm, klpx_demux_item_t *item) {
    if (!dm || !item || !dm->feeding || dm->on_message) return -1;
    if (dm->busy) {
        refuse_nested(dm);
        return -1;
    }
    for (;;) {
        if (dm->ev_head < dm->ev_count) {
            const demux_event_t &e = dm->events[dm->ev_head++];
            *item = klpx_demux_item_t{};
            item->event = e.ev;
            item->value = show_event(dm, e);
            return 2;
        }
        if (dm->has_chunk) {
            demux_channel_t &c = dm->chans[dm->chunk_chan - 1];
            const uint8_t *msg = nullptr;
            uint64_t len = 0;
            const int got = take_message(dm, c, dm->chunk, dm->chunk_len, &dm->chunk_pos, &msg, &len);
            if (got > 0) {
                *item = klpx_demux_item_t{};
                item->channel = c.channel;
                item->data = msg;
                item->len = len;
                item->event = KLPX_EV_DATA;
                return 1;
            }
            dm->has_chunk = false;
            if (got < 0) {
                // A bad message ends the paused reader and fails the object.
                klp_lex_abort_paused(dm->reader);
                dm->failed = true;
                return -1;
            }
            continue;
        }
        // Once all is drained, the queue and arena restart from empty, so later events may
        // overwrite texts shown for earlier ones.
        dm->ev_count = dm->ev_head = 0;
        dm->arena_len = 0;
        if (dm->failed) return -1;
        if (!has_unconsumed_input(dm->reader)) return 0;
        // The result is not needed here: the loop checks the queue, the chunk and failed again.
        run_reader(dm);
    }
}

bool klpx_demux_finish(klpx_demux_t *dm) {
    if (!dm || !dm->feeding || dm->finished) return false;
    if (dm->busy) {
        refuse_nested(dm);
        return false;
    }
    // In callback mode finished is set even after a failure.
    if (dm->on_message) {
        dm->finished = true;
        if (dm->failed) return false;
    } else {
        if (dm->failed) {
            dm->finished = true;
            return false;
        }
        // Finishing with input left is refused without setting finished, so the caller can drain
        // and try again.
        if (dm->has_chunk || dm->ev_head < dm->ev_count || has_unconsumed_input(dm->reader)) return false;
        dm->finished = true;
        dm->ev_count = dm->ev_head = 0;
        dm->arena_len = 0;
    }
    klpx_lexer_t &lx = dm->reader->lex;
    dm->busy = true;
    lx.feed_busy = true;
    lx.feed_ended = true;
    const bool ok = klp_lex_feed_end(dm->reader);
    lx.feed_busy = false;
    dm->busy = false;
    if (!ok) dm->failed = true;
    // True only when the end succeeded and no error was recorded, a truncated octet stream
    // included.
    return ok && !dm->failed && dm->error == KLP_ERR_NONE;
}

// A reader is given only while a feed is open.
klpx_reader_t *klpx_demux_get_reader(klpx_demux_t *dm) { return dm && dm->feeding ? dm->reader : nullptr; }

}  // extern "C"

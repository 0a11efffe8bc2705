#include "fast_path_diff.h"
#include "fuzz_options.h"

#include "klp_lexer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace klpx_test {

namespace {

struct Log {
    std::string text;
    uint64_t calls = 0, refuse_at = 0, pause_every = 0;
    bool type_events_unused = false;
    unsigned row_hook = 0;
    unsigned type_hook = 0;
    uint64_t runs = 0;  // calls of the row hook
    uint64_t types = 0;  // calls of the type hook
    uint64_t turns = 0;  // calls of the turn hook
    klpx_reader_t *reader = nullptr;  // also read from inside the callbacks
    // Counts an event callback call; false for the one to refuse. A pause
    // asked for here is taken up by the reader after the event's byte.
    bool answer() {
        ++calls;
        if (pause_every && calls % pause_every == 0) klp_lex_pause(reader);
        return calls != refuse_at;
    }
    void add(const char *s) { text += s; }
    void bytes(const char *p, size_t n) {
        text += '[';
        if (p == nullptr) {
            text += "null";
        } else {
            for (size_t i = 0; i < n; ++i) {
                char b[4];
                const unsigned char c = static_cast<unsigned char>(p[i]);
                if (c >= 0x20 && c < 0x7F && c != '\\') {
                    text += static_cast<char>(c);
                } else {
                    std::snprintf(b, sizeof b, "\\%02X", c);
                    text += b;
                }
            }
        }
        text += ']';
    }
    void num(uint64_t v) { text += ' ' + std::to_string(v); }
    // What the reader's getters tell a callback while the read runs.
    void getters() {
        if (!reader) return;
        add(" g");
        num(klpx_reader_get_error(reader));
        num(klpx_reader_get_error_line(reader));
        num(klpx_reader_get_error_column(reader));
        num(klpx_reader_get_error_byte(reader));
        num(klpx_reader_get_error_offset(reader));
        num(klpx_reader_get_recovery_count(reader));
        num(klpx_reader_get_skipped_bytes(reader));
        uint16_t major = 0, minor = 0;
        num(klpx_reader_get_declared_version(reader, &major, &minor));
        num(major);
        num(minor);
    }
};

void component(Log &log, const value_unit_component_t &c) {
    log.num(c.base);
    log.num(static_cast<uint32_t>(c.exponent));
    log.num(c.prefix.system);
    log.num(c.prefix.id.si);
}

void unit(Log &log, const value_unit_t &u) {
    // The whole record, entries past num_components included: those are
    // written out only when some byte of them is not zero (this keeps the
    // log short enough for the fuzz target to be fast).
    log.add(" u");
    log.num(u.num_components);
    const uint32_t used = u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
    for (uint32_t k = 0; k < used; ++k) component(log, u.components[k]);
    static const value_unit_component_t zero[KLP_UNIT_MAX_COMPONENTS]{};
    const size_t rest = (KLP_UNIT_MAX_COMPONENTS - used) * sizeof u.components[0];
    if (std::memcmp(u.components + used, zero, rest) == 0) {
        log.add(" rest zero");
        return;
    }
    log.add(" rest");
    for (uint32_t k = used; k < KLP_UNIT_MAX_COMPONENTS; ++k) component(log, u.components[k]);
}

void record(Log &log, const klpx_data_t *d) {
    log.num(d->token_type);
    log.add(" t");
    log.num(d->type.family);
    log.num(d->type.width);
    log.num(d->type.base);
    unit(log, d->value_unit);
    log.num(d->length);
    log.bytes(d->data, d->length);
    log.add(" frac");
    log.num(d->frac_length);
    log.bytes(d->frac_data, d->frac_length);
    log.add(" usrc");
    log.num(d->unit_source_length);
    log.bytes(d->unit_source, d->unit_source_length);
    log.num(d->converted);
    if (d->converted) {
        unit(log, d->conv.unit);
        log.num(d->conv.base);
        log.num(d->conv.length);
        log.bytes(d->conv.text, d->conv.text ? d->conv.length : 0);
    }
}

bool on_unverified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    Log &log = *static_cast<Log *>(ud);
    log.add("\nU");
    log.num(ev);
    record(log, d);
    log.getters();
    return log.answer();
}

bool on_verified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    Log &log = *static_cast<Log *>(ud);
    if (log.type_events_unused && ev >= KLPX_EV_TYPE_START && ev <= KLPX_EV_TYPE_PARAM) return true;
    log.add("\nV");
    log.num(ev);
    record(log, d);
    log.getters();
    return log.answer();
}

// The row hook: each element it takes logged as on_verified logs its data
// event (the record the same but for the text), with its refusals. An
// element whose event would ask for a pause is left to on_verified.
// One item's data event as on_verified logs it (the record d but for the
// text); false when it is refused.
bool row_item_event(Log &log, const klpx_data_t *d, const char *base, const klp_row_item_t &e) {
    const std::string text(base + e.at, e.len);
    // The value handed over must be the text's.
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) magnitude = magnitude * 10 + (text[i] - '0');
    if (negative != e.negative || e.magnitude != (log.row_hook == 4 ? 0 : magnitude))
        log.add("\nrow item differs from its text");
    klpx_data_t one = *d;
    one.data = text.c_str();
    one.length = e.len;
    log.add("\nV");
    log.num(KLPX_EV_DATA);
    record(log, &one);
    log.getters();
    return log.answer();
}

uint32_t on_row(void *ud, const klpx_data_t *d, const char *base, const klp_row_item_t *items, uint32_t n,
                bool *refused) {
    Log &log = *static_cast<Log *>(ud);
    const uint32_t take = log.row_hook == 2 ? std::min<uint32_t>(n, static_cast<uint32_t>(log.runs % 3)) : n;
    ++log.runs;
    for (uint32_t k = 0; k < take; ++k) {
        if (log.pause_every && (log.calls + 1) % log.pause_every == 0) return k;
        if (!row_item_event(log, d, base, items[k])) {
            *refused = true;
            return k;
        }
    }
    return take;
}

// The turn hook: the events between two rows it takes logged as on_verified
// logs them, with their refusals; with row_hook 2 it takes fewer of them by
// turns. An event that would ask for a pause is left to on_verified.
uint32_t on_turn(void *ud, const klpx_data_t *end, const klpx_data_t *next, bool *refused) {
    Log &log = *static_cast<Log *>(ud);
    const uint32_t take = log.row_hook == 2 ? static_cast<uint32_t>(log.turns % 4) : 3;
    ++log.turns;
    static constexpr klpx_event_t kEvents[3] = {KLPX_EV_ARRAY_ROW_END, KLPX_EV_ARRAY_DIM_START,
                                                KLPX_EV_ARRAY_ROW_START};
    for (uint32_t k = 0; k < take; ++k) {
        if (log.pause_every && (log.calls + 1) % log.pause_every == 0) return k;
        log.add("\nV");
        log.num(kEvents[k]);
        record(log, k == 0 ? end : next);
        log.getters();
        if (!log.answer()) {
            *refused = true;
            return k;
        }
    }
    return take;
}

// The rows hook: the items' data events and the turns after those marked,
// logged as on_verified logs them, with their refusals; with row_hook 6 it
// takes fewer events by calls (stopping before and inside turns). An event
// that would ask for a pause is left to on_verified.
uint32_t on_rows(void *ud, const klpx_data_t *d, const klpx_data_t *end, const klpx_data_t *next, const char *base,
                 const klp_row_item_t *items, uint32_t n, bool *refused) {
    Log &log = *static_cast<Log *>(ud);
    uint32_t all = n;
    for (uint32_t k = 0; k < n; ++k) all += items[k].turn ? 3 : 0;
    const uint32_t take = log.row_hook == 6 ? static_cast<uint32_t>((log.runs * 7 + 3) % (all + 2)) : all;
    ++log.runs;
    static constexpr klpx_event_t kTurn[3] = {KLPX_EV_ARRAY_ROW_END, KLPX_EV_ARRAY_DIM_START,
                                              KLPX_EV_ARRAY_ROW_START};
    uint32_t taken = 0;
    for (uint32_t k = 0; k < n; ++k) {
        for (uint32_t ev = 0; ev < (items[k].turn ? 4u : 1u); ++ev) {
            if (taken == take || (log.pause_every && (log.calls + 1) % log.pause_every == 0)) return taken;
            bool ok;
            if (ev == 0) {
                ok = row_item_event(log, d, base, items[k]);
            } else {
                log.add("\nV");
                log.num(kTurn[ev - 1]);
                record(log, ev == 1 ? end : next);
                log.getters();
                ok = log.answer();
            }
            if (!ok) {
                *refused = true;
                return taken;
            }
            ++taken;
        }
    }
    return taken;
}

// The type hook: the events it is handed, each on its record as the hook's
// description makes it, logged as on_verified logs them, when none of them
// would be refused or ask for a pause (and, with type_hook 2, every other
// time); else it takes none.
bool on_type(void *ud, const klpx_data_t *rec, const klp_type_events_t *t) {
    Log &log = *static_cast<Log *>(ud);
    ++log.types;
    if (log.type_hook == 2 && log.types % 2 == 0) return false;
    const uint64_t n = 3 + t->num_params;
    for (uint64_t k = 1; k <= n; ++k) {
        const uint64_t call = log.calls + k;
        if (call == log.refuse_at || (log.pause_every && call % log.pause_every == 0)) return false;
    }
    const auto event = [&](klpx_event_t ev, const klpx_data_t *d) {
        log.add("\nV");
        log.num(ev);
        record(log, d);
        log.getters();
        (void)log.answer();
    };
    event(KLPX_EV_TYPE_START, rec);
    event(KLPX_EV_TYPE_FAMILY, rec);
    uint32_t kinds[KLP_TYPE_EVENTS_PARAMS]{};
    for (uint32_t k = 0; k < t->num_params; ++k) {
        klpx_data_t p = *rec;
        p.token_type = t->param[k].kind;
        p.data = t->param[k].text.data;
        p.length = static_cast<uint32_t>(t->param[k].text.length);
        kinds[k] = p.token_type;
        event(KLPX_EV_TYPE_PARAM, &p);
    }
    if (t->shape != klp_type_events_shape(t->num_params, kinds)) log.add("\ntype events' shape differs from their kinds");
    event(KLPX_EV_TYPE_END, rec);
    return true;
}

void on_error(void *ud, error_code_t code, uint64_t line, uint64_t column, uint32_t byte, uint64_t offset) {
    Log &log = *static_cast<Log *>(ud);
    log.add("\nE");
    log.num(code);
    log.num(line);
    log.num(column);
    log.num(byte);
    log.num(offset);
    log.getters();
}

// Asks for every numeric value in its own unit, written in base 16.
bool want_base16(void *ud, const klpx_data_t *d, value_unit_t *, uint32_t *want_base) {
    Log &log = *static_cast<Log *>(ud);
    log.add("\nW");
    record(log, d);
    log.getters();
    *want_base = 16;
    return true;
}

struct PullState {
    const std::string *doc;
    size_t pos, chunk;
};

bool pull_some(klpx_source_t *s, void *buf, uint32_t want, uint32_t *got) {
    auto *st = static_cast<PullState *>(klpx_source_get_userdata(s));
    const size_t n = std::min<size_t>({st->chunk, want, st->doc->size() - st->pos});
    std::memcpy(buf, st->doc->data() + st->pos, n);
    st->pos += n;
    *got = static_cast<uint32_t>(n);
    return true;
}

// Restores the process-wide switch however the read ends.
struct FastPaths {
    bool before = klp_lex_fast_paths();
    explicit FastPaths(bool on) { klp_lex_set_fast_paths(on); }
    ~FastPaths() { klp_lex_set_fast_paths(before); }
};

// What the setup tells a reader just opened.
void after_open(klpx_reader_t *r, const ReadSetup &setup) {
    if (setup.type_events_unused) klp_val_type_events_unused(r);
    if (setup.type_hook != 0) klp_val_set_type_hook(r, on_type);
    if (setup.row_hook == 3) {
        static constexpr klp_row_hooks_t rows_only{on_row, nullptr, false};
        klp_val_set_row_hooks(r, &rows_only);
    } else if (setup.row_hook == 5 || setup.row_hook == 6) {
        static constexpr klp_row_hooks_t rows{on_row, on_turn, false, on_rows};
        klp_val_set_row_hooks(r, &rows);
    } else if (setup.row_hook == 4) {
        static constexpr klp_row_hooks_t no_magnitudes{on_row, on_turn, true};
        klp_val_set_row_hooks(r, &no_magnitudes);
    } else if (setup.row_hook != 0) {
        static constexpr klp_row_hooks_t hooks{on_row, on_turn, false};
        klp_val_set_row_hooks(r, &hooks);
    }
}

}  // namespace

bool no_events(void *, klpx_event_t, const klpx_data_t *) { return true; }

std::string observe_read(const std::string &doc, const klpx_read_flags_t &flags, const ReadWay &way, bool fast,
                         const ReadSetup &setup) {
    FastPaths sw(fast);
    Log log;
    log.refuse_at = setup.refuse_at;
    log.pause_every = setup.pause_every;
    log.type_events_unused = setup.type_events_unused;
    log.row_hook = setup.row_hook;
    log.type_hook = setup.type_hook;
    klpx_read_flags_t f = flags;
    f.userdata = &log;
    const bool chosen = flags.on_unverified || flags.on_verified;
    const bool none = flags.on_verified == no_events;
    f.on_unverified = !none && (!chosen || flags.on_unverified) ? on_unverified : nullptr;
    f.on_verified = !none && (!chosen || flags.on_verified) ? on_verified : nullptr;
    f.on_error = on_error;
    if (f.want_unit) f.want_unit = want_base16;
    std::string dbg(doc.size() + 16, '\0');
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, dbg.data(), dbg.size());
    klpx_reader_t *r = klpx_reader_create();
    log.reader = r;
    if (setup.policy) {
        log.add("\npolicy");
        log.num(klpx_reader_set_unit_policy(r, setup.policy));
    }
    bool ok = false;
    std::string pauses;
    PullState st{&doc, 0, way.chunk};
    switch (way.kind) {
        case ReadWay::whole:
            ok = klpx_open_read_mem(r, doc.data(), doc.size(), dbg.data(), dbg.size(), &f);
            if (ok) after_open(r, setup);
            log.add("\nopen");
            log.num(ok);
            if (ok) ok = klpx_read(r);
            break;
        case ReadWay::pull: {
            klpx_source_t src;
            klpx_source_from_callback(&src, pull_some, &st);
            ok = klpx_open_read_source(r, &src, &sink, &f);
            if (ok) after_open(r, setup);
            log.add("\nopen");
            log.num(ok);
            if (ok) ok = klpx_read(r);
            break;
        }
        case ReadWay::feed: {
            ok = klpx_open_read_feed(r, &sink, &f);
            if (ok) after_open(r, setup);
            log.add("\nopen");
            log.num(ok);
            size_t pos = 0;
            for (size_t i = 0; ok && pos < doc.size(); ++i) {
                const size_t n = i < way.pieces.size() ? std::min(way.pieces[i], doc.size() - pos) : doc.size() - pos;
                ok = klpx_read_feed(r, doc.data() + pos, n);
                pos += n;
                // A paused feed keeps the rest of its piece attached; it is
                // scanned on as the stream layer does.
                while (ok && (r->lex.feed_left || r->lex.win_left || r->lex.win_over_cap)) {
                    // Where the pause took effect: the input bytes consumed.
                    pauses += ' ' + std::to_string(r->lex.processed_bytes - r->lex.win_left);
                    r->lex.feed_busy = true;
                    const int res = klp_lex_feed_run(r);
                    r->lex.feed_busy = false;
                    if (res < 0) r->lex.feed_ended = true;
                    ok = !r->lex.feed_ended;
                }
            }
            if (ok) ok = klpx_read_finish(r);
            break;
        }
    }
    log.add("\nend");
    log.num(ok);
    log.num(klpx_reader_get_error(r));
    log.num(klpx_reader_get_error_line(r));
    log.num(klpx_reader_get_error_column(r));
    log.num(klpx_reader_get_error_byte(r));
    log.num(klpx_reader_get_error_offset(r));
    log.num(klpx_reader_get_recovery_count(r));
    log.num(klpx_reader_get_skipped_bytes(r));
    uint16_t major = 0, minor = 0;
    log.num(klpx_reader_get_declared_version(r, &major, &minor));
    log.num(major);
    log.num(minor);
    // The debug copy: memory reads copy into the caller's buffer, the others
    // into the sink (the two are compared per way, so either is fine here).
    // The reader pushes to its own copy of the sink, so the count is read
    // from that copy (the caller's copy stays at 0).
    const uint64_t copied =
        way.kind == ReadWay::whole ? doc.size() : klpx_sink_bytes_written(&r->lex.src_dbg);
    log.add("\ndebug");
    log.num(copied);
    log.bytes(dbg.data(), std::min<size_t>(copied, dbg.size()));
    // After the debug copy: compared between the fast paths on and off of
    // one way only (the other ways take pauses up without stopping).
    log.add("\npauses");
    log.text += pauses;
    klpx_reader_destroy(r);
    return log.text;
}

namespace {

// The first line where two logs differ, for a readable failure.
std::string first_difference(const std::string &a, const std::string &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const size_t from = a.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t start = from == std::string::npos ? 0 : from + 1;
    auto line = [&](const std::string &s) {
        const size_t end = s.find('\n', start);
        return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    return "expected: " + line(a) + "\n     got: " + line(b);
}

}  // namespace

bool fast_paths_agree_on(const std::string &doc, const klpx_read_flags_t &flags, uint32_t seed, std::string *why,
                         const ReadSetup &setup) {
    const std::string reference = observe_read(doc, flags, ReadWay{}, false, setup);
    std::vector<std::pair<std::string, ReadWay>> ways;
    ways.push_back({"whole", ReadWay{}});
    for (size_t chunk = 1; chunk <= 7; ++chunk) {
        ReadWay w;
        w.kind = ReadWay::pull;
        w.chunk = chunk;
        ways.push_back({"pulled " + std::to_string(chunk) + " bytes at a time", w});
    }
    for (uint32_t k = 0; k < 2; ++k) {
        std::mt19937 rng(seed * 2u + k);
        ReadWay w;
        w.kind = ReadWay::feed;
        std::uniform_int_distribution<size_t> len(1, k == 0 ? 3 : 64);
        for (size_t pos = 0; pos < doc.size();) {
            w.pieces.push_back(len(rng));
            pos += w.pieces.back();
        }
        ways.push_back({"fed in random pieces (seed " + std::to_string(seed * 2u + k) + ")", w});
    }
    auto without_debug = [](const std::string &log) { return log.substr(0, log.rfind("\ndebug")); };
    const std::string reference_events = without_debug(reference);
    for (const auto &[name, way] : ways) {
        // Off: the same as the whole read (but for the debug copy, which a
        // pull or feed writes to a sink of its own).
        const std::string slow =
            way.kind == ReadWay::whole ? reference : observe_read(doc, flags, way, false, setup);
        if (without_debug(slow) != reference_events) {
            if (why)
                *why = name + ", fast paths off, differs from the whole read:\n" +
                       first_difference(reference_events, without_debug(slow));
            return false;
        }
        // On: exactly the same as off, debug copy included.
        const std::string fast = observe_read(doc, flags, way, true, setup);
        if (fast != slow) {
            if (why) *why = name + ", fast paths on, differs from off:\n" + first_difference(slow, fast);
            return false;
        }
    }
    return true;
}

const klpx_unit_policy_t &test_unit_policy(unsigned which) {
    static const klpx_unit_rule_t rules[] = {{".a", "m", 0, KLPX_UNIT_RULE_REQUIRE},
                                             {".s.*", "k~m", 0, KLPX_UNIT_RULE_CONVERT},
                                             {".k", "s", 16, KLPX_UNIT_RULE_CONVERT}};
    static const klpx_unit_target_t targets[] = {{"k~m", 0}, {"s", 0}};
    static const char *const dims[] = {"m"};
    static const klpx_unit_policy_t policies[4] = {
        {rules, 3, nullptr, 0, 0, {}, {}, false, nullptr, 0},
        {nullptr, 0, targets, 2, 0, {}, {}, false, nullptr, 0},
        {nullptr, 0, nullptr, 0, 0, {}, {}, false, dims, 1},
        {nullptr, 0, nullptr, 0, 0, {}, {}, true, nullptr, 0}};
    return policies[which % 4];
}

bool fast_paths_agree(const uint8_t *data, size_t size, std::string *why) {
    if (size < 2) return true;
    const uint8_t cfg = data[0];
    const uint8_t seed = data[1];
    const std::string doc(reinterpret_cast<const char *>(data + 2), size - 2);
    klpx_read_flags_t f{};
    apply_fuzz_limits(f, cfg, seed);
    // Bits 1 and 64: only on_unverified, only on_verified, or neither.
    if ((cfg & 65) == 1) f.on_unverified = on_unverified;
    if ((cfg & 65) == 64) f.on_verified = on_verified;
    if ((cfg & 65) == 65) f.on_verified = no_events;
    if (cfg & 128) {
        f.want_unit = want_base16;  // replaced by the logging one
        f.want_unit_allow_nonterminating = seed & 1;
    }
    // High seeds also refuse an event, or ask for pauses; seeds 100 to 149
    // install a unit policy.
    ReadSetup setup;
    if (seed >= 200)
        setup.refuse_at = seed - 199u;
    else if (seed >= 150)
        setup.pause_every = 1u + seed % 5u;
    else if (seed >= 100)
        setup.policy = &test_unit_policy(seed % 4u);
    else if ((cfg & 65) == 64 && seed % 2 == 1)
        setup.type_events_unused = true;
    // With on_verified alone, seeds 8k + 3 and 8k + 7 also register a row
    // hook (whatever else the seed asks for).
    if ((cfg & 65) == 64 && seed % 4 == 3) setup.row_hook = seed % 8 == 3 ? 1 : 2;
    // With on_verified alone and type events not left out, seeds 6k + 1 and
    // 6k + 2 register a type hook.
    if ((cfg & 65) == 64 && !setup.type_events_unused && seed % 6 != 0 && seed % 6 < 3) setup.type_hook = seed % 6;
    for (bool coe : {false, true}) {
        f.continue_on_error = coe;
        if (!fast_paths_agree_on(doc, f, seed, why, setup)) {
            if (why) *why = std::string(coe ? "with" : "without") + " continue_on_error, " + *why;
            return false;
        }
    }
    // Those seeds also with a rows hook (taking all it is handed, or some).
    if (setup.row_hook != 0) {
        setup.row_hook += 4;
        if (!fast_paths_agree_on(doc, f, seed, why, setup)) {
            if (why) *why = "with a rows hook, " + *why;
            return false;
        }
    }
    return true;
}

}  // namespace klpx_test

/*
 * Generates random event sequences for the writer, writes them, reads the text back and checks
 * that the values survive, then re-writes the re-read events to test for a fixed point.
 * generate_writer_case builds the events from a small recursive grammar (statements, value, row,
 * scalar, annotation) and may apply one or two near-miss mutations. writer_property_fault drives
 * the run: write_case records each event the writer emits through on_event, tagged with whether a
 * governing annotation was in force; read_back collects the reader's verified events; compare
 * matches the two lists. The re-read events are then written twice more, and the two outputs must
 * be equal.
 */
#include "writer_property.h"

#include "kelpix_si_units.h"
#include "klp_float.h"
#include "klp_int.h"
#include "klp_writer.h"
#include "observer_roundtrip.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace klpx_wtest {

namespace {

// ---- Generation -------------------------------------------------------------

template <size_t N>
const char *pick(Choices &c, const char *const (&pool)[N]) {
    // The pool size N is deduced from the array, so a pool can grow without any change to its
    // callers.
    return pool[c.next(N)];
}

// "a" and "b" appear twice, so repeated keys within one struct come up often; "null" and a
// non-ASCII key are also in the pool.
const char *const kKeys[] = {"a", "b", "k", "x_1", "speed", "Ü", "a", "b", "null", "c", "d", "e"};
// Drawn only when c.chance(40) holds in statements: a key starting with a digit, an empty key and
// a dotted key.
const char *const kBadKeys[] = {"1bad", "", "a.b"};
// Covers width edges such as 255/256, 2^64-1 and 2^64, and the int64 minimum, plus texts that are
// not numbers in base 10 at all ("ff", "1x", "a.8", "1.", "+1").
const char *const kNumbers[] = {"0", "1", "5", "-5", "255", "256", "-1", "1.5", "-0.0", "2.5", "1e3", "0.125",
                                "65.519", "65.52", "65519", "65520", "ff", "nan", "inf", "ninf", "+1", "1.",
                                "18446744073709551615", "18446744073709551616", "-9223372036854775808", "3",
                                "300", "7", "10", "12345678901234567890123", "1x", "0.1", "1e-3", "a.8"};
// Holds a tab, a newline, a quote and a backslash, a control byte, high bytes alone and in a pair,
// and strings that look like numbers.
const char *const kStrings[] = {"", "x", "ff", "a.8", "-", "B", "%", "1x", "tab\there", "q\"b\\", "\xC3\xA9",
                                "\xC3", "ctl\x07", "10", "300", "-5", "1.5", "line\nfeed"};
// Covers prefixed ("k~"), compound and power expressions, "ucum:" and "unece:" namespaced units,
// and "no_unit".
const char *const kUnits[] = {"m", "k~m*m", "m*c~m", "g*m/s^2", "s", "m/s^2", "ucum:m", "unece:H87", "k~m",
                              "m*m~m", "k~g*k~m/s^2", "no_unit"};
// Spellings: the unit itself, equal expressions, another unit, text that
// would close the annotation.
const char *const kSpellings[] = {"m", "m*s^-2", "s^-2*m", "k~m*m", "m*k~m", "ucum:m", "s", "m>1;.j=<uint:m",
                                  "m;.j=1 m", "no_unit", "m/s^2", "1000*m", "unece:H87"};
const char *const kSymbols[] = {"sym", "x", "true", "nan", "off", "Ω", "1x"};
// Includes a malformed reference, ".a[", alongside well-formed paths.
const char *const kRefs[] = {".a", ".a.b", ".a[1]", "a", ".a[", ".x[2][0].y"};
// "on", "off" and "yes" sit beside the two canonical spellings, which compare later treats in its
// bool case.
const char *const kBools[] = {"true", "false", "on", "off", "yes"};

Ev make(klpx_event_t ev) { return structural(ev); }

// When the text does not parse, a default value_unit_t comes back instead of a failure, so a bad
// unit text never stops generation.
value_unit_t unit_from(const char *text) {
    bool ok = false;
    const value_unit_t u = klp_parse_unit(text, &ok);
    return ok ? u : value_unit_t{};
}

// About one time in eight, any family from 0 to 9 is returned with an odd width or base (7, 33,
// 40000; 1, 63, 85). Otherwise a family from 1 to 8 gets widths and bases drawn per family.
value_type_spec_t random_type(Choices &c) {
    value_type_spec_t t{};
    if (c.chance(8)) {
        // Anything at all, mostly refused.
        t.family = c.next(10);  // 9: no family of this system
        static const uint32_t widths[] = {0, 8, 16, 32, 64, 128, 256, 7, 33, 40000};
        t.width = widths[c.next(std::size(widths))];
        static const uint32_t bases[] = {0, 10, 16, 2, 36, 62, 64, 85, 63, 1};
        t.base = bases[c.next(std::size(bases))];
        return t;
    }
    t.family = 1 + c.next(8);
    switch (t.family) {
        case KLP_FAMILY_SINT:
        case KLP_FAMILY_UINT: {
            static const uint32_t widths[] = {0, 8, 16, 32, 64, 128};
            // The repeated zeros weight the draw towards no explicit base.
            static const uint32_t bases[] = {0, 0, 0, 10, 16, 2, 36, 62, 64, 85};
            t.width = widths[c.next(std::size(widths))];
            t.base = bases[c.next(std::size(bases))];
            // Bases 64 and 85 are kept for uint only; a sint drawing them gets 16 instead.
            if (t.family == KLP_FAMILY_SINT && t.base >= 64) t.base = 16;
            break;
        }
        case KLP_FAMILY_FLOAT: {
            static const uint32_t widths[] = {0, 16, 32, 64, 128, 256, 96};
            static const uint32_t bases[] = {0, 0, 10, 16};
            t.width = widths[c.next(std::size(widths))];
            t.base = bases[c.next(std::size(bases))];
            break;
        }
        case KLP_FAMILY_FLOAT_FIX: {
            static const uint32_t widths[] = {0, 16, 32, 64};
            t.width = widths[c.next(std::size(widths))];
            // The fixed-point Q is drawn below the width, or below 64 when the width is 0; for
            // example, width 16 gives a Q from c.next(16).
            t.base = c.next(t.width == 0 ? 64 : t.width);
            break;
        }
        case KLP_FAMILY_FLOAT_DEC: {
            static const uint32_t widths[] = {0, 32, 64, 128};
            t.width = widths[c.next(std::size(widths))];
            break;
        }
        case KLP_FAMILY_DATETIME: {
            static const uint32_t widths[] = {0, 32, 64};
            t.width = widths[c.next(std::size(widths))];
            t.base = c.next(9);
            break;
        }
        default: break;
    }
    return t;
}

// An annotation: parameters usually in the writer's order, sometimes in
// any order or repeated.
void annotation(Choices &c, std::vector<Ev> &out, value_type_spec_t t, const char *unit) {
    Ev s = make(KLPX_EV_TYPE_START);
    s.token = KLP_TOKEN_TYPE;
    s.type = t;
    // Only the start event may carry the unit up front; the family and end events have it cleared.
    if (unit && c.chance(3)) s.unit = unit_from(unit);
    out.push_back(s);
    Ev f = s;
    f.ev = KLPX_EV_TYPE_FAMILY;
    f.unit = value_unit_t{};
    if (!c.chance(20)) out.push_back(f);
    std::vector<Ev> params;
    auto p = [&](uint32_t token) {
        Ev e = make(KLPX_EV_TYPE_PARAM);
        e.token = token;
        e.type = t;
        return e;
    };
    // UTF8 and BOOL annotations usually lose the unit and rarely get a width parameter.
    const bool plain = t.family == KLP_FAMILY_UTF8 || t.family == KLP_FAMILY_BOOL;
    if (plain && !c.chance(10)) unit = nullptr;
    if ((t.width != 0 || c.chance(4)) && (!plain || c.chance(10))) params.push_back(p(KLP_TOKEN_TYPE_WIDTH));
    // A fixed-point base is written as a Q parameter and any other base as BASE; datetime never
    // gets one here, because its epoch goes in the unit parameter below.
    if (t.base != 0 && t.family != KLP_FAMILY_DATETIME)
        params.push_back(p(t.family == KLP_FAMILY_FLOAT_FIX ? KLP_TOKEN_TYPE_Q : KLP_TOKEN_TYPE_BASE));
    if (t.family == KLP_FAMILY_DATETIME) {
        Ev e = p(KLP_TOKEN_UNIT);
        // The epoch is either the name klpx_datetime_epoch_name gives for t or, at c.chance(5),
        // the literal "unix".
        e.data = c.chance(5) ? "unix" : klpx_datetime_epoch_name(t);
        params.push_back(e);
    } else if (unit) {
        Ev e = p(KLP_TOKEN_UNIT);
        e.unit = unit_from(unit);
        // The unit parameter is carried one of four ways: as data text, as a kSpellings entry in
        // unit_source that may not match e.unit, as the exact spelling in unit_source, or as the
        // parsed unit alone.
        switch (c.next(4)) {
            case 0: e.data = unit; break;
            case 1: e.unit_source = pick(c, kSpellings); break;
            case 2: e.unit_source = unit; break;
            default: break;
        }
        params.push_back(e);
    }
    // Swapping the first and last parameters, or repeating one, tests the writer's handling of
    // order and duplicates.
    if (params.size() > 1 && c.chance(10)) std::swap(params[0], params[params.size() - 1]);
    if (!params.empty() && c.chance(10)) params.push_back(params[c.next(static_cast<uint32_t>(params.size()))]);
    out.insert(out.end(), params.begin(), params.end());
    Ev e = s;
    e.ev = KLPX_EV_TYPE_END;
    e.unit = value_unit_t{};
    out.push_back(e);
}

// The kind picks the token: below 5 a number, 5–7 a string, 8 a symbol, 9 a reference, 10 a bool
// and 11 null. Unless c.chance(8) holds, the kind is forced to fit t's family; for example, UTF8
// becomes a string, or null at c.chance(5).
Ev scalar(Choices &c, value_type_spec_t t, bool in_row, bool governed_unit) {
    Ev e = make(KLPX_EV_DATA);
    e.type = t;
    uint32_t kind = c.next(12);
    if (!c.chance(8)) {
        // Mostly a token that suits the type.
        switch (t.family) {
            case KLP_FAMILY_UTF8: kind = c.chance(5) ? 11 : 5; break;
            case KLP_FAMILY_BOOL: kind = 10; break;
            case KLP_FAMILY_DATETIME: kind = 0; break;
            case KLP_FAMILY_SINT:
            case KLP_FAMILY_UINT:
            case KLP_FAMILY_FLOAT:
            case KLP_FAMILY_FLOAT_FIX:
            // A numeric family with a base above 10 always gets kind 5, a string token; otherwise
            // a number kind is drawn.
            case KLP_FAMILY_FLOAT_DEC: kind = t.base > 10 ? 5 : c.next(5); break;
            default: break;
        }
    }
    if (kind < 5) {
        // Inside a row, half of the numbers and strings use the array-element token.
        e.token = in_row && c.chance(2) ? KLP_TOKEN_ARR_NUMBER : KLP_TOKEN_NUMBER;
        e.data = pick(c, kNumbers);
        // Datetime numbers are replaced by a seconds text (including a non-number and an
        // out-of-range value) and sometimes a fraction, which may be empty or overlong.
        if (t.family == KLP_FAMILY_DATETIME) {
            static const char *const secs[] = {"0", "86400", "-1", "1234567890", "253402300800", "x"};
            e.data = secs[c.next(std::size(secs))];
            if (c.chance(2)) {
                e.has_frac = true;
                static const char *const fracs[] = {"5", "000001", "123456789012345678901234567890", "", "x"};
                e.frac = fracs[c.next(std::size(fracs))];
            }
        }
    } else if (kind < 8) {
        e.token = in_row && c.chance(2) ? KLP_TOKEN_ARR_STRING : KLP_TOKEN_STRING;
        e.data = pick(c, kStrings);
    } else if (kind == 8) {
        e.token = KLP_TOKEN_SYMBOL;
        e.data = pick(c, kSymbols);
    } else if (kind == 9) {
        e.token = KLP_TOKEN_REFERENCE;
        e.data = pick(c, kRefs);
    } else if (kind == 10) {
        e.token = KLP_TOKEN_BOOL;
        e.data = pick(c, kBools);
    } else {
        e.token = KLP_TOKEN_NULL;
    }
    const bool textual = e.token == KLP_TOKEN_NUMBER || e.token == KLP_TOKEN_STRING ||
                         e.token == KLP_TOKEN_ARR_NUMBER || e.token == KLP_TOKEN_ARR_STRING;
    // A textual value carries its own unit at c.chance(3) when an annotation gave one; otherwise
    // the odds are c.chance(8) inside a row and c.chance(3) elsewhere.
    if (textual && (governed_unit ? c.chance(3) : c.chance(in_row ? 8 : 3))) {
        const char *u = pick(c, kUnits);
        e.unit = unit_from(u);
        if (c.chance(2)) e.unit_source = c.chance(2) ? u : pick(c, kSpellings);
    }
    return e;
}

void value(Choices &c, std::vector<Ev> &out, int depth, bool in_row);

void statements(Choices &c, std::vector<Ev> &out, int depth) {
    // At least one statement is made: up to 4 at the top level and up to 3 when nested.
    const uint32_t n = 1 + c.next(depth == 0 ? 4 : 3);
    for (uint32_t i = 0; i < n; ++i) {
        Ev k = make(KLPX_EV_ASSIGN_START);
        k.data = c.chance(40) ? pick(c, kBadKeys) : pick(c, kKeys);
        // Keys of 65 or more 'k's are long enough to test the writer's length limits.
        if (c.chance(40)) k.data = std::string(65 + c.next(3), 'k');
        out.push_back(k);
        value(c, out, depth, false);
    }
}

// All rows share the length n, except at c.chance(6), where a row gets its own length. Each row
// after the first is preceded by ARRAY_DIM_START, and elements nest another value only while depth
// < 3.
void row(Choices &c, std::vector<Ev> &out, int depth, value_type_spec_t t, bool governed_unit) {
    const uint32_t rows = 1 + (c.chance(3) ? c.next(3) : 0);
    const uint32_t n = c.next(4);
    for (uint32_t r = 0; r < rows; ++r) {
        if (r > 0) out.push_back(make(KLPX_EV_ARRAY_DIM_START));
        out.push_back(make(KLPX_EV_ARRAY_ROW_START));
        const uint32_t m = c.chance(6) ? c.next(4) : n;  // rows of unequal length now and then
        for (uint32_t i = 0; i < m; ++i) {
            if (depth < 3 && c.chance(6)) {
                value(c, out, depth + 1, true);
            } else {
                out.push_back(scalar(c, t, true, governed_unit));
            }
        }
        out.push_back(make(KLPX_EV_ARRAY_ROW_END));
    }
}

void value(Choices &c, std::vector<Ev> &out, int depth, bool in_row) {
    // At depth 3 and below, kind is drawn from 6 values, which allows only scalars and octets, so
    // nesting stops there.
    const uint32_t kind = c.next(depth < 3 ? 10 : 6);
    value_type_spec_t t{};
    const char *unit = nullptr;
    const bool annotated = c.chance(2);
    if (annotated) {
        t = random_type(c);
        if (c.chance(3)) unit = pick(c, kUnits);
        annotation(c, out, t, unit);
    } else if (c.chance(10)) {
        // This type travels on the data event alone, so the writer meets a typed value with no
        // governing annotation.
        t = random_type(c);  // a type of its own on the value, no annotation
    }
    if (kind < 5) {
        out.push_back(scalar(c, t, in_row, unit != nullptr));
    } else if (kind == 5) {
        out.push_back(make(KLPX_EV_OCTET_START));
        for (uint32_t i = c.next(3); i > 0; --i) {
            Ev ch = make(KLPX_EV_DATA);
            ch.token = KLP_TOKEN_OCTETS;
            // Each octet chunk is 1 to 5 copies of one byte value, any of 0 to 255.
            ch.data = std::string(1 + c.next(5), static_cast<char>(c.next(256)));
            out.push_back(ch);
        }
        out.push_back(make(KLPX_EV_OCTET_END));
    } else if (kind < 8) {
        out.push_back(make(KLPX_EV_STRUCT_OPEN));
        statements(c, out, depth + 1);
        out.push_back(make(KLPX_EV_STRUCT_CLOSE));
    } else {
        // unit != nullptr tells row's scalars that a unit was governed by the annotation.
        row(c, out, depth, t, unit != nullptr);
    }
}

// A near miss: one event dropped, repeated, moved, or a separator put
// anywhere.
void mutate(Choices &c, std::vector<Ev> &ev) {
    // Every case indexes with i drawn below ev.size(); the swap in case 2 is skipped when i is the
    // last index.
    if (ev.empty()) return;
    const uint32_t i = c.next(static_cast<uint32_t>(ev.size()));
    switch (c.next(5)) {
        case 0: ev.erase(ev.begin() + i); break;
        case 1: ev.insert(ev.begin() + i, ev[i]); break;
        case 2:
            if (i + 1 < ev.size()) std::swap(ev[i], ev[i + 1]);
            break;
        case 3: ev.insert(ev.begin() + i, make(KLPX_EV_ARRAY_DIM_START)); break;
        // Inserts an event of any kind code below 16, carrying no data.
        default: ev.insert(ev.begin() + i, make(static_cast<klpx_event_t>(c.next(16)))); break;
    }
}

// ---- Running and reading back ----------------------------------------------

struct Written {
    Event e;
    // Read by compare, where the read-back type must match the written one only for governed
    // values.
    bool governed;  // a governing annotation was in force for the value
};

struct WriteCapture {
    std::vector<Written> events;
    // Set by write_case before each klpx_write_event and copied by capture_written into every
    // event that the call emits.
    bool governed = false;
};

// An event record kept whole.
Event event_of(klpx_event_t ev, const klpx_data_t *d) {
    Event e{};
    e.ev = ev;
    e.token = d->token_type;
    if (d->data) e.data.assign(d->data, d->length);
    e.type = d->type;
    e.unit = d->value_unit;
    if (d->unit_source) e.unit_source.assign(d->unit_source, d->unit_source_length);
    e.has_frac = d->frac_data != nullptr && d->frac_length > 0;
    if (e.has_frac) e.frac.assign(d->frac_data, d->frac_length);
    return e;
}

// Returning true lets the writer go on; a false here would stop it.
bool capture_written(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *cap = static_cast<WriteCapture *>(ud);
    Written w{};
    w.e = event_of(ev, d);
    w.governed = cap->governed;
    cap->events.push_back(std::move(w));
    return true;
}

// Appends the bytes to the std::string given as userdata and never refuses a push.
bool push_string(klpx_sink_t *s, const void *buf, uint32_t len) {
    static_cast<std::string *>(klpx_sink_get_userdata(s))->append(static_cast<const char *>(buf), len);
    return true;
}

struct WriterDel {
    void operator()(klpx_writer_t *w) const { klpx_writer_destroy(w); }
};

// Writes the events; true with the text when the writer accepted them all
// and finished.
bool write_case(const std::vector<Ev> &events, const WriterCase &wc, std::string &text, WriteCapture *cap) {
    // The unique_ptr destroys the writer on every early return.
    std::unique_ptr<klpx_writer_t, WriterDel> w(klpx_writer_create());
    klpx_sink_t sink;
    klpx_sink_to_callback(&sink, push_string, nullptr, &text);
    klpx_write_flags_t f{};
    f.unit_flags = wc.flags;
    if (cap) {
        f.on_event = capture_written;
        f.userdata = cap;
    }
    if (!klpx_open_write_sink(w.get(), &sink, wc.pretty, &f)) return false;
    // A version directive is written only for major >= 0; read_back sets -1 when the text declared
    // none, so the re-writes match the first pass.
    if (wc.major >= 0 &&
        !klpx_write_version(w.get(), static_cast<uint16_t>(wc.major), static_cast<uint16_t>(wc.minor)))
        return false;
    for (const Ev &e : events) {
        // gov_typed is read before the event goes in, so the flag tells whether a governing
        // annotation was in force when this event was written.
        if (cap) cap->governed = w->gov_typed;
        const klpx_data_t d = e.record();
        if (!klpx_write_event(w.get(), e.ev, &d)) return false;
    }
    // Finishing is part of acceptance: a writer that takes every event but fails to finish counts
    // as a refusal.
    return klpx_write_finish(w.get());
}

struct ReadCapture {
    std::vector<Event> events;
};

bool capture_read(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    static_cast<ReadCapture *>(ud)->events.push_back(event_of(ev, d));
    return true;
}

struct ReaderDel {
    void operator()(klpx_reader_t *r) const { klpx_reader_destroy(r); }
};

// Reads text with limits of 65535; the events, or the reader's complaint.
std::string read_back(const std::string &text, std::vector<Event> &events, int *major, int *minor) {
    std::unique_ptr<klpx_reader_t, ReaderDel> r(klpx_reader_create());
    ReadCapture cap;
    klpx_read_flags_t o{};
    o.max_identifier_length = o.max_string_length = o.max_number_length = o.max_symbol_length =
        o.max_reference_length = 65535;
    o.userdata = &cap;
    o.on_verified = capture_read;
    if (!klpx_open_read_mem(r.get(), text.data(), text.size(), nullptr, 0, &o) || !klpx_read(r.get()))
        return std::string("reader refused: ") + klp_error_to_string(klpx_reader_get_error(r.get())) + " at " +
               std::to_string(klpx_reader_get_error_line(r.get())) + ":" +
               std::to_string(klpx_reader_get_error_column(r.get()));
    uint16_t ma = 0, mi = 0;
    if (klpx_reader_get_declared_version(r.get(), &ma, &mi)) {
        *major = ma;
        *minor = mi;
    } else {
        *major = -1;
    }
    events = std::move(cap.events);
    return "";
}

bool is_no_unit(const value_unit_t &u) { return klpi_unit_is_none(u); }

bool numeric(uint32_t f) {
    return f == KLP_FAMILY_SINT || f == KLP_FAMILY_UINT || f == KLP_FAMILY_FLOAT || f == KLP_FAMILY_FLOAT_FIX ||
           f == KLP_FAMILY_FLOAT_DEC;
}

// Stream and annotation events are left out of the comparison; annotations are checked instead
// through the type carried on governed data events.
bool skipped(klpx_event_t ev) {
    return ev == KLPX_EV_STREAM_START || ev == KLPX_EV_STREAM_END || ev == KLPX_EV_TYPE_START ||
           ev == KLPX_EV_TYPE_END || ev == KLPX_EV_TYPE_FAMILY || ev == KLPX_EV_TYPE_PARAM;
}

// Array-element tokens count as the plain number or string tokens.
uint32_t norm_token(uint32_t t) {
    if (t == KLP_TOKEN_ARR_NUMBER) return KLP_TOKEN_NUMBER;
    if (t == KLP_TOKEN_ARR_STRING) return KLP_TOKEN_STRING;
    return t;
}

struct IntDel {
    void operator()(klp_int_t *n) const { klp_int_free(n); }
};
using IntPtr = std::unique_ptr<klp_int_t, IntDel>;

// The exact value of a number text of the type.
bool rational_of(const std::string &text, value_type_spec_t t, klp_int_t *num, klp_int_t *den) {
    uint32_t base = t.base == 0 ? 10 : t.base;
    if (t.family == KLP_FAMILY_FLOAT_FIX || t.family == KLP_FAMILY_FLOAT_DEC) base = 10;
    if (t.family == KLP_FAMILY_SINT || t.family == KLP_FAMILY_UINT)
        return klp_int_from_str(num, text.c_str(), base) && klp_int_from_str(den, "1", 10);
    return klp_float_parse_rational(text.c_str(), base == 16 ? 16 : 10, num, den);
}

// v * U = v' * R exactly.
bool same_quantity(const Event &w, const Event &r, value_type_spec_t wt) {
    IntPtr a(klp_int_alloc()), b(klp_int_alloc()), c(klp_int_alloc()), d(klp_int_alloc());
    if (!rational_of(w.data, wt, a.get(), b.get()) || !rational_of(r.data, r.type, c.get(), d.get())) return false;
    bool exact = false;
    if (!klp_unit_convert_rational(a.get(), b.get(), w.unit, r.unit, a.get(), b.get(), &exact) || !exact) return false;
    // a/b == c/d
    IntPtr x(klp_int_alloc()), y(klp_int_alloc());
    if (!klp_int_mul(x.get(), a.get(), d.get()) || !klp_int_mul(y.get(), c.get(), b.get())) return false;
    return klp_int_cmp(x.get(), y.get()) == 0;
}

// Base 0 means 10 for sint, uint and float, so "none" and "10" compare equal. Fixed and datetime
// keep their raw base, and every other family maps to 0, so its base is ignored.
uint32_t norm_base(const value_type_spec_t &t) {
    const bool decimal_family =
        t.family == KLP_FAMILY_SINT || t.family == KLP_FAMILY_UINT || t.family == KLP_FAMILY_FLOAT;
    if (decimal_family) return t.base == 0 ? 10 : t.base;
    if (t.family == KLP_FAMILY_FLOAT_FIX || t.family == KLP_FAMILY_DATETIME) return t.base;
    return 0;
}

// Both lists are filtered the same way and paired by index, so the first mismatched pair is
// reported with both events described. *compared counts the data events checked.
std::string compare(const std::vector<Written> &written, const std::vector<Event> &read, klp_unit_flags_t flags,
                    uint64_t *compared) {
    std::vector<const Written *> w;
    std::vector<const Event *> r;
    for (const Written &e : written)
        if (!skipped(e.e.ev)) w.push_back(&e);
    for (const Event &e : read)
        if (!skipped(e.ev)) r.push_back(&e);
    const size_t n = std::min(w.size(), r.size());
    for (size_t i = 0; i < n; ++i) {
        const Event &a = w[i]->e;
        const Event &b = *r[i];
        const std::string where = "event " + std::to_string(i) + ": " + describe(a) + " came back as " + describe(b);
        if (a.ev != b.ev) return where;
        if (a.ev == KLPX_EV_ASSIGN_START && a.data != b.data) return where;
        if (a.ev != KLPX_EV_DATA) continue;
        *compared += 1;
        uint32_t ta = norm_token(a.token), tb = norm_token(b.token);
        // With a numeric read-back type, number and string tokens are interchangeable, so a number
        // that came back quoted, or the reverse, still passes.
        const bool num_family = numeric(b.type.family);
        if (num_family && (ta == KLP_TOKEN_NUMBER || ta == KLP_TOKEN_STRING) &&
            (tb == KLP_TOKEN_NUMBER || tb == KLP_TOKEN_STRING))
            ta = tb;
        if (ta != tb) return where;
        if (w[i]->governed && (ta == KLP_TOKEN_NUMBER || ta == KLP_TOKEN_STRING)) {
            const value_type_spec_t &x = a.type, &y = b.type;
            // A width of 0 counts as 64, so an annotation that leaves the width out matches one
            // that states 64.
            if (x.family != y.family || (x.width == 0 ? 64 : x.width) != (y.width == 0 ? 64 : y.width) ||
                norm_base(x) != norm_base(y))
                return where + " (type)";
        }
        switch (ta) {
            case KLP_TOKEN_BOOL: {
                // Written "true" and "on" mean true and any other text false; the read-back text
                // must be exactly "true" for true.
                const bool va = a.data == "true" || a.data == "on";
                if (va != (b.data == "true")) return where;
                break;
            }
            case KLP_TOKEN_NULL: break;
            case KLP_TOKEN_NUMBER:
            case KLP_TOKEN_STRING: {
                const bool units = !is_no_unit(a.unit) || !is_no_unit(b.unit);
                const bool special = a.data == "nan" || a.data == "inf" || a.data == "ninf";
                // Under REDUCE, a unit-bearing numeric number (other than nan, inf or ninf) may
                // come back in another unit and spelling, so the exact quantities are compared
                // instead of the text.
                if ((flags & KLP_UNIT_FLAG_REDUCE) && units && num_family && !special && ta == KLP_TOKEN_NUMBER) {
                    if (!same_quantity(a, b, a.type)) return where + " (quantity)";
                    break;
                }
                if (a.data != b.data) return where;
                if (a.has_frac != b.has_frac || a.frac != b.frac) return where + " (fraction)";
                // With REDUCE set, units are not compared for the remaining cases.
                if (flags & KLP_UNIT_FLAG_REDUCE) break;
                // No-unit must match on both sides; two real units are compared with
                // klp_unit_equal, not by spelling.
                if (is_no_unit(a.unit) || is_no_unit(b.unit)) {
                    if (!(is_no_unit(a.unit) && is_no_unit(b.unit))) return where + " (unit)";
                } else if (!klp_unit_equal(a.unit, b.unit)) {
                    return where + " (unit)";
                }
                break;
            }
            default:
                if (a.data != b.data) return where;
                break;
        }
    }
    // The count is checked after the loop, so a mismatch within the shared prefix is reported
    // first.
    if (w.size() != r.size())
        return "event count " + std::to_string(w.size()) + " came back as " + std::to_string(r.size());
    return "";
}

Ev as_ev(const Event &e) {
    Ev x;
    x.ev = e.ev;
    x.token = e.token;
    x.type = e.type;
    x.unit = e.unit;
    x.data = e.data;
    x.unit_source = e.unit_source;
    x.has_frac = e.has_frac;
    x.frac = e.frac;
    return x;
}

Event as_event(const Ev &e) {
    Event x{};
    x.ev = e.ev;
    x.token = e.token;
    x.data = e.data;
    x.type = e.type;
    x.unit = e.unit;
    x.unit_source = e.unit_source;
    x.has_frac = e.has_frac;
    x.frac = e.frac;
    return x;
}

std::vector<Ev> as_events(const std::vector<Event> &read) {
    std::vector<Ev> out;
    for (const Event &e : read) out.push_back(as_ev(e));
    return out;
}

// Text with its bytes outside printable ASCII written as \xNN.
std::string hex(const std::string &s) {
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char ch : s) {
        if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            out += "\\x";
            out += digits[ch >> 4];
            out += digits[ch & 15];
        }
    }
    return out;
}

}  // namespace

WriterCase generate_writer_case(Choices &c) {
    WriterCase wc;
    // The flag word takes any value from c.next(8), so each combination of the low three bits
    // occurs.
    wc.flags = c.next(8);
    // Version 1.2 fills four of the seven slots, so it is drawn most often; {-1, 0} means no
    // directive.
    static const int versions[][2] = {{-1, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 2}, {1, 2}, {1, 2}};
    const auto &v = versions[c.next(7)];
    wc.major = v[0];
    wc.minor = v[1];
    wc.pretty = c.chance(3);
    if (c.chance(8)) wc.events.push_back(make(KLPX_EV_STREAM_START));
    statements(c, wc.events, 0);
    if (c.chance(8)) wc.events.push_back(make(KLPX_EV_STREAM_END));
    // One or two mutations are applied, at c.chance(4), so most cases are well formed and some are
    // near misses.
    for (uint32_t m = c.chance(4) ? 1 + c.next(2) : 0; m > 0; --m) mutate(c, wc.events);
    return wc;
}

std::string describe_case(const WriterCase &wc) {
    std::string s = "flags " + std::to_string(wc.flags) + " version " + std::to_string(wc.major) + "." +
                    std::to_string(wc.minor) + (wc.pretty ? " pretty" : " compact") + "\n";
    for (const Ev &e : wc.events) s += "  " + describe(as_event(e)) + "\n";
    return s;
}

// A case the writer refuses returns no fault, since only accepted output is checked; stats counts
// cases and accepted ones, and a local PropertyStats stands in when none is given.
std::string writer_property_fault(const WriterCase &wc, PropertyStats *stats) {
    PropertyStats local;
    if (!stats) stats = &local;
    stats->cases += 1;
    std::string text;
    WriteCapture cap;
    if (!write_case(wc.events, wc, text, &cap)) return "";
    stats->accepted += 1;
    std::vector<Event> read;
    int major = -1, minor = 0;
    std::string fault = read_back(text, read, &major, &minor);
    if (!fault.empty()) return fault + "\ntext: " + hex(text);
    fault = compare(cap.events, read, wc.flags, &stats->events_compared);
    if (!fault.empty()) return fault + "\ntext: " + hex(text);
    // Writing the re-read events is accepted, and a fixed point from there.
    WriterCase again = wc;
    // The re-writes use the version the reader saw, keeping any directive the first text carried.
    again.major = major;
    again.minor = minor;
    std::string t2, t3;
    if (!write_case(as_events(read), again, t2, nullptr)) return "re-read events refused\ntext: " + hex(text);
    std::vector<Event> read2;
    fault = read_back(t2, read2, &major, &minor);
    if (!fault.empty()) return "second pass: " + fault + "\ntext: " + hex(t2);
    if (!write_case(as_events(read2), again, t3, nullptr)) return "second re-read refused\ntext: " + hex(t2);
    // The first text is not compared with t2, since the writer may spell the re-read events
    // differently; only the second and third passes must produce identical text.
    if (t2 != t3) return "re-writing is not a fixed point\n" + hex(t2) + "\n" + hex(t3);
    return "";
}

}  // namespace klpx_wtest

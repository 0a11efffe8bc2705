/*
 * Checks that a writer opened with the lexer's fast paths on behaves exactly like one opened with
 * them off. Random cases mix events from a generated document with typed write calls, and
 * fast_diff_fault runs each step on a pair of Side writers, comparing result, error, error offset,
 * byte count, internal state, memory, pushes and observed events. fast_diff_document_fault
 * rewrites one document through a reader into six writers, with and without the reader's row and
 * type hooks, and compares each with the plain fast-paths-off rewrite. fast_diff_lockstep_fault
 * feeds one reader's events to two writers and compares them after every event. Each *_fault
 * function returns an empty string when nothing differs, else a message naming the first
 * difference.
 */
#include "writer_fast_diff.h"

#include "klp_lexer.h"
#include "klp_writer.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>

namespace klpx_wtest {

namespace {

// The pool size N comes from the array type, so entries can be added to a pool without updating
// any count.
template <size_t N>
const char *pick(Choices &c, const char *const (&pool)[N]) {
    return pool[c.next(N)];
}

// Keys the fast path takes, keys only the event checks take, keys they
// refuse.
const char *const kKeys[] = {"a", "k12", "x_1", "A-b", "a+1", "_", "speed", "k", "z9", "Ü", "a\xC3\xA9", "",
                             "1bad", "a.b", "a b", "-a", "a=b", "a;", "a\x7F", "\xC3", "a\x01"};
// Widths sit on and around the integer limits (63/64/65, 32768/32769), with zero, one and odd
// widths mixed in. Some values appear twice, so they fill more than one slot of the draw.
const uint32_t kWidths[] = {0, 0, 64, 64, 16, 32, 8, 1, 2, 7, 63, 65, 128, 256, 24, 33, 32768, 32769, 48, 16, 53};
// Strings with quotes, backslashes, tabs, newlines, control bytes and malformed or truncated byte
// sequences, so the string paths meet everything they must escape or refuse.
const char *const kTexts[] = {"sensor-value", "", "x", "tab\there", "q\"b\\", "\xC3\xA9", "\xC3", "ctl\x07",
                              "~ and }", "line\nfeed", "\x7F", "a b c", "'\xE2\x82\xAC'", "\x1F", "{}[];=",
                              "\x80", "a\xBF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
// Number texts at the edges of the integer widths and of the number syntax.
const char *const kNumberTexts[] = {"0", "-0", "00", "007", "1", "-1", "127", "128", "-128", "-129", "255", "256",
                                    "65535", "65536", "-32768", "-32769", "4294967295", "4294967296",
                                    "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                    "-9223372036854775809", "9999999999999999999", "10000000000000000000",
                                    "18446744073709551615", "18446744073709551616", "99999999999999999999",
                                    "0000000000000000000001", "1.5", "-0.5", "1e3", "1E-3", "1.5e+300", "1e",
                                    "1.", ".5", "-", "+1", "1x", "nan", "inf", "ninf", "1e99999", "0.1e1",
                                    "--1", "1.2.3", "1e+", "ff", "12345678901234567890123"};
// Families paired with odd bit counts (0, 1, 63, 65, 128). NONE, DATETIME and UTF8 are included so
// number texts also meet annotations that do not fit them.
const value_type_spec_t kNumberTypes[] = {
    {KLP_FAMILY_UINT, 0, 0},   {KLP_FAMILY_UINT, 8, 0},    {KLP_FAMILY_UINT, 16, 0},  {KLP_FAMILY_UINT, 64, 0},
    {KLP_FAMILY_UINT, 1, 0},   {KLP_FAMILY_UINT, 63, 0},   {KLP_FAMILY_UINT, 65, 0},  {KLP_FAMILY_UINT, 16, 10},
    {KLP_FAMILY_UINT, 16, 16}, {KLP_FAMILY_SINT, 0, 0},    {KLP_FAMILY_SINT, 8, 0},   {KLP_FAMILY_SINT, 64, 0},
    {KLP_FAMILY_SINT, 1, 0},   {KLP_FAMILY_SINT, 16, 10},  {KLP_FAMILY_SINT, 128, 0}, {KLP_FAMILY_FLOAT, 0, 0},
    {KLP_FAMILY_FLOAT, 64, 0}, {KLP_FAMILY_FLOAT, 32, 0},  {KLP_FAMILY_FLOAT, 16, 16}, {KLP_FAMILY_FLOAT_DEC, 64, 0},
    {KLP_FAMILY_FLOAT_FIX, 32, 8}, {KLP_FAMILY_NONE, 0, 0}, {KLP_FAMILY_DATETIME, 64, 0}, {KLP_FAMILY_UTF8, 0, 0}};
// Unit texts for the *_unit steps. An empty text is also drawn in typed.
const char *const kUnits[] = {"m", "k~m", "s", "m/s^2", "no_unit", "ucum:m", "g"};
// Spellings handed to klpx_writer_set_unit_source, including one with a space.
const char *const kSpellings[] = {"m", "k~m", "s", "m*s^-2", "no_unit", "x y"};

// Either one of the edge values or a 64-bit value built from four 16-bit draws and then shifted
// right by 0..63. The shift spreads magnitudes: a shift of 60 leaves at most 4 bits, so the value
// is at most 15.
uint64_t pick_u64(Choices &c) {
    static const uint64_t edges[] = {0, 1, 2, 9, 10, 99, 100, 127, 128, 255, 256, 65535, 65536, 4294967295u,
                                     4294967296u, 9999999999999999999u, 10000000000000000000u,
                                     18446744073709551615u};
    if (c.chance(2)) return edges[c.next(sizeof edges / sizeof edges[0])];
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 16) | c.next(65536);
    return v >> c.next(64);
}

// Edge doubles cover signed zero, subnormals, the smallest normal, half-precision and
// single-precision limits, infinities, NaN and the largest double.
double pick_double(Choices &c) {
    static const double edges[] = {0.0, -0.0, 1.0, -1.5, 0.1, 1e300, -1e-300, 5e-324, 0x1p-1021, 0x1.fffffffffffffp-1022,
                                   0x1p-1022, 65504.0, 65520.0, 3.4028235e38, 1e39, 123456789.125, 1e21, 1e-7,
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()};
    if (c.chance(3)) return edges[c.next(sizeof edges / sizeof edges[0])];
    // pick_u64 may return a small, heavily shifted value, so its top 16 bits are XORed with a
    // fresh draw. This still varies the sign and exponent of the reinterpreted bits.
    const uint64_t bits = pick_u64(c) ^ (static_cast<uint64_t>(c.next(65536)) << 48);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Sometimes the bits are replaced by a signed integer divided by 1000, giving ordinary decimal
    // values with three fraction digits, such as 123456 / 1000 = 123.456.
    if (c.chance(2)) x = static_cast<double>(static_cast<int64_t>(pick_u64(c) >> c.next(64))) / 1000.0;
    return x;
}

// Builds one random typed call. Width, u, i and x are always drawn, whatever the kind, and only
// the kind-specific fields (text, type, bare) depend on the switch.
Step typed(Choices &c) {
    Step s;
    // Kinds 1 to 12. Kind 0 is left to event steps, which generate_diff_case builds separately.
    s.kind = static_cast<Step::Kind>(1 + c.next(12));  // uint_ .. number
    s.null_key = c.chance(40);
    s.key = c.chance(3) ? pick(c, kKeys) : "k" + std::to_string(c.next(100000));
    // A rare key of 65535, 65536 or 65537 characters, crossing the 16-bit length boundary.
    if (c.chance(1000)) s.key = std::string(65535 + c.next(3), 'k');
    s.width = kWidths[c.next(sizeof kWidths / sizeof kWidths[0])];
    s.u = pick_u64(c);
    s.i = static_cast<int64_t>(pick_u64(c));
    s.x = pick_double(c);
    switch (s.kind) {
        case Step::string_: s.text = c.chance(2) ? "sensor-value" : pick(c, kTexts); break;
        case Step::uint_unit:
        case Step::float_unit: s.text = c.chance(2) ? "" : pick(c, kUnits); break;
        case Step::unit_source: s.text = pick(c, kSpellings); break;
        case Step::number:
            // Decimal text of a random int64, or a text from the edge pool.
            s.text = c.chance(3) ? std::to_string(static_cast<int64_t>(pick_u64(c))) : pick(c, kNumberTexts);
            s.type = kNumberTypes[c.next(sizeof kNumberTypes / sizeof kNumberTypes[0])];
            s.bare = c.chance(3);
            break;
        case Step::event:
        case Step::flush: break;
        default: break;
    }
    return s;
}

// What a callback sink received: the concatenated bytes, the length of each push in order, and the
// flush count. refuse is the index of the one push to refuse; -1 never matches an index, so
// nothing is refused.
struct Pushes {
    std::string bytes;
    std::vector<uint32_t> sizes;
    int refuse = -1;
    int flushes = 0;
};

// Only the push whose index equals refuse is refused. For refuse = 1 the first push is kept, the
// second is logged as 0xFFFFFFFF with no bytes, and the third and later are kept again, because
// sizes has grown past the index.
bool record_push(klpx_sink_t *s, const void *buf, uint32_t len) {
    auto *p = static_cast<Pushes *>(klpx_sink_get_userdata(s));
    if (static_cast<int>(p->sizes.size()) == p->refuse) {
        p->sizes.push_back(0xFFFFFFFFu);
        return false;
    }
    p->sizes.push_back(len);
    p->bytes.append(static_cast<const char *>(buf), len);
    return true;
}

// Flushes are only counted and always succeed.
bool record_flush(klpx_sink_t *s) {
    static_cast<Pushes *>(klpx_sink_get_userdata(s))->flushes += 1;
    return true;
}

struct Observed {
    std::string log;
};

// Appends event, token type and data (or "(null)") as one ';'-terminated entry, so the two
// writers' event sequences compare as plain strings. Returning true lets the writer go on.
bool observe(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *o = static_cast<Observed *>(ud);
    o->log += std::to_string(ev) + ":" + std::to_string(d->token_type) + ":" +
              (d->data ? std::string(d->data, d->length) : std::string("(null)")) + ";";
    return true;
}

// What a call returned and left in the writer's error and byte count.
struct Status {
    // The result and error are read back after every step. written may be left at 0 by glance, so
    // two glances still compare equal.
    bool result;
    error_code_t error;
    uint64_t offset, written;
    // The defaulted comparison needs C++20 and compares every field, written included.
    bool operator==(const Status &) const = default;
    std::string text() const {
        return std::string(result ? "ok" : "refused") + " " + klp_error_to_string(error) + " @" +
               std::to_string(offset) + " written " + std::to_string(written);
    }
};

struct WriterDel {
    void operator()(klpx_writer_t *w) const { klpx_writer_destroy(w); }
};

// One writer of the pair, opened with the fast paths on or off.
struct Side {
    // klpx_writer_create may yield null. fast_diff_fault checks for that before running any step.
    std::unique_ptr<klpx_writer_t, WriterDel> w{klpx_writer_create()};
    std::string mem;
    Pushes pushes;
    Observed observed;
    // Installed only when the case asks for a policy: a single REQUIRE rule with pattern ".a.*"
    // and unit "m".
    klpx_unit_rule_t rule{".a.*", "m", 0, KLPX_UNIT_RULE_REQUIRE};
    klpx_unit_policy_t policy{};

    // The global fast-paths switch is set only around opening and is restored afterwards. Both
    // writers then run their steps under the same switch value, so any difference comes from what
    // each took at open.
    Side(const DiffCase &dc, bool fast) {
        const bool before = klp_lex_fast_paths();
        klp_lex_set_fast_paths(fast);
        klpx_write_flags_t f{};
        f.unit_flags = dc.flags;
        if (dc.observer) {
            f.on_event = observe;
            f.userdata = &observed;
        }
        if (dc.policy) {
            policy.rules = &rule;
            policy.num_rules = 1;
            klpx_writer_set_unit_policy(w.get(), &policy);
        }
        if (dc.callback_sink) {
            pushes.refuse = dc.refuse_push;
            klpx_sink_t sink;
            klpx_sink_to_callback(&sink, record_push, record_flush, &pushes);
            klpx_open_write_sink(w.get(), &sink, dc.pretty, &f);
        } else {
            // Filled with a marker: bytes beyond the written count must stay.
            mem.assign(dc.capacity + 1, '\xA5');
            klpx_open_write_mem(w.get(), mem.data(), dc.capacity, dc.pretty, &f);
        }
        klp_lex_set_fast_paths(before);
        // A major of -1 means no version directive is written.
        if (dc.major >= 0)
            klpx_write_version(w.get(), static_cast<uint16_t>(dc.major), static_cast<uint16_t>(dc.minor));
    }

    // Sends one step to the matching writer call and returns that call's result. ok stays false
    // only for a kind the switch does not name.
    bool run(const Step &s) {
        klpx_writer_t *wr = w.get();
        const char *k = s.null_key ? nullptr : s.key.c_str();
        bool ok = false;
        switch (s.kind) {
            case Step::event: {
                const klpx_data_t d = s.ev.record();
                return klpx_write_event(wr, s.ev.ev, &d);
            }
            case Step::uint_: return klpx_write_uint(wr, k, s.width, s.u);
            case Step::sint_: return klpx_write_sint(wr, k, s.width, s.i);
            case Step::float_: return klpx_write_float(wr, k, s.width, s.x);
            case Step::string_: return klpx_write_string(wr, k, s.text.c_str());
            case Step::bool_: return klpx_write_bool(wr, k, s.u & 1);
            case Step::uint_unit: return klpx_write_uint_unit(wr, k, s.width, s.u, unit_of(s.text.c_str()));
            case Step::float_unit: return klpx_write_float_unit(wr, k, s.width, s.x, unit_of(s.text.c_str()));
            case Step::struct_start: return klpx_write_struct_start(wr, k);
            case Step::struct_end: return klpx_write_struct_end(wr);
            case Step::unit_source:
                return klpx_writer_set_unit_source(wr, s.text.data(), static_cast<uint32_t>(s.text.size()));
            case Step::flush: return klpx_write_flush(wr);
            // A number step is the event sequence for a key and value: assign start (skipped for a
            // null key), a type annotation (skipped when bare), then the data event. The sequence
            // stops at the first refusal.
            case Step::number: {
                Ev e = key(s.key);
                klpx_data_t d = e.record();
                if (!s.null_key && !klpx_write_event(wr, KLPX_EV_ASSIGN_START, &d)) return false;
                if (!s.bare && !klpx_write_type_annotation(wr, s.type, value_unit_t{})) return false;
                // A bare number carries its type in the data event itself; otherwise the data
                // event gets an empty type spec after the annotation.
                e = num(s.text, s.bare ? s.type : value_type_spec_t{});
                d = e.record();
                return klpx_write_event(wr, KLPX_EV_DATA, &d);
            }
        }
        return ok;
    }

    // Reading bytes written can make the writer settle held output, so this full status is taken
    // only on steps chosen for a full look.
    Status status(bool result) const {
        const klpx_writer_t *wr = w.get();
        return {result, klpx_writer_get_error(wr), klpx_writer_get_error_offset(wr), klpx_writer_bytes_written(wr)};
    }
    // The result and the error, leaving the writer as it is (no bytes written).
    Status glance(bool result) const {
        const klpx_writer_t *wr = w.get();
        return {result, klpx_writer_get_error(wr), klpx_writer_get_error_offset(wr), 0};
    }
};

// The writer's state apart from what legitimately differs: the sink (its
// memory), owned pointers, the switch, the fast paths' own memos and the
// accepted-spelling cache. Annotation events held back for replay are
// written first, as any call that looks at the writer would.
std::string state_difference(klpx_writer_t *a, klpx_writer_t *b) {
    // Both writers are settled first so that held annotation events are written before any state
    // is compared.
    klp_writer_settle(a);
    klp_writer_settle(b);
    const klpx_serializer_t &sa = a->ser, &sb = b->ser;
    const auto same = [](const void *x, const void *y, size_t from, size_t to) {
        return std::memcmp(static_cast<const char *>(x) + from, static_cast<const char *>(y) + from, to - from) == 0;
    };
    // Two byte ranges of the serializer, [pretty, event_userdata) and [unit_flags,
    // ser_value_text), are compared raw. This depends on the field order of klpx_serializer_t, so
    // reordering fields changes what is checked.
    if (!same(&sa, &sb, offsetof(klpx_serializer_t, pretty), offsetof(klpx_serializer_t, event_userdata)) ||
        !same(&sa, &sb, offsetof(klpx_serializer_t, unit_flags), offsetof(klpx_serializer_t, ser_value_text)))
        return "serializer state differs";
    // The value text pointer refers to each writer's own memory, so only its length and whether it
    // is null are compared.
    if (sa.ser_value_len != sb.ser_value_len || (sa.ser_value_text == nullptr) != (sb.ser_value_text == nullptr))
        return "serializer value text differs";
    // Only the filled part of the output buffer, up to wbuf_pos, is compared.
    if (sa.wbuf_pos != sb.wbuf_pos || std::memcmp(sa.wbuf, sb.wbuf, sa.wbuf_pos) != 0) return "buffer differs";
    if (a->val.last_error != b->val.last_error || a->val.error_offset != b->val.error_offset ||
        std::memcmp(&a->val.value_type, &b->val.value_type, sizeof a->val.value_type) != 0 ||
        a->val.unit_src_len != b->val.unit_src_len)
        return "validator fields differ";
    // The writer's fields from usrc_keys up to (not including) usrc_cache_count are compared raw.
    if (!same(a, b, offsetof(klpx_writer_t, usrc_keys), offsetof(klpx_writer_t, usrc_cache_count)))
        return "writer state differs";
    if (a->ann_seen != b->ann_seen || a->last_event != b->last_event ||
        std::memcmp(&a->inferred, &b->inferred, sizeof a->inferred) != 0)
        return "annotation state differs";
    return "";
}

}  // namespace

// Builds one random case. The same Choices stream always produces the same case, so a failure can
// be replayed from its seed.
DiffCase generate_diff_case(Choices &c) {
    DiffCase dc;
    // Zero fills three of the eight slots, so most cases run without unit flags.
    static const klp_unit_flags_t flag_words[] = {0, 0, 0, 4, 1, 5, 2, 7};
    dc.flags = flag_words[c.next(8)];
    // {-1, 0} means no version directive. {1, 2} appears twice.
    static const int versions[][2] = {{-1, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 2}};
    const auto &v = versions[c.next(5)];
    dc.major = v[0];
    dc.minor = v[1];
    dc.pretty = c.chance(3);
    dc.observer = c.chance(10);
    dc.policy = c.chance(10);
    dc.callback_sink = c.chance(3);
    // Events of a generated document, with typed calls in between; now and
    // then a long run of typed statements that crosses output blocks.
    const bool long_run = c.chance(12);
    if (dc.callback_sink) {
        // When a push is refused, it is one of the first three pushes.
        dc.refuse_push = c.chance(3) ? static_cast<int>(c.next(3)) : -1;
    } else {
        // Usually ample room. Sometimes 0..399 bytes, so the memory sink runs out mid-document. A
        // long run gets 1 MiB.
        dc.capacity = c.chance(3) ? c.next(400) : long_run ? 1 << 20 : 8192;
    }
    const WriterCase wc = generate_writer_case(c);
    size_t next_event = 0;
    // A long run has 4000..6999 steps, where events are picked rarely (chance 200), so long
    // stretches of typed statements cross output blocks. A short case has 4..43 steps.
    const uint32_t steps = long_run ? 4000 + c.next(3000) : 4 + c.next(40);
    for (uint32_t n = 0; n < steps; ++n) {
        // Events are taken in document order and never more than the generated case holds. Once
        // they run out, every remaining step is typed.
        if (next_event < wc.events.size() && c.chance(long_run ? 200 : 2)) {
            Step s;
            s.ev = wc.events[next_event++];
            dc.steps.push_back(s);
        } else {
            dc.steps.push_back(typed(c));
        }
    }
    return dc;
}

// A one-line header, then at most 80 steps, each with its key cut to 20 characters, so very long
// cases stay readable.
std::string describe_diff_case(const DiffCase &dc) {
    std::string s = "flags " + std::to_string(dc.flags) + " version " + std::to_string(dc.major) + "." +
                    std::to_string(dc.minor) + (dc.pretty ? " pretty" : " compact") +
                    (dc.callback_sink ? " callback sink, refusing push " + std::to_string(dc.refuse_push)
                                      : " memory sink of " + std::to_string(dc.capacity)) +
                    (dc.observer ? " observer" : "") + (dc.policy ? " policy" : "") + "\n";
    size_t shown = 0;
    for (const Step &st : dc.steps) {
        if (++shown > 80) {
            s += "  ...\n";
            break;
        }
        s += "  step " + std::to_string(st.kind) + " key '" + (st.null_key ? "(null)" : st.key.substr(0, 20)) +
             "' width " + std::to_string(st.width) + " u " + std::to_string(st.u) + " i " + std::to_string(st.i) +
             " text '" + st.text + "' event " + std::to_string(st.ev.ev) + "/" + std::to_string(st.ev.token) +
             " '" + st.ev.data + "'\n";
    }
    return s;
}

// Returns an empty string when neither writer could be created, treating that as no fault.
std::string fast_diff_fault(const DiffCase &dc, Look look) {
    Side fast(dc, true), general(dc, false);
    if (!fast.w || !general.w) return "";
    for (size_t n = 0; n < dc.steps.size(); ++n) {
        // With Look::every_call every step gets a full status; otherwise only every seventh step
        // does (n = 6, 13, 20, ...) and the rest get glances.
        const bool all = look == Look::every_call || n % 7 == 6;
        const bool ok_fast = fast.run(dc.steps[n]);
        const bool ok_general = general.run(dc.steps[n]);
        // The state check after the status applies to every full step of a case up to 100 steps.
        // In longer cases it also needs n % 97 == 0; with sampled looks n = 97 qualifies, since 97
        // % 7 == 6.
        const Status a = all ? fast.status(ok_fast) : fast.glance(ok_fast);
        const Status b = all ? general.status(ok_general) : general.glance(ok_general);
        if (!(a == b)) return "step " + std::to_string(n) + ": fast " + a.text() + ", general " + b.text();
        // The state after every call looked at in a short case, now and then
        // in a long one.
        if (!all || (dc.steps.size() > 100 && n % 97 != 0)) continue;
        const std::string st = state_difference(fast.w.get(), general.w.get());
        if (!st.empty()) return "step " + std::to_string(n) + ": " + st;
    }
    const std::string st = state_difference(fast.w.get(), general.w.get());
    if (!st.empty()) return "at the end: " + st;
    // State is compared before finish, while both writers still hold their end-of-run state. Then
    // finish's own status is compared.
    const Status a = fast.status(klpx_write_finish(fast.w.get()));
    const Status b = general.status(klpx_write_finish(general.w.get()));
    if (!(a == b)) return "finish: fast " + a.text() + ", general " + b.text();
    // Comparing the whole buffer, marker byte included, catches differing bytes beyond the count
    // each writer reports.
    if (fast.mem != general.mem) return "memory differs";
    if (fast.pushes.bytes != general.pushes.bytes || fast.pushes.sizes != general.pushes.sizes ||
        fast.pushes.flushes != general.pushes.flushes)
        return "pushes differ";
    if (fast.observed.log != general.observed.log) return "observed events differ";
    return "";
}

namespace {

struct ReaderDel {
    void operator()(klpx_reader_t *r) const { klpx_reader_destroy(r); }
};

// A writer on a callback sink into `out`, opened with the fast paths on or
// off, with the document's version directive written.
void open_rewriter(std::unique_ptr<klpx_writer_t, WriterDel> &w, const std::string &doc, bool pretty,
                   klp_unit_flags_t flags, bool fast, Pushes &out) {
    // As in Side, the switch is set only while opening and then restored.
    const bool before = klp_lex_fast_paths();
    klp_lex_set_fast_paths(fast);
    w.reset(klpx_writer_create());
    klpx_sink_t sink;
    klpx_sink_to_callback(&sink, record_push, record_flush, &out);
    klpx_write_flags_t wf{};
    wf.unit_flags = flags;
    // Nesting limits of 255 match those of the feeding reader, so deep documents read by the
    // reader are not refused by the writer for nesting alone.
    wf.max_struct_nesting = 255;
    wf.max_array_nesting = 255;
    klpx_open_write_sink(w.get(), &sink, pretty, &wf);
    klp_lex_set_fast_paths(before);
    uint16_t major = 0, minor = 0;
    // The version directive is written only when one can be read from the document.
    if (klpx_peek_version(doc.data(), doc.size(), &major, &minor)) klpx_write_version(w.get(), major, minor);
}

// A reader over the document handing its verified events to `fn`; null
// when it cannot be opened.
std::unique_ptr<klpx_reader_t, ReaderDel> open_feeding_reader(const std::string &doc, klpx_event_fn fn, void *ud) {
    // Null is returned both when creation fails and when the document cannot be opened.
    std::unique_ptr<klpx_reader_t, ReaderDel> r(klpx_reader_create());
    klpx_read_flags_t rf{};
    rf.max_struct_nesting = 255;
    rf.max_array_nesting = 255;
    rf.userdata = ud;
    rf.on_verified = fn;
    if (!r || !klpx_open_read_mem(r.get(), doc.data(), doc.size(), nullptr, 0, &rf)) r.reset();
    return r;
}

// Which of the reader's hooks hand events to the writer: none, the row and
// turn hooks, or those and the type hook.
enum class Hooks { none, rows, all };

// The document read with its verified events written by a writer opened
// with the fast paths on or off (with `hooks`, runs of array elements, the
// turns between rows and whole annotations handed to it through the
// reader's hooks); the outcome and the pushed bytes.
std::string rewrite(const std::string &doc, bool pretty, klp_unit_flags_t flags, bool fast, Pushes &out,
                    std::unique_ptr<klpx_writer_t, WriterDel> &w, Hooks hooks = Hooks::none) {
    // Opens the writer, then reads the document with each verified event passed to
    // klp_w_on_verified together with this writer.
    open_rewriter(w, doc, pretty, flags, fast, out);
    std::unique_ptr<klpx_reader_t, ReaderDel> r = open_feeding_reader(doc, klp_w_on_verified, w.get());
    if (!r) return "not opened";
    if (hooks == Hooks::rows) klp_val_set_row_hooks(r.get(), &klp_w_reader_hooks);
    if (hooks == Hooks::all) klp_w_hook_reader(r.get());
    // Finish is called even after a failed read, so behaviour after errors is also compared.
    const bool read = klpx_read(r.get());
    const bool finished = klpx_write_finish(w.get());
    // The reader's outcome, error position and the writer's outcome are packed into one string, so
    // one string comparison covers all of them.
    return std::string(read ? "read" : "not read") + " " + klp_error_to_string(klpx_reader_get_error(r.get())) +
           " at " + std::to_string(klpx_reader_get_error_line(r.get())) + ":" +
           std::to_string(klpx_reader_get_error_column(r.get())) +
           (finished ? " finished " : " not finished ") + klp_error_to_string(klpx_writer_get_error(w.get())) +
           " @" + std::to_string(klpx_writer_get_error_offset(w.get())) + " written " +
           std::to_string(klpx_writer_bytes_written(w.get()));
}

}  // namespace

// Six rewrites of the same document share the pretty flag, unit flags and refused push. The one
// with fast paths off and no hooks (rb, wb, b) is the reference for the other five.
std::string fast_diff_document_fault(const std::string &doc, bool pretty, klp_unit_flags_t flags, int refuse_push) {
    Pushes a, b, c, e, f, g;
    a.refuse = b.refuse = c.refuse = e.refuse = f.refuse = g.refuse = refuse_push;
    std::unique_ptr<klpx_writer_t, WriterDel> wa, wb, wc, we, wf, wg;
    const std::string ra = rewrite(doc, pretty, flags, true, a, wa);
    const std::string rb = rewrite(doc, pretty, flags, false, b, wb);
    const std::string rc = rewrite(doc, pretty, flags, true, c, wc, Hooks::rows);
    // A writer with its fast paths off takes every element of the hooks
    // through its data event.
    const std::string re = rewrite(doc, pretty, flags, false, e, we, Hooks::rows);
    // With the type hook too: annotations handed over whole (a writer with
    // its fast paths off takes them as events).
    const std::string rf = rewrite(doc, pretty, flags, true, f, wf, Hooks::all);
    const std::string rg = rewrite(doc, pretty, flags, false, g, wg, Hooks::all);
    if (ra != rb) return "fast: " + ra + "; general: " + rb;
    if (rc != rb) return "through the row hooks: " + rc + "; general: " + rb;
    if (re != rb) return "through the row hooks, fast paths off: " + re + "; general: " + rb;
    if (rf != rb) return "through the row and type hooks: " + rf + "; general: " + rb;
    if (rg != rb) return "through the row and type hooks, fast paths off: " + rg + "; general: " + rb;
    // Writers that could not be created are skipped in the state check.
    for (klpx_writer_t *w : {wa.get(), wc.get(), we.get(), wf.get(), wg.get()}) {
        if (w == nullptr || !wb) continue;
        const std::string st = state_difference(w, wb.get());
        if (!st.empty())
            return std::string(w == wa.get()                        ? "fast"
                               : w == wf.get() || w == wg.get() ? "through the row and type hooks"
                                                                : "through the row hooks") +
                   ", at the end: " + st;
    }
    // Push sizes are compared as well as bytes, so a push split differently, or a refused push at
    // a different place, shows up even when the concatenated bytes match.
    if (a.bytes != b.bytes || a.sizes != b.sizes || a.flushes != b.flushes) return "pushed bytes differ";
    for (const Pushes *p : {&c, &e})
        if (p->bytes != b.bytes || p->sizes != b.sizes || p->flushes != b.flushes)
            return "pushed bytes differ through the row hooks";
    for (const Pushes *p : {&f, &g})
        if (p->bytes != b.bytes || p->sizes != b.sizes || p->flushes != b.flushes)
            return "pushed bytes differ through the row and type hooks";
    return "";
}

}  // namespace klpx_wtest

namespace klpx_wtest {

namespace {

// One reader's verified events handed to two writers, one opened with the
// fast paths on and one with them off.
struct Pair {
    // Borrowed writers, owned by the caller. fault holds only the first difference found.
    klpx_writer_t *fast, *general;
    std::string fault;
};

// Each event goes to the fast writer first, then to the general one. Comparison stops after the
// first fault, but events keep being forwarded.
bool feed_pair(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *p = static_cast<Pair *>(ud);
    const bool a = klpx_write_event(p->fast, ev, d);
    const bool b = klpx_write_event(p->general, ev, d);
    // While the fast writer holds annotation events back for replay, only
    // results and errors are compared: the byte count and the state would
    // write the held events out and so keep replay from ever running.
    if (p->fault.empty() && p->fast->replay.held != 0) {
        if (a != b || klpx_writer_get_error(p->fast) != klpx_writer_get_error(p->general))
            p->fault = "event " + std::to_string(ev) + ": results differ while annotation events are held";
    } else if (p->fault.empty()) {
        if (a != b || klpx_writer_get_error(p->fast) != klpx_writer_get_error(p->general) ||
            klpx_writer_get_error_offset(p->fast) != klpx_writer_get_error_offset(p->general) ||
            klpx_writer_bytes_written(p->fast) != klpx_writer_bytes_written(p->general)) {
            p->fault = "event " + std::to_string(ev) + ": results differ";
        } else {
            const std::string st = state_difference(p->fast, p->general);
            if (!st.empty()) p->fault = "event " + std::to_string(ev) + ": " + st;
        }
    }
    // The reader receives the fast writer's result.
    return a;
}

}  // namespace

// Neither Pushes sets refuse, so no push is refused here. The reader's own result is ignored; only
// the two writers are compared.
std::string fast_diff_lockstep_fault(const std::string &doc, bool pretty, klp_unit_flags_t flags) {
    Pushes pa, pb;
    std::unique_ptr<klpx_writer_t, WriterDel> wa, wb;
    open_rewriter(wa, doc, pretty, flags, true, pa);
    open_rewriter(wb, doc, pretty, flags, false, pb);
    Pair pair{wa.get(), wb.get(), ""};
    std::unique_ptr<klpx_reader_t, ReaderDel> r = open_feeding_reader(doc, feed_pair, &pair);
    if (!r) return "the feeding reader could not be opened";
    (void)klpx_read(r.get());
    if (!pair.fault.empty()) return pair.fault;
    // Finish results are compared before state and bytes, as in fast_diff_fault.
    if (klpx_write_finish(wa.get()) != klpx_write_finish(wb.get())) return "finish differs";
    const std::string st = state_difference(wa.get(), wb.get());
    if (!st.empty()) return "at the end: " + st;
    if (pa.bytes != pb.bytes || pa.sizes != pb.sizes || pa.flushes != pb.flushes) return "pushed bytes differ";
    return "";
}

}  // namespace klpx_wtest

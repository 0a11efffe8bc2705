// Typed statements written whole. A typed write is a key, an annotation and
// a value, each an event checked and serialized on its own. When the writer
// is between statements, the key is a plain ASCII identifier, the value
// certainly passes its checks and the whole text fits the output in place,
// the statement's text is put straight into the output and the writer's
// state set to what those events leave behind. Anything else (a refusal, a
// full sink, a unit, an observer, a policy, a stored unit spelling) goes
// through the events, which decide and report it.
#include "klp_writer.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Key bytes the fast path takes: ASCII letters and '_' start a key (bit 1);
// they, digits, '+' and '-' continue it (bit 2). Every key of these bytes is
// an identifier; other keys go through the event checks.
constexpr std::array<uint8_t, 256> make_key_bytes() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 128; ++b) {
        const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
        const bool more = letter || (b >= '0' && b <= '9') || b == '+' || b == '-';
        t[b] = static_cast<uint8_t>((letter ? 1 : 0) | (more ? 2 : 0));
    }
    return t;
}
constexpr std::array<uint8_t, 256> kKeyByte = make_key_bytes();

// The key's length when every byte is one the fast path takes, else 0.
inline uint32_t plain_key_length(const char *key) {
    const auto *k = reinterpret_cast<const unsigned char *>(key);
    if (!(kKeyByte[k[0]] & 1)) return 0;
    uint32_t n = 1;
    while (kKeyByte[k[n]] & 2) {
        if (++n > 65535) return 0;
    }
    return k[n] == 0 ? n : 0;
}

// Every byte of (k, n) is one the fast path takes for a key.
inline bool plain_key(const char *k, uint32_t n) {
    const auto *b = reinterpret_cast<const unsigned char *>(k);
    if (n == 0 || !(kKeyByte[b[0]] & 1)) return false;
    for (uint32_t i = 1; i < n; ++i)
        if (!(kKeyByte[b[i]] & 2)) return false;
    return true;
}

// Texts looked at eight bytes at a time: each byte is a lane of a 64-bit
// word, and a test sets the high bit of every lane it holds for. The tests
// work on the low seven bits of each lane, so no lane carries into the next.
constexpr uint64_t kLanes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x80u * kLanes;
constexpr uint64_t kLow = 0x7Fu * kLanes;

inline uint64_t load_word(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The lanes of x that hold byte b.
inline uint64_t lanes_equal(uint64_t x, unsigned char b) {
    const uint64_t z = x ^ (b * kLanes);
    return ~(z | ((z & kLow) + kLow)) & kHigh;
}

// The lanes of x whose byte a string's text cannot carry as it is: above
// ASCII, a control byte, DEL, '"' or '\'.
inline uint64_t string_marks(uint64_t x) {
    const uint64_t low = x & kLow;
    const uint64_t control = ~(low + 0x60u * kLanes) & kHigh;
    const uint64_t del = (low + kLanes) & kHigh;
    return (x & kHigh) | control | del | lanes_equal(x, '"') | lanes_equal(x, '\\');
}

// The bytes of (t, n), n < 8, in one word: every lane holds one of them (a
// space, which string_marks passes, when there is none).
inline uint64_t short_word(const unsigned char *t, uint32_t n) {
    return klp_w_short_word<true>(reinterpret_cast<const char *>(t), n);
}

// How many leading bytes of (t, n) are certainly ones string_marks passes:
// n when all are, else the start of the first word that holds one it does
// not (or n - 8 when that is the last word), from where the bytes must be
// looked at one by one.
inline uint32_t unmarked_prefix(const unsigned char *t, uint32_t n) {
    if (n < 8) return string_marks(short_word(t, n)) == 0 ? n : 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (string_marks(load_word(t + i)) != 0) return i;
    return i == n || string_marks(load_word(t + n - 8)) == 0 ? n : n - 8;
}

// The writer is between statements, where a key may come, and nothing
// (observer, policy, stored spelling) looks at the events one by one.
inline bool ready(const klpx_writer_t *w) {
    const klpx_serializer_t &s = w->ser;
    return klp_w_fast_gate(w) && klp_w_policy_free(w) && w->replay.held == 0 && w->val.last_error == KLP_ERR_NONE &&
           !s.finished && !s.w_stream_ended &&
           !s.had_type_annotation && !s.w_after_dim && !s.w_in_annotation && !s.w_awaiting_value &&
           !s.in_octet_stream && !klp_ser_is_direct_array_element(&s) && s.indent <= 64;
}

const char *const kFamilyWord[] = {"plain", "utf8", "sint", "uint", "float", "float_fix", "float_dec", "bool",
                                   "datetime"};

template <class T>
inline void copy_word(char *p, const char *s) {
    T v;
    std::memcpy(&v, s, sizeof v);
    std::memcpy(p, &v, sizeof v);
}

// Copies n bytes (keys, annotations) in a few word moves, overlapping
// within the n bytes, and longer texts with memcpy.
[[gnu::always_inline]] inline char *put_bytes(char *p, const char *s, uint32_t n) {
    if (n >= 8 && n <= 16) {
        copy_word<uint64_t>(p, s);
        copy_word<uint64_t>(p + n - 8, s + n - 8);
    } else if (n > 16) {
        std::memcpy(p, s, n);
    } else if (n >= 4) {
        copy_word<uint32_t>(p, s);
        copy_word<uint32_t>(p + n - 4, s + n - 4);
    } else if (n >= 2) {
        copy_word<uint16_t>(p, s);
        copy_word<uint16_t>(p + n - 2, s + n - 2);
    } else if (n == 1) {
        *p = *s;
    }
    return p + n;
}

// The annotation of a typed statement without unit, base or q: family and
// width, in the text the annotation's events write (a canonical word adds
// ":64" to a family that takes a width and got none).
const klp_w_ann_memo_t &render_annotation(klpx_writer_t *w, uint32_t family, uint32_t width);

inline const klp_w_ann_memo_t &annotation(klpx_writer_t *w, uint32_t family, uint32_t width) {
    const klp_w_ann_memo_t &m = w->ann_memo[family];
    if (m.valid && m.width == width) return m;
    return render_annotation(w, family, width);
}

const klp_w_ann_memo_t &render_annotation(klpx_writer_t *w, uint32_t family, uint32_t width) {
    klp_w_ann_memo_t &m = w->ann_memo[family];
    const klpx_serializer_t &s = w->ser;
    char *p = m.text;
    *p++ = '<';
    const char *word = kFamilyWord[family];
    const size_t wl = std::strlen(word);
    std::memcpy(p, word, wl);
    p += wl;
    m.param = true;
    if (width != 0) {
        *p++ = ':';
        p = klp_ser_put_decimal(p, width);
    } else if ((s.unit_flags & KLP_UNIT_FLAG_CANONICAL) &&
               klp_ser_family_has_width(static_cast<value_type_family_t>(family))) {
        std::memcpy(p, ":64", 3);
        p += 3;
    } else {
        m.param = false;
    }
    *p++ = '>';
    if (s.pretty) *p++ = ' ';
    m.len = static_cast<uint8_t>(p - m.text);
    m.width = width;
    m.valid = true;
    return m;
}

// What every statement leaves behind: the key's and the value's bookkeeping.
void statement_done(klpx_writer_t *w) {
    klp_w_event_accepted(w, KLPX_EV_DATA);
    klpx_serializer_t &s = w->ser;
    s.w_awaiting_value = false;
    s.need_semi = true;
    s.had_type_annotation = false;
    s.emitted_unit = false;
    w->gov_unit.num_components = 0;
    w->gov_typed = false;
}

// One statement: the key, the annotation (when `ann` is set) and the value
// that put(p) writes at p (at most value_max bytes; it returns the end).
// True when it was written; false when the output has no room in place.
template <class Put>
bool statement(klpx_writer_t *w, const char *key, const klp_w_ann_memo_t *ann, uint32_t value_max, Put put) {
    if (key == nullptr) return false;
    const uint32_t klen = plain_key_length(key);
    if (klen == 0) return false;
    klpx_serializer_t &s = w->ser;
    const uint32_t indent = s.pretty ? s.indent : 0;
    const uint32_t max = 2 + indent + 1 + klen + 3 + (ann ? ann->len : 0) + value_max;
    auto *const start = reinterpret_cast<char *>(klp_ser_reserve(&s, max));
    if (start == nullptr) return false;
    char *p = start;
    if (s.need_semi) {
        *p++ = ';';
        if (s.pretty) *p++ = '\n';
    }
    for (uint32_t i = 0; i < indent; ++i) *p++ = '\t';
    *p++ = '.';
    p = put_bytes(p, key, klen);
    if (s.pretty) {
        std::memcpy(p, " = ", 3);
        p += 3;
    } else {
        *p++ = '=';
    }
    const size_t ann_at = static_cast<size_t>(p - start) + 1;  // just after the '<'
    if (ann) p = put_bytes(p, ann->text, ann->len);
    char *const end = put(p);
    if (ann) s.ann_start = klp_ser_output_offset(&s) + ann_at;
    klp_ser_commit(&s, static_cast<uint32_t>(end - start));
    statement_done(w);
    return true;
}

// The state an annotated statement leaves: what its annotation's events
// and its governed value set.
void annotated_done(klpx_writer_t *w, value_type_spec_t vt, const klp_w_ann_memo_t &ann) {
    klpx_serializer_t &s = w->ser;
    const auto fam = static_cast<value_type_family_t>(vt.family);
    s.emitted_type_param = ann.param;
    s.ann_family = fam;
    const value_type_spec_t at{vt.family, vt.width, 0};
    w->ann_type = at;
    w->gov_type = at;
    w->last_ann_type = at;
    w->inferred = at;
    w->ann_unit.num_components = 0;
    w->ann_family = fam;
    w->ann_seen = static_cast<uint8_t>(KLP_ANN_FAMILY | (vt.width != 0 ? KLP_ANN_WIDTH : 0));
    w->val.value_type = vt;
}

// The state a statement without annotation leaves: the key cleared the
// governing annotation, and the value's inferred type is stored.
void plain_done(klpx_writer_t *w, uint32_t inferred_family) {
    w->ser.emitted_type_param = false;
    w->gov_type = value_type_spec_t{};
    w->last_ann_type = value_type_spec_t{};
    w->inferred = value_type_spec_t{inferred_family, 0, 0};
}

// An integer statement of a width the type check takes.
inline bool int_width_ok(uint32_t width) { return width <= 32768; }

}  // namespace

bool klp_w_fast_uint(klpx_writer_t *w, const char *key, uint32_t width, uint64_t value) {
    if (!ready(w) || !int_width_ok(width)) return false;
    if (width != 0 && width < 64 && (value >> width) != 0) return false;  // refused: out of range
    const value_type_spec_t vt{KLP_FAMILY_UINT, width, 0};
    const klp_w_ann_memo_t &ann = annotation(w, KLP_FAMILY_UINT, width);
    if (!statement(w, key, &ann, 20, [&](char *p) { return klp_ser_put_decimal(p, value); })) return false;
    annotated_done(w, vt, ann);
    return true;
}

bool klp_w_fast_sint(klpx_writer_t *w, const char *key, uint32_t width, int64_t value) {
    if (!ready(w) || !int_width_ok(width)) return false;
    if (width != 0 && width < 64) {
        const int64_t lim = static_cast<int64_t>(uint64_t{1} << (width - 1));
        if (value < -lim || value >= lim) return false;  // refused: out of range
    }
    const value_type_spec_t vt{KLP_FAMILY_SINT, width, 0};
    const klp_w_ann_memo_t &ann = annotation(w, KLP_FAMILY_SINT, width);
    const bool ok = statement(w, key, &ann, 20, [&](char *p) {
        uint64_t mag = static_cast<uint64_t>(value);
        if (value < 0) {
            *p++ = '-';
            mag = 0 - mag;
        }
        return klp_ser_put_decimal(p, mag);
    });
    if (!ok) return false;
    annotated_done(w, vt, ann);
    return true;
}

bool klp_w_fast_float(klpx_writer_t *w, const char *key, uint32_t width, double value) {
    // Widths printed at 53 bits and values of the normal range: their text
    // is always a decimal number the checks take.
    if (!ready(w) || !(width == 0 || width == 64 || width == 128 || width == 256)) return false;
    if (!std::isfinite(value) || std::fabs(value) < 0x1p-1021) return false;
    const value_type_spec_t vt{KLP_FAMILY_FLOAT, width, 0};
    char text[64];
    const uint32_t n = klp_w_format_double(text, sizeof text, value, vt);
    if (n == 0xFFFFFFFFu) return false;
    const klp_w_ann_memo_t &ann = annotation(w, KLP_FAMILY_FLOAT, width);
    const bool ok = statement(w, key, &ann, n, [&](char *p) {
        std::memcpy(p, text, n);
        return p + n;
    });
    if (!ok) return false;
    annotated_done(w, vt, ann);
    return true;
}

bool klp_w_fast_string(klpx_writer_t *w, const char *key, const char *text) {
    if (!ready(w) || text == nullptr) return false;
    // Printable ASCII without '"' and '\': written as it is, and every check
    // of a string takes it.
    const size_t n = std::strlen(text);
    if (n > 65535 || unmarked_prefix(reinterpret_cast<const unsigned char *>(text), static_cast<uint32_t>(n)) != n)
        return false;
    const bool ok = statement(w, key, nullptr, static_cast<uint32_t>(n) + 2, [&](char *p) {
        *p++ = '"';
        std::memcpy(p, text, n);
        p += n;
        *p++ = '"';
        return p;
    });
    if (!ok) return false;
    plain_done(w, KLP_FAMILY_UTF8);
    return true;
}

bool klp_w_fast_bool(klpx_writer_t *w, const char *key, bool value) {
    if (!ready(w)) return false;
    const bool ok = statement(w, key, nullptr, 5, [&](char *p) {
        const char *t = value ? "true" : "false";
        const size_t n = value ? 4 : 5;
        std::memcpy(p, t, n);
        return p + n;
    });
    if (!ok) return false;
    plain_done(w, KLP_FAMILY_BOOL);
    return true;
}

bool klp_w_plain_key(const char *key, uint32_t len) { return key != nullptr && plain_key(key, len); }

namespace {

// Whether a decimal integer of magnitude v (negative when neg) fits the
// family at the width (0 meaning 64).
bool int_fits(uint32_t family, bool neg, uint64_t v, uint32_t width) {
    if (width == 0) width = 64;
    if (family == KLP_FAMILY_UINT) return !neg && (width >= 64 || (v >> width) == 0);
    const uint64_t top = width >= 64 ? uint64_t{1} << 63 : uint64_t{1} << (width - 1);  // |minimum|
    return neg ? v <= top : v < top;
}

// -?d+(.d+)?([eE][+-]?d+)?: a decimal number text that every number check
// of a float takes.
bool plain_decimal(const char *t, uint32_t n) {
    uint32_t i = t[0] == '-' ? 1 : 0;
    const auto digits = [&] {
        const uint32_t from = i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
        return i > from;
    };
    if (!digits()) return false;
    if (i < n && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// One bit per lane of m (bit k for lane k, the k-th byte in memory): the
// lanes' high bits gathered by a multiply whose partial products never
// meet.
inline uint32_t lane_bits(uint64_t m) { return static_cast<uint32_t>(((m >> 7) * 0x0102040810204080u) >> 56); }

// The lanes of x whose byte is no ASCII digit.
inline uint64_t non_digits(uint64_t x) {
    const uint64_t y = x ^ ('0' * kLanes);
    return (y | ((y & kLow) + 0x76u * kLanes)) & kHigh;
}

// Text (t, n) of 4 to 16 bytes with the commonest float shape, -?d+(.d+)?,
// told in a word or two (the bytes past the first word come from a second
// one that ends with the text); false also for every other text, which
// plain_decimal then decides.
inline bool short_plain_decimal(const char *t, uint32_t n) {
    if constexpr (std::endian::native != std::endian::little) return false;
    const auto *b = reinterpret_cast<const unsigned char *>(t);
    uint32_t other;  // a bit for each byte that is no digit
    if (n >= 8 && n <= 16) {
        other = lane_bits(non_digits(load_word(b))) | lane_bits(non_digits(load_word(b + n - 8))) << (n - 8);
    } else if (n >= 4 && n < 8) {
        const uint32_t o = lane_bits(non_digits(short_word(b, n)));  // bytes 0-3, then n-4 to n-1
        other = (o & 0xF) | (o >> 4) << (n - 4);
    } else {
        return false;
    }
    const uint32_t sign = b[0] == '-' ? 1 : 0;
    other &= ~sign;
    if (other == 0) return true;
    // One '.', with digits before and after it.
    const auto dot = static_cast<uint32_t>(std::countr_zero(other));
    return (other & (other - 1)) == 0 && b[dot] == '.' && dot > sign && dot + 1 < n;
}

// A float's text that every number check of a float takes: the common
// short shapes in a word or two, the others (longer, or with an exponent)
// by plain_decimal apart, so that the short ones pay for none of its
// registers.
[[gnu::noinline]] bool long_float_text(const char *t, uint32_t n) { return plain_decimal(t, n); }

[[gnu::always_inline]] inline bool plain_float_text(const char *t, uint32_t n) {
    return short_plain_decimal(t, n) || long_float_text(t, n);
}

// klp_w_fast_number_text_ok, inline in the data event's step.
[[gnu::always_inline]] inline bool number_text_ok(const char *t, uint32_t n, uint32_t own_family,
                                                  value_type_spec_t eff, bool governed) {
    if (t == nullptr || n == 0 || n > 64 || (eff.base != 0 && eff.base != 10)) return false;
    const uint32_t fam = eff.family;
    if (fam == KLP_FAMILY_UINT || fam == KLP_FAMILY_SINT) {
        const bool neg = t[0] == '-';
        const uint32_t from = neg ? 1 : 0;
        if (n - from == 0 || n - from > 19) return false;
        uint64_t v = 0;
        for (uint32_t i = from; i < n; ++i) {
            const unsigned c = static_cast<unsigned char>(t[i]) - '0';
            if (c > 9) return false;
            v = v * 10 + c;
        }
        if (eff.width > 32768 || !int_fits(fam, neg, v, eff.width)) return false;
        if (governed || own_family == KLP_FAMILY_NONE) return true;
        // Written without annotation it reads back as its bare type.
        return int_fits(neg ? KLP_FAMILY_SINT : KLP_FAMILY_UINT, neg, v, 64);
    }
    if (fam == KLP_FAMILY_FLOAT) return (governed || own_family == KLP_FAMILY_NONE) && plain_float_text(t, n);
    return false;
}

}  // namespace

KLP_W_HOT bool klp_w_fast_number_ok(const klpx_data_t *d, value_type_spec_t eff, bool governed) {
    return number_text_ok(d->data, d->length, d->type.family, eff, governed);
}

KLP_W_HOT bool klp_w_fast_number_text_ok(const char *t, uint32_t n, uint32_t own_family, value_type_spec_t eff,
                                         bool governed) {
    return number_text_ok(t, n, own_family, eff, governed);
}

// The commonest events of a document written from a reader's events, each
// checked and written in one step: keys, plain numbers, strings without
// escapes, booleans, and the events that open and close structs and rows.
// The state they leave and the bytes they write are those of the event
// checks and the serializer; anything else (and every refusal) goes
// through those.
namespace {

inline bool no_unit(const value_unit_t &u) { return klpi_unit_is_none(u); }

inline bool direct(const klpx_serializer_t &s) { return klp_ser_direct_in_row(s); }

// Nothing looks at the events one by one, no annotation is open, held or
// being recorded, the output goes into the buffer, and the last data event
// left no rescaled text behind (which only the general steps free: the
// steps below then call nothing).
inline bool events_ready(const klpx_writer_t *w) { return klp_w_steady_gate(w); }

// The buffer takes n more bytes without filling up (a full buffer would go
// to the sink at once).
inline bool room(const klpx_serializer_t &s, uint32_t n) { return KLP_SER_WBUF_SIZE - s.wbuf_pos > n; }

// (A step that events_ready let through has no rescaled text to free.)
constexpr auto event_accepted = klp_w_event_accepted_clean;

[[gnu::always_inline]] inline void put(klpx_serializer_t &s, const char *p, uint32_t n) {
    put_bytes(reinterpret_cast<char *>(s.wbuf + s.wbuf_pos), p, n);
    s.wbuf_pos += n;
}

// put for a number's text (at most 64 bytes, as the number checks above
// take them): longer than 16 bytes, in 16-byte moves, the last one ending
// with the text, so that the step calls nothing.
[[gnu::always_inline]] inline void put_number(klpx_serializer_t &s, const char *p, uint32_t n) {
    char *const o = reinterpret_cast<char *>(s.wbuf + s.wbuf_pos);
    if (n <= 16) {
        put_bytes(o, p, n);
    } else {
        for (uint32_t i = 0; i + 16 < n; i += 16) {
            asm("" ::: "memory");  // (kept a loop of moves, not a call)
            copy_word<__uint128_t>(o + i, p + i);
        }
        copy_word<__uint128_t>(o + n - 16, p + n - 16);
    }
    s.wbuf_pos += n;
}

[[gnu::always_inline]] inline void put_byte(klpx_serializer_t &s, char c) {
    s.wbuf[s.wbuf_pos++] = static_cast<uint8_t>(c);
}

// The ';' a statement owes (and a line feed), then the TABs of its level,
// written from a local cursor (a byte stored through the buffer could
// alias the serializer's fields, which would then be read again after
// every byte); the new end of the output is returned. The buffer must have
// room for 10 bytes more than the TABs.
[[gnu::always_inline]] inline uint8_t *close_and_indent(uint8_t *o, bool need_semi, bool pretty, uint32_t indent) {
    if (need_semi) {
        *o++ = ';';
        if (pretty) *o++ = '\n';
    }
    if (pretty) {
        // Eight at a time, the last eight ending with the TABs (an indent
        // of fewer than eight stores eight, the rest overwritten later):
        // no call, so the steps save no registers for one.
        constexpr uint64_t tabs = 0x0909090909090909u;
        std::memcpy(o, &tabs, 8);
        for (uint32_t i = 8; i < indent; i += 8) {
            asm("" ::: "memory");  // (kept a loop of stores, not a call)
            std::memcpy(o + (indent - i < 8 ? indent - 8 : i), &tabs, 8);
        }
        o += indent;
    }
    return o;
}

// The ',' (and space) the innermost row owes before a value, unless an
// annotation stands before it; the value then owes nothing.
[[gnu::always_inline]] inline void value_comma(klpx_serializer_t &s, bool in_row) {
    if (!s.had_type_annotation && in_row) {
        const uint32_t row = s.array_depth - 1;
        if (s.arr_need_comma[row]) {
            s.arr_need_comma[row] = false;
            put_byte(s, ',');
            if (s.pretty) put_byte(s, ' ');
        }
    }
    s.had_type_annotation = false;
}

// A value is complete: the statement owes its ';', and in a row the next
// element a ','.
inline void value_done(klpx_serializer_t &s, bool in_row) {
    s.need_semi = true;
    if (in_row) {
        const uint32_t row = s.array_depth - 1;
        s.arr_need_comma[row] = true;
        s.emitted_unit = s.arr_emitted_unit[row];
    }
}

constexpr auto restore_from_row = klp_w_restore_from_row;
constexpr auto clear_governing = klp_w_clear_governing;

// After a value: in a row, the element is counted and the row's annotation
// governs the next one; elsewhere the annotation governed this value only.
inline void value_checked(klpx_writer_t *w, bool in_row) {
    if (in_row) {
        const uint32_t i = w->ser.array_depth - 1;
        w->arr_count[i] += 1;
        restore_from_row(w, i);
    } else {
        w->gov_unit.num_components = 0;
        w->gov_typed = false;
    }
}

// The inferred type of a value without annotation, unless the stored one
// is equivalent.
[[gnu::always_inline]] inline void infer(klpx_writer_t *w, value_type_spec_t cand) {
    if (!klp_w_inferred_equiv(cand, w->inferred)) w->inferred = cand;
}

[[gnu::always_inline]] inline bool fast_key(klpx_writer_t *w, const klpx_data_t *d) {
    klpx_serializer_t &s = w->ser;
    if (s.had_type_annotation || s.w_awaiting_value || s.w_after_dim || direct(s) || d->data == nullptr ||
        d->length == 0 || d->length > 255)
        return false;
    // ";\n", the TABs (eight at least), '.', the key, " = ".
    const uint32_t n = d->length, indent = s.indent;
    if (!room(s, 14 + indent + n)) return false;
    const bool pretty = s.pretty;
    uint8_t *const start = s.wbuf + s.wbuf_pos;
    uint8_t *o = close_and_indent(start, s.need_semi, pretty, indent);
    *o++ = '.';
    // The key's bytes are copied as they are checked: a key the fast path
    // does not take leaves them past the end of the output, where the
    // general steps write over them.
    const auto *k = reinterpret_cast<const unsigned char *>(d->data);
    if (!(kKeyByte[k[0]] & 1)) return false;
    o[0] = k[0];
    for (uint32_t i = 1; i < n; ++i) {
        const unsigned char c = k[i];
        if (!(kKeyByte[c] & 2)) return false;
        o[i] = c;
    }
    o += n;
    if (pretty) {
        std::memcpy(o, " = ", 3);
        o += 3;
    } else {
        *o++ = '=';
    }
    clear_governing(w);
    w->inferred = value_type_spec_t{};
    event_accepted(w, KLPX_EV_ASSIGN_START);
    s.wbuf_pos += static_cast<uint32_t>(o - start);
    s.w_awaiting_value = true;
    s.need_semi = false;
    s.had_type_annotation = false;
    s.emitted_type_param = false;
    s.emitted_unit = false;
    return true;
}

// Where a value may come: after a key, or directly in a row (not right
// after a dimension separator).
inline bool value_place(const klpx_serializer_t &s, bool in_row) {
    return (s.w_awaiting_value || in_row) && !s.w_after_dim;
}

// The value's unit neither writes nor checks anything: the value has no
// unit of its own, or the governing annotation wrote the very same one;
// and no unit rescales the value.
inline bool unit_silent(const klpx_writer_t *w, const klpx_data_t *d) {
    const bool own = !no_unit(d->value_unit);
    if (own) {
        const value_unit_t &g = w->gov_unit;
        if (!w->ser.emitted_unit || d->value_unit.num_components != g.num_components ||
            d->value_unit.num_components > KLP_UNIT_MAX_COMPONENTS ||
            !klp_writer_same_components(d->value_unit, g, g.num_components))
            return false;
    }
    return !(own || (w->ser.emitted_unit && !no_unit(w->gov_unit))) ||
           !(w->ser.unit_flags & KLP_UNIT_FLAG_REDUCE);
}

inline bool has_fraction(const klpx_data_t *d) { return d->frac_data != nullptr && d->frac_length > 0; }

// A plain number that certainly passes its checks where it stands, and
// whose unit writes nothing: true with `governed` and the type `eff` it is
// checked and written with, and with room for ", " and its text. Nothing
// is changed. (The text, t and n, is the record's own, or the one a row
// hook hands over for it.)
inline bool plain_number(const klpx_writer_t *w, const klpx_data_t *d, const char *t, uint32_t n, bool &governed,
                         value_type_spec_t &eff) {
    if (has_fraction(d)) return false;
    // The governing annotation's type, else its own (a plain decimal
    // family) or that of its bare text.
    governed = w->gov_typed;
    if (governed) {
        eff = w->gov_type;
    } else {
        // (After a datetime a plain integer would read back as one.)
        if (w->inferred.family == KLP_FAMILY_DATETIME) return false;
        const uint32_t f = d->type.family;
        if (f == KLP_FAMILY_NONE) {
            eff = klp_w_bare_number_type(t, n);
        } else if ((f == KLP_FAMILY_UINT || f == KLP_FAMILY_SINT || f == KLP_FAMILY_FLOAT) &&
                   (d->type.base == 0 || d->type.base == 10)) {
            eff = d->type;
        } else {
            return false;
        }
    }
    return (eff.family == KLP_FAMILY_UINT || eff.family == KLP_FAMILY_SINT || eff.family == KLP_FAMILY_FLOAT) &&
           unit_silent(w, d) && number_text_ok(t, n, d->type.family, eff, governed) && room(w->ser, 2 + n);
}

// The type a reader infers for a plain number written without annotation.
inline void infer_number(klpx_writer_t *w, const klpx_data_t *d, const char *t, uint32_t n, value_type_spec_t eff) {
    if (d->type.family == KLP_FAMILY_NONE) {
        infer(w, eff);
    } else if (eff.family == KLP_FAMILY_UINT || eff.family == KLP_FAMILY_SINT) {
        // It passed as digits with an optional '-'.
        infer(w, value_type_spec_t{t[0] == '-' ? KLP_FAMILY_SINT : KLP_FAMILY_UINT, 64, 0});
    } else {
        infer(w, klp_w_bare_number_type(t, n));
    }
}

// The element that starts (or continues) a row run notes how the next one
// may be checked: when the state it leaves makes every plain integer of a
// few digits pass (a wide integer type, governed or its own, and no unit
// that writes or rescales), the digits alone decide.
void run_setup(klpx_writer_t *w, const klpx_data_t *d) {
    const klpx_serializer_t &s = w->ser;
    w->run_digits = 0;
    w->run_governed = w->gov_typed;
    if (s.emitted_unit && !no_unit(w->gov_unit) && (s.unit_flags & KLP_UNIT_FLAG_REDUCE)) return;
    value_type_spec_t eff;
    if (w->run_governed) {
        eff = w->gov_type;
    } else {
        if (w->inferred.family == KLP_FAMILY_DATETIME) return;
        w->run_type = d->type;
        if (d->type.family == KLP_FAMILY_NONE) {
            w->run_digits = 2;  // its bare type: uint, or sint after a '-'
            return;
        }
        eff = d->type;
    }
    if ((eff.base != 0 && eff.base != 10) || !(eff.width == 0 || (eff.width >= 64 && eff.width <= 32768))) return;
    if (eff.family == KLP_FAMILY_UINT) w->run_digits = 1;
    if (eff.family == KLP_FAMILY_SINT) w->run_digits = 2;
}

// A plain number's data event, the record's text being (t, n).
[[gnu::always_inline]] inline bool number_step(klpx_writer_t *w, const klpx_data_t *d, const char *t, uint32_t n) {
    klpx_serializer_t &s = w->ser;
    const bool in_row = direct(s);
    bool governed;
    value_type_spec_t eff;
    if (!value_place(s, in_row) || !plain_number(w, d, t, n, governed, eff)) return false;
    s.w_awaiting_value = false;
    if (!governed) infer_number(w, d, t, n, eff);
    value_checked(w, in_row);
    event_accepted(w, KLPX_EV_DATA);
    value_comma(s, in_row);
    put_number(s, t, n);
    value_done(s, in_row);
    // The next number of this row meets the state this one left.
    w->row_run = in_row;
    if (in_row) run_setup(w, d);
    return true;
}

[[gnu::always_inline]] inline bool fast_number(klpx_writer_t *w, const klpx_data_t *d) {
    return number_step(w, d, d->data, d->length);
}

// The type a string or bool value is checked with: the governing
// annotation's, else its own.
inline uint32_t value_family(const klpx_writer_t *w, const klpx_data_t *d) {
    return w->gov_typed ? w->gov_type.family : d->type.family;
}

// String bytes: 1 above ASCII (the text must then be valid UTF-8), 2 one
// that the fast path leaves to the general steps (control bytes, which are
// escaped or refused, DEL, '"' and '\\', which are escaped).
constexpr std::array<uint8_t, 256> make_string_bytes() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        if (b >= 0x80) t[b] = 1;
        if (b < 0x20 || b == 0x7F || b == '"' || b == '\\') t[b] = 2;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kStringByte = make_string_bytes();

// A string of printable ASCII and valid UTF-8 above it: no escapes, and
// every check of a string without a number type takes it.
[[gnu::always_inline]] inline bool fast_string(klpx_writer_t *w, const klpx_data_t *d) {
    klpx_serializer_t &s = w->ser;
    const bool in_row = direct(s);
    const uint32_t fam = value_family(w, d);
    const uint32_t n = d->length;
    if (!value_place(s, in_row) || has_fraction(d) || !(fam == KLP_FAMILY_NONE || fam == KLP_FAMILY_UTF8) ||
        !no_unit(d->value_unit) || n > 65535 || (n != 0 && d->data == nullptr))
        return false;
    const auto *t = reinterpret_cast<const unsigned char *>(d->data);
    unsigned marks = 0;
    for (uint32_t i = unmarked_prefix(t, n); i < n; ++i) marks |= kStringByte[t[i]];
    if ((marks & 2) != 0 || ((marks & 1) != 0 && !klp_validate_string(d->data, n))) return false;
    // ", ", the quotes and the text.
    if (!room(s, 4 + n)) return false;
    s.w_awaiting_value = false;
    if (!w->gov_typed) infer(w, value_type_spec_t{KLP_FAMILY_UTF8, 0, 0});
    value_checked(w, in_row);
    event_accepted(w, KLPX_EV_DATA);
    value_comma(s, in_row);
    put_byte(s, '"');
    if (n != 0) put(s, d->data, n);
    put_byte(s, '"');
    value_done(s, in_row);
    return true;
}

[[gnu::always_inline]] inline bool fast_bool(klpx_writer_t *w, const klpx_data_t *d) {
    klpx_serializer_t &s = w->ser;
    const bool in_row = direct(s);
    const uint32_t fam = value_family(w, d);
    if (!value_place(s, in_row) || has_fraction(d) || !(fam == KLP_FAMILY_NONE || fam == KLP_FAMILY_BOOL) ||
        d->data == nullptr || !room(s, 7))
        return false;
    // The four words, told by their length and a word load (and the last
    // byte of "off" and "false").
    static constexpr char kWords[6][6] = {"", "", "on", "off", "true", "false"};
    const char *const t = d->data;
    const uint32_t n = d->length;
    if (n < 2 || n > 5) return false;
    const auto load = [](const char *p, auto v) {
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const bool word = n < 4 ? load(t, uint16_t{}) == load(kWords[n], uint16_t{}) && (n == 2 || t[2] == 'f')
                            : load(t, uint32_t{}) == load(kWords[n], uint32_t{}) && (n == 4 || t[4] == 'e');
    if (!word) return false;
    const bool yes = n == 2 || n == 4;
    s.w_awaiting_value = false;
    if (!w->gov_typed) infer(w, value_type_spec_t{KLP_FAMILY_BOOL, 0, 0});
    value_checked(w, in_row);
    event_accepted(w, KLPX_EV_DATA);
    value_comma(s, in_row);
    if (yes) {
        put(s, "true", 4);
    } else {
        put(s, "false", 5);
    }
    value_done(s, in_row);
    return true;
}

[[gnu::always_inline]] inline bool fast_struct_open(klpx_writer_t *w, const klpx_data_t *) {
    klpx_serializer_t &s = w->ser;
    const bool in_row = direct(s);
    if (!value_place(s, in_row) || s.had_type_annotation || w->gov_typed || s.struct_depth >= s.max_struct_nesting ||
        !room(s, 4))
        return false;
    if (in_row) w->arr_count[s.array_depth - 1] += 1;
    clear_governing(w);
    s.w_awaiting_value = false;
    event_accepted(w, KLPX_EV_STRUCT_OPEN);
    value_comma(s, in_row);
    put_byte(s, '{');
    if (s.pretty) put_byte(s, '\n');
    s.indent += 1;
    s.struct_depth += 1;
    s.need_semi = false;
    return true;
}

[[gnu::always_inline]] inline bool fast_struct_close(klpx_writer_t *w, const klpx_data_t *) {
    klpx_serializer_t &s = w->ser;
    if (s.had_type_annotation || s.w_awaiting_value || s.w_after_dim || s.struct_depth == 0 || direct(s) ||
        !room(s, 11 + s.indent))
        return false;
    // The last statement inside ended a value, which forgets the stored
    // type; an empty struct changes nothing.
    if (w->last_event != KLPX_EV_STRUCT_OPEN) w->inferred = value_type_spec_t{};
    const uint32_t d = s.array_depth;
    if (d > 0 && d - 1 < s.max_array_nesting && s.struct_depth_at_array_start[d - 1] == s.struct_depth - 1) {
        restore_from_row(w, d - 1);
    } else {
        clear_governing(w);
    }
    event_accepted(w, KLPX_EV_STRUCT_CLOSE);
    if (s.indent > 0) s.indent -= 1;
    uint8_t *const start = s.wbuf + s.wbuf_pos;
    uint8_t *o = close_and_indent(start, s.need_semi, s.pretty, s.indent);
    *o++ = '}';
    s.wbuf_pos += static_cast<uint32_t>(o - start);
    s.struct_depth -= 1;
    s.need_semi = true;
    if (direct(s)) {
        s.arr_need_comma[d - 1] = true;
        s.emitted_unit = s.arr_emitted_unit[d - 1];
    }
    return true;
}

[[gnu::always_inline]] inline bool fast_row_start(klpx_writer_t *w, const klpx_data_t *) {
    klpx_serializer_t &s = w->ser;
    const bool in_row = direct(s);
    const bool after_dim = s.w_after_dim;
    if (!(s.w_awaiting_value || in_row || after_dim) || s.array_depth >= s.max_array_nesting || !room(s, 3))
        return false;
    const uint32_t i = s.array_depth;
    klp_w_row_opens(w);
    event_accepted(w, KLPX_EV_ARRAY_ROW_START);
    value_comma(s, in_row);
    s.struct_depth_at_array_start[i] = s.struct_depth;
    s.arr_need_comma[i] = false;
    s.arr_emitted_unit[i] = s.emitted_unit;
    put_byte(s, '[');
    s.array_depth += 1;
    return true;
}

[[gnu::always_inline]] inline bool fast_row_end(klpx_writer_t *w, const klpx_data_t *) {
    klpx_serializer_t &s = w->ser;
    if (s.had_type_annotation || s.w_after_dim || s.array_depth == 0 || !direct(s) || !room(s, 1)) return false;
    if (!klp_w_row_closes(w)) return false;  // refused: ragged rows
    event_accepted(w, KLPX_EV_ARRAY_ROW_END);
    const uint32_t i = s.array_depth - 1;
    s.array_depth = i;
    if (i < s.max_array_nesting) s.emitted_unit = s.arr_emitted_unit[i];
    put_byte(s, ']');
    value_done(s, direct(s));
    return true;
}

[[gnu::always_inline]] inline bool fast_dim_start(klpx_writer_t *w, const klpx_data_t *) {
    klpx_serializer_t &s = w->ser;
    if (s.had_type_annotation || s.w_after_dim || !s.w_after_row_end || !room(s, 3)) return false;
    const uint32_t d = s.array_depth;
    s.w_after_dim = true;
    if (d < s.max_array_nesting) restore_from_row(w, d);
    event_accepted(w, KLPX_EV_ARRAY_DIM_START);
    if (s.pretty) {
        put(s, " / ", 3);
    } else {
        put_byte(s, '/');
    }
    if (direct(s)) s.arr_need_comma[d - 1] = false;
    if (d < s.max_array_nesting) s.emitted_unit = s.arr_emitted_unit[d];
    return true;
}

// A step, with the general steps taking the event when it refuses it
// (the step changed nothing then).
template <klpx_event_t Ev, bool (*Step)(klpx_writer_t *, const klpx_data_t *)>
KLP_W_HOT [[gnu::noinline]] bool step_or_general(klpx_writer_t *w, const klpx_data_t *d) {
    if (Step(w, d)) return true;
    return klp_writer_write_event_general(w, Ev, d);
}

}  // namespace

KLP_W_HOT bool klp_w_run_element(klpx_writer_t *w, const klpx_data_t *d) {
    // The last event was a plain number directly in this row, written by
    // fast_number or here, and nothing has happened since: the state is
    // the one it left, which the next plain number leaves unchanged but for
    // the element count (and the inferred type). The fast paths must still
    // stand in for the events: a call between two elements may have changed
    // that (a unit policy installed, a unit spelling stored).
    if (!klp_w_fast_gate(w) || !klp_w_policy_free(w)) return false;
    if (d == nullptr || (d->token_type != KLP_TOKEN_NUMBER && d->token_type != KLP_TOKEN_ARR_NUMBER)) return false;
    bool governed;
    value_type_spec_t eff;
    if (!plain_number(w, d, d->data, d->length, governed, eff)) return false;
    if (!governed) infer_number(w, d, d->data, d->length, eff);
    klpx_serializer_t &s = w->ser;
    w->arr_count[s.array_depth - 1] += 1;
    s.wbuf_pos += klp_w_put_comma(s.wbuf + s.wbuf_pos, s.pretty);
    put_number(s, d->data, d->length);
    return true;
}

namespace {

// klp_w_write_event_fast, or with Steady klp_w_write_event_steady.
template <bool Steady>
[[gnu::always_inline]] inline bool write_event_fast(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    // The writer's state is looked at once (not at all while it is steady),
    // then the event's kind chooses the step. Each step is a function of its
    // own that hands an event it refuses on to the general steps by a jump,
    // so that the common events pay for no other's registers and no return
    // through this one.
    if constexpr (!Steady) {
        if (d == nullptr || !events_ready(w)) return klp_writer_write_event_general(w, ev, d);
        // (Reached from klpx_write_event, which found no error.)
        w->steady = true;
    }
    switch (ev) {
        case KLPX_EV_ASSIGN_START: return step_or_general<KLPX_EV_ASSIGN_START, fast_key>(w, d);
        case KLPX_EV_DATA:
            switch (d->token_type) {
                case KLP_TOKEN_NUMBER:
                case KLP_TOKEN_ARR_NUMBER: return step_or_general<KLPX_EV_DATA, fast_number>(w, d);
                case KLP_TOKEN_STRING:
                case KLP_TOKEN_ARR_STRING: return step_or_general<KLPX_EV_DATA, fast_string>(w, d);
                case KLP_TOKEN_BOOL: return step_or_general<KLPX_EV_DATA, fast_bool>(w, d);
                default: break;
            }
            break;
        case KLPX_EV_STRUCT_OPEN: return step_or_general<KLPX_EV_STRUCT_OPEN, fast_struct_open>(w, d);
        case KLPX_EV_STRUCT_CLOSE: return step_or_general<KLPX_EV_STRUCT_CLOSE, fast_struct_close>(w, d);
        case KLPX_EV_ARRAY_ROW_START: return step_or_general<KLPX_EV_ARRAY_ROW_START, fast_row_start>(w, d);
        case KLPX_EV_ARRAY_ROW_END: return step_or_general<KLPX_EV_ARRAY_ROW_END, fast_row_end>(w, d);
        case KLPX_EV_ARRAY_DIM_START: return step_or_general<KLPX_EV_ARRAY_DIM_START, fast_dim_start>(w, d);
        default: break;
    }
    return klp_writer_write_event_general(w, ev, d);
}

}  // namespace

KLP_W_HOT bool klp_w_write_event_fast(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    return write_event_fast<false>(w, ev, d);
}

KLP_W_HOT bool klp_w_write_event_steady(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    return write_event_fast<true>(w, ev, d);
}

namespace {

// The elements of a row run that klp_w_run_digits would take one by one,
// from items[0] on, taken in one stretch: what their events share (the
// record's kind, fraction, unit and type, the writer's gates) is looked at
// once, then each element's sign, length and room in the buffer. The row
// hook's items are an optional '-' and digits (the reader took them so),
// which klp_w_run_digits would find byte by byte. Only texts of one to
// seven digits are taken here (their eight bytes loaded at once and stored
// whole, the buffer keeping room for them). How many were taken; nothing
// is changed for the others.
[[gnu::always_inline]] inline uint32_t run_stretch(klpx_writer_t *w, const klpx_data_t *d, const char *base,
                                                  const klp_row_item_t *items, uint32_t n) {
    if constexpr (std::endian::native != std::endian::little) return 0;
    if (w->run_digits == 0 || (d->token_type != KLP_TOKEN_NUMBER && d->token_type != KLP_TOKEN_ARR_NUMBER) ||
        has_fraction(d) || !no_unit(d->value_unit) || !klp_w_fast_gate(w) || !klp_w_policy_free(w))
        return 0;
    const bool governed = w->run_governed;
    if (!governed && (d->type.family != w->run_type.family || d->type.width != w->run_type.width ||
                      d->type.base != w->run_type.base))
        return 0;
    klpx_serializer_t &s = w->ser;
    // (Kept in locals: the bytes stored into the buffer could alias the
    // writer's fields.) The ", " is stored whole and overwritten from
    // `lead` on.
    const uint32_t lead = s.pretty ? 2 : 1;
    const uint32_t signs = w->run_digits - 1u;  // 1 when a '-' may lead
    uint8_t *const start = s.wbuf + s.wbuf_pos;
    uint8_t *const stop = s.wbuf + (KLP_SER_WBUF_SIZE - (2 + 8));  // room for ", " and eight bytes before it
    uint8_t *o = start;
    // The inferred type changes only where the sign does: an element of the
    // sign before it finds it equivalent already (2: no sign before).
    uint32_t last_sign = 2;
    uint32_t k = 0;
    for (; k < n; ++k) {
        const klp_row_item_t &e = items[k];
        const uint32_t len = e.len;
        const uint32_t from = e.negative ? 1 : 0;
        if ((len - from - 1u > 6u) | (from > signs) | (o >= stop)) break;
        uint64_t x;
        std::memcpy(&x, base + e.at, 8);
        std::memcpy(o, ", ", 2);
        std::memcpy(o + lead, &x, 8);
        o += lead + len;
        if (from != last_sign) [[unlikely]] {
            last_sign = from;
            if (!governed) infer(w, value_type_spec_t{from ? KLP_FAMILY_SINT : KLP_FAMILY_UINT, 64, 0});
        }
    }
    s.wbuf_pos += static_cast<uint32_t>(o - start);
    w->arr_count[s.array_depth - 1] += k;
    return k;
}

// The element (t, n) with record d as the first of a row, or after
// anything but a row run: its data event's fast step, when that takes it
// (false, nothing changed, when it does not).
inline bool element_step(klpx_writer_t *w, const klpx_data_t *d, const char *t, uint32_t n) {
    return !w->row_run && w->val.last_error == KLP_ERR_NONE && events_ready(w) &&
           (d->token_type == KLP_TOKEN_NUMBER || d->token_type == KLP_TOKEN_ARR_NUMBER) && number_step(w, d, t, n);
}

// The element (t, n) with record d as its data event, with the record the
// reader would have handed over (the text NUL-terminated): 1 when it was
// taken, -1 when refused, 0 when its text is too long for the copy (the
// reader then delivers it). (Apart, with its copy of the record, so that
// the row hook keeps a small frame.)
[[gnu::noinline]] int element_event(klpx_writer_t *w, const klpx_data_t *d, const char *t, uint32_t n) {
    char text[64];
    if (n >= sizeof text) return 0;
    std::memcpy(text, t, n);
    text[n] = '\0';
    klpx_data_t one = *d;
    one.data = text;
    one.length = n;
    return klpx_write_event(w, KLPX_EV_DATA, &one) ? 1 : -1;
}

}  // namespace

namespace {

// The row hook's elements from items[k] on, one at a time: a row run's in
// stretches, the others through their data events' steps. (Apart from the
// row hook, which takes the common case, a row run that goes on through
// the whole batch, with a small frame.)
[[gnu::noinline]] uint32_t row_elements(klpx_writer_t *w, const klpx_data_t *d, const char *base,
                                        const klp_row_item_t *items, uint32_t n, uint32_t k, bool *refused) {
    while (k < n) {
        // A row run goes on as klpx_write_event would take its elements.
        if (w->row_run && w->replay.held == 0 && w->val.last_error == KLP_ERR_NONE) {
            k += run_stretch(w, d, base, items + k, n - k);
            if (k == n) break;
        }
        const klp_row_item_t &e = items[k];
        if (element_step(w, d, base + e.at, e.len)) {
            ++k;
            continue;
        }
        // Any other element is its own data event.
        const int taken = element_event(w, d, base + e.at, e.len);
        if (taken <= 0) {
            *refused = taken < 0;
            return k;
        }
        ++k;
    }
    return n;
}

}  // namespace

KLP_W_HOT uint32_t klp_w_on_row(void *writer, const klpx_data_t *d, const char *base, const klp_row_item_t *items,
                                uint32_t n, bool *refused) {
    auto *const w = static_cast<klpx_writer_t *>(writer);
    if (w == nullptr || d == nullptr) return 0;
    uint32_t k = 0;
    if (w->row_run && w->replay.held == 0 && w->val.last_error == KLP_ERR_NONE) {
        k = run_stretch(w, d, base, items, n);
        if (k == n) return n;
    }
    return row_elements(w, d, base, items, n, k, refused);
}

KLP_W_HOT uint32_t klp_w_on_turn(void *writer, const klpx_data_t *end, const klpx_data_t *next, bool *refused) {
    auto *const w = static_cast<klpx_writer_t *>(writer);
    if (w == nullptr || end == nullptr || next == nullptr) return 0;
    const klpx_event_t evs[3] = {KLPX_EV_ARRAY_ROW_END, KLPX_EV_ARRAY_DIM_START, KLPX_EV_ARRAY_ROW_START};
    uint32_t k = 0;
    // Where klpx_write_event would hand each of the three to its fast step
    // (no error, nothing held, the steps ready; the row's end ends a row
    // run), the steps are taken here one after another; the events from the
    // first step that declines on go through klpx_write_event.
    if (w->val.last_error == KLP_ERR_NONE && events_ready(w)) {
        w->row_run = false;
        if (fast_row_end(w, end)) {
            k = 1;
            if (fast_dim_start(w, next)) {
                k = 2;
                if (fast_row_start(w, next)) return 3;
            }
        }
    }
    for (; k < 3; ++k) {
        if (!klpx_write_event(w, evs[k], k == 0 ? end : next)) {
            *refused = true;
            return k;
        }
    }
    return 3;
}

// The writer's unit and number routines: the caller's unit spelling, the
// proof that a spelling reads back (a probe document read by a reader of the
// writer's own), the unit parameter check, and the number checks.
#include "klp_writer.h"

#include "klp_alloc.h"
#include "klp_float.h"
#include "klp_unit_parse.h"

#include <cstring>
#include <string_view>

namespace {

constexpr auto fail = klp_writer_fail;
constexpr auto family_numeric = klp_writer_family_numeric;
inline bool is_no_unit(const value_unit_t &u) { return klpi_unit_is_none(u); }

// Longest text a unit parameter may carry when check_text below checks it; a longer one is refused
// as too long before any parse.
constexpr uint32_t kUnitParamMax = 1087;

// The spelling in the cache of accepted spellings.
bool cached(const klpx_writer_t *w, std::string_view text, bool inline_slot, const value_unit_t &unit) {
    // Only the filled slots are scanned. A hit needs the same bytes, the same slot kind (inline or
    // annotation) and an equal unit, so a spelling cached for one unit never vouches for another
    // unit.
    for (uint32_t i = 0; i < w->usrc_cache_count; ++i) {
        const klp_usrc_cache_slot_t &c = w->usrc_cache[i];
        if (c.len == text.size() && c.inline_slot == inline_slot && std::memcmp(c.text, text.data(), c.len) == 0 &&
            klp_writer_units_equal(c.unit, unit))
            return true;
    }
    return false;
}

void remember(klpx_writer_t *w, std::string_view text, bool inline_slot, const value_unit_t &unit) {
    // The cache is a ring. Once KLP_USRC_CACHE_SLOTS entries exist, the slot at usrc_cache_next,
    // the oldest, is overwritten, and usrc_cache_count stops growing at the slot total. The
    // uint8_t length holds because klp_writer_check_unit_text refuses texts over 255 bytes before
    // it calls this.
    klp_usrc_cache_slot_t &c = w->usrc_cache[w->usrc_cache_next];
    c.inline_slot = inline_slot;
    c.len = static_cast<uint8_t>(text.size());
    std::memcpy(c.text, text.data(), text.size());
    c.unit = unit;
    w->usrc_cache_next = static_cast<uint8_t>((w->usrc_cache_next + 1) % KLP_USRC_CACHE_SLOTS);
    if (w->usrc_cache_count < KLP_USRC_CACHE_SLOTS) w->usrc_cache_count += 1;
}

// Renders u with the writer's flag word; false when it cannot be rendered.
bool render(klpx_writer_t *w, const value_unit_t &u, char *buf, uint32_t *len) {
    // The unit is rendered through the writer's own serializer state, so two units compare by how
    // this writer would print them. *len is written only on success.
    const uint32_t n = klp_ser_render_unit(&w->ser, u, buf, nullptr, nullptr);
    if (n == KLP_UNIT_TEXT_FAILED) return false;
    *len = n;
    return true;
}

// A text parsed as a unit: false when it holds a NUL or does not parse.
bool parse_text(std::string_view t, value_unit_t *out) {
    // An embedded NUL is refused before the length-bounded parse.
    if (t.find('\0') != std::string_view::npos) return false;
    bool ok = false;
    *out = klp_parse_unit_n(t.data(), static_cast<uint32_t>(t.size()), &ok);
    return ok;
}

}  // namespace

extern "C" {

bool klpx_writer_set_unit_source(klpx_writer_t *w, const char *text, uint32_t len) {
    // The writer is settled and usrc_keys reset on every call with a writer, including one that is
    // refused. A null text or zero length clears the spelling and succeeds. More than 255 bytes
    // clears it and records KLP_ERR_UNIT_TOO_LONG. Otherwise the bytes are stored NUL-terminated,
    // with the length in a uint8_t.
    if (w == nullptr) return false;
    klp_writer_settle(w);
    w->usrc_keys = 0;
    if (text == nullptr || len == 0) {
        w->val.unit_src_len = 0;
        return true;
    }
    if (len > 255) {
        w->val.unit_src_len = 0;
        klp_writer_set_error(w, KLP_ERR_UNIT_TOO_LONG);
        return false;
    }
    std::memcpy(w->val.unit_src, text, len);
    w->val.unit_src[len] = '\0';
    w->val.unit_src_len = static_cast<uint8_t>(len);
    return true;
}

bool klp_usrc_probe_event(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    // This reader callback counts assignment starts and data events. From the last data event it
    // keeps the unit and a copy of its unit source, or a zero source length when there is none or
    // it is longer than 255 bytes. It returns true every time, so the read carries on.
    auto *p = static_cast<klp_usrc_probe_t *>(ud);
    if (ev == KLPX_EV_ASSIGN_START) p->assignments += 1;
    if (ev == KLPX_EV_DATA) {
        p->values += 1;
        p->unit = d->value_unit;
        if (d->unit_source != nullptr && d->unit_source_length <= 255) {
            p->src_len = d->unit_source_length;
            std::memcpy(p->src, d->unit_source, d->unit_source_length);
        } else {
            p->src_len = 0;
        }
    }
    return true;
}

bool klp_writer_probe_unit_source(klpx_writer_t *w, const char *text, uint32_t len, value_unit_t unit,
                                  bool inline_slot) {
    // The spelling is placed in a document with one assignment, read with the writer's own reader,
    // and the reader's report is compared. For sizes: the annotation head is 22 bytes, so the
    // longest document is 22 + 255 + 3 = 280 bytes, which fits in doc[300].
    if (len > 255) return false;
    // The probe reader is created on first use and kept in w->usrc_probe for later probes. If
    // creation fails, the probe fails.
    if (w->usrc_probe == nullptr) {
        w->usrc_probe = klpx_reader_create();
        if (w->usrc_probe == nullptr) return false;
    }
    static constexpr std::string_view kHead = "#!kelpix 1.2\n.k=<uint:";
    static constexpr std::string_view kInlineHead = "#!kelpix 1.2\n.k=1 ";
    char doc[300];
    // In the annotation slot the text goes inside <uint:...> before the value 1. Inline, it
    // follows the value 1 after a space.
    const std::string_view head = inline_slot ? kInlineHead : kHead;
    const std::string_view tail = inline_slot ? ";" : ">1;";
    size_t n = 0;
    std::memcpy(doc, head.data(), head.size());
    n += head.size();
    std::memcpy(doc + n, text, len);
    n += len;
    std::memcpy(doc + n, tail.data(), tail.size());
    n += tail.size();
    klp_usrc_probe_t probe{};
    klpx_read_flags_t opts{};
    opts.userdata = &probe;
    opts.on_verified = klp_usrc_probe_event;
    // Only the callback's counts and copies matter here. Nesting is limited to one level for this
    // flat document.
    opts.max_array_nesting = 1;
    if (!klpx_open_read_mem(w->usrc_probe, doc, n, nullptr, 0, &opts) || !klpx_read(w->usrc_probe)) return false;
    // Exactly one assignment and one value are required, so a text that ends the statement or adds
    // another is refused.
    if (probe.assignments != 1 || probe.values != 1) return false;
    // A value without a unit must come back with neither a unit source nor a unit.
    if (is_no_unit(unit)) return probe.src_len == 0 && is_no_unit(probe.unit);
    // Otherwise the reader must report the very same bytes as the source, and an equal unit.
    return probe.src_len == len && std::memcmp(probe.src, text, len) == 0 && klp_writer_units_equal(probe.unit, unit);
}

bool klp_writer_check_unit_text(klpx_writer_t *w, const char *text, uint32_t len, bool inline_slot,
                                value_unit_t unit) {
    // The steps run in order: length limits, the no_unit shortcut, the cache, then the NUL check,
    // the parse, the unit match, the version gate for profiled texts, and last the read-back
    // probe, whose success alone fills the cache.
    if (len > 255) return fail(w, KLP_ERR_UNIT_TOO_LONG);
    // In the annotation slot, the annotation written since ann_start, one more byte and the text
    // must stay within 255 bytes. For example, 200 bytes already written leave room for a text of
    // at most 54.
    if (!inline_slot && klp_ser_output_offset(&w->ser) - w->ser.ann_start + 1 + len > 255)
        return fail(w, KLP_ERR_UNIT_TOO_LONG);
    const std::string_view t(text ? text : "", text ? len : 0);
    // The annotation of a value without unit that says so: accepted at once
    // (the full check below comes to the same answer).
    if (!inline_slot && t == "no_unit" && is_no_unit(unit)) return true;
    const bool profile = klpi_unit_has_profile(t.data(), len);
    // A cached profiled spelling is taken only when the writer targets version 2 or later. A
    // writer on an older version therefore still reaches the version gate below.
    if (cached(w, t, inline_slot, unit) && (!profile || klp_writer_version_at_least(w, 2))) return true;
    // The text read back as the reader would: a read that ran out of memory
    // is the writer's memory error, not a refusal of the text.
    auto read_back = [&](bool slot) {
        const klpi::AllocFailureWatch memory;
        if (klp_writer_probe_unit_source(w, t.data(), len, unit, slot)) return true;
        return fail(w, memory.failed() ? KLP_ERR_INVALID_ARGUMENT : KLP_ERR_UNIT_ILLEGAL);
    };
    if (t.find('\0') != std::string_view::npos) return fail(w, KLP_ERR_UNIT_ILLEGAL);
    value_unit_t parsed;
    if (!parse_text(t, &parsed)) {
        // The text's own error: an unknown or unsupported profile, else illegal.
        const error_code_t code = klp_unit_error_code(t.data(), len);
        return fail(w, code != KLP_ERR_NONE ? code : KLP_ERR_UNIT_ILLEGAL);
    }
    // A text that parses to no unit is allowed only for a value without a unit, and only in the
    // annotation slot. Any spelling other than the literal no_unit still goes through the
    // read-back, and none of them is cached.
    if (is_no_unit(parsed)) {
        if (!is_no_unit(unit)) return fail(w, KLP_ERR_UNIT_MISMATCH);
        if (inline_slot) return fail(w, KLP_ERR_UNIT_ILLEGAL);
        if (t == "no_unit") return true;
        if (profile && !klp_writer_version_at_least(w, 2)) return fail(w, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
        return read_back(false);
    }
    if (!klp_writer_units_equal(parsed, unit)) return fail(w, KLP_ERR_UNIT_MISMATCH);
    if (profile && !klp_writer_version_at_least(w, 2)) return fail(w, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
    // Only a spelling that passed the read-back is cached, keyed by its slot kind.
    if (!read_back(inline_slot)) return false;
    remember(w, t, inline_slot, unit);
    return true;
}

bool klp_writer_check_unit_param(klpx_writer_t *w, const klpx_data_t *d) {
    // A unit already recorded for this annotation makes a second unit parameter illegal.
    if (w->ann_seen & KLP_ANN_UNIT) return fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
    const bool datetime = d->type.family == KLP_FAMILY_DATETIME || w->ann_family == KLP_FAMILY_DATETIME;
    // The first unit an event carries is adopted into ann_unit, and a later differing one is a
    // mismatch. An event without a unit leaves ann_unit as it is.
    if (!is_no_unit(d->value_unit)) {
        if (is_no_unit(w->ann_unit)) {
            w->ann_unit = d->value_unit;
        } else if (!klp_writer_units_equal(d->value_unit, w->ann_unit)) {
            return fail(w, KLP_ERR_UNIT_MISMATCH);
        }
    }
    // Units belong only to numeric families, and opaque profiles also need version 2.
    if (!is_no_unit(w->ann_unit) && !family_numeric(w->ann_family)) return fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
    if (klp_unit_has_opaque_profile(w->ann_unit) && !klp_writer_version_at_least(w, 2))
        return fail(w, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
    // u is the event's own unit when it has one, else the annotation's.
    const value_unit_t &u = !is_no_unit(d->value_unit) ? d->value_unit : w->ann_unit;
    const std::string_view text = d->data ? std::string_view(d->data, d->length) : std::string_view();
    const std::string_view source =
        d->unit_source ? std::string_view(d->unit_source, d->unit_source_length) : std::string_view();
    if (datetime) {
        // The epoch: both the event and the annotation are datetimes, and the
        // text (and a caller spelling, which would be written instead) is the
        // epoch's name.
        if (d->type.family != KLP_FAMILY_DATETIME || w->ann_family != KLP_FAMILY_DATETIME ||
            text != klpx_datetime_epoch_name(d->type) || (!source.empty() && source != text))
            return fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
        // The epoch's base is copied into the annotation type, and no unit text is checked on this
        // path.
        w->ann_type.base = d->type.base;
        return true;
    }
    const klp_unit_flags_t flags = w->ser.unit_flags;
    // A text beside the spelling, or alone: it must denote u.
    auto check_text = [&](bool with_spelling_rules) -> bool {
        if (text.size() > kUnitParamMax) return fail(w, KLP_ERR_UNIT_TOO_LONG);
        value_unit_t parsed;
        if (text.find('\0') != std::string_view::npos) return fail(w, KLP_ERR_UNIT_ILLEGAL);
        if (!parse_text(text, &parsed)) {
            if (with_spelling_rules) return fail(w, KLP_ERR_UNIT_ILLEGAL);
            const error_code_t code = klp_unit_error_code(text.data(), static_cast<uint32_t>(text.size()));
            return fail(w, code != KLP_ERR_NONE ? code : KLP_ERR_UNIT_ILLEGAL);
        }
        if (is_no_unit(parsed)) return is_no_unit(u) ? true : fail(w, KLP_ERR_UNIT_MISMATCH);
        if (with_spelling_rules) return klp_writer_units_equal(parsed, u) ? true : fail(w, KLP_ERR_UNIT_MISMATCH);
        if (is_no_unit(u)) return fail(w, KLP_ERR_UNIT_MISMATCH);
        char a[KLP_SER_UNIT_BUF], b[KLP_SER_UNIT_BUF];
        uint32_t na = 0, nb = 0;
        if (!render(w, parsed, a, &na) || !render(w, u, b, &nb)) return fail(w, KLP_ERR_UNIT_ILLEGAL);
        if (na != nb || std::memcmp(a, b, na) != 0) return fail(w, KLP_ERR_UNIT_MISMATCH);
        return true;
    };
    // With no unit flags, a caller spelling is checked in the annotation slot first, and a missing
    // text or one identical to the spelling needs nothing more. A text alone is checked as if it
    // were the spelling itself.
    if (flags == 0) {
        if (!source.empty()) {
            if (!klp_writer_check_unit_text(w, source.data(), static_cast<uint32_t>(source.size()), false, u))
                return false;
            if (text.empty() || text == source) return true;
            return check_text(true);
        }
        if (text.empty()) return true;
        return klp_writer_check_unit_text(w, text.data(), static_cast<uint32_t>(text.size()), false, u);
    }
    // With unit flags set, the caller spelling is not consulted and only the text is checked.
    if (text.empty()) return true;
    return check_text(false);
}

bool klp_ser_float_overflows(const char *text, uint32_t base, uint32_t width) {
    // Returns true when the text, converted to the binary IEEE format of the given width, comes
    // out with every exponent bit set, the pattern of infinity and NaN. Widths other than 16, 32,
    // 64, 128 and 256 give false, and any base other than 16 is converted as decimal.
    int exp_bits, man_bits, bias;
    switch (width) {
        case 16: exp_bits = 5, man_bits = 10, bias = 15; break;
        case 32: exp_bits = 8, man_bits = 23, bias = 127; break;
        case 64: exp_bits = 11, man_bits = 52, bias = 1023; break;
        case 128: exp_bits = 15, man_bits = 112, bias = 16383; break;
        case 256: exp_bits = 19, man_bits = 236, bias = 262143; break;
        default: return false;
    }
    uint32_t bits[8] = {};
    // Width 16 still takes one 32-bit word, and word k holds bits 32k to 32k + 31.
    const int nwords = static_cast<int>(width / 32 == 0 ? 1 : width / 32);
    klp_float_strtoieee_bin(text, base == 16 ? 16 : 10, exp_bits, man_bits, bias, bits, nwords);
    // The exponent field sits right above the fraction bits.
    for (int i = 0; i < exp_bits; ++i) {
        // For width 64, exponent bits 52 to 62 are bits 20 to 30 of bits[1].
        const int bit = man_bits + i;
        if (!((bits[bit / 32] >> (bit % 32)) & 1u)) return false;
    }
    return true;
}

value_type_spec_t klp_w_bare_number_type(const char *text, uint32_t len) {
    // The default type is uint 64, which is also the result for a null or empty text. Number
    // marks, or the words nan, inf or ninf, give float, and a leading minus gives sint. The width
    // stays 64 in every case: for example, -3 gives sint 64.
    value_type_spec_t t{KLP_FAMILY_UINT, 64, 0};
    if (text == nullptr || len == 0) return t;
    const std::string_view s(text, len);
    if (klp_writer_number_marks(text, len) != 0 || (len < 8 && (s == "nan" || s == "inf" || s == "ninf"))) {
        t.family = KLP_FAMILY_FLOAT;
    } else if (s[0] == '-') {
        t.family = KLP_FAMILY_SINT;
    }
    return t;
}

bool klp_validate_number_for_writer(klpx_writer_t *w, const char *text, uint32_t len, value_type_spec_t vt) {
    // A null or empty text passes. The text is copied with a trailing NUL, on the stack below 256
    // bytes and on the heap otherwise, so the C-string checks below can run on it.
    if (text == nullptr || len == 0) return true;
    // The largest uint32_t length is refused as too long before any copy is made.
    if (len == 0xFFFFFFFFu) return fail(w, KLP_ERR_NUMBER_TOO_LONG);
    char small[256];
    char *heap = nullptr;
    char *c = small;
    if (len >= sizeof small) {
        heap = static_cast<char *>(klpi::xmalloc(static_cast<size_t>(len) + 1));
        if (heap == nullptr) return fail(w, KLP_ERR_NUMBER_TOO_LONG);
        c = heap;
    }
    std::memcpy(c, text, len);
    c[len] = '\0';
    // The guard frees the heap copy on every return that follows. Its p is nullptr when the stack
    // buffer is used.
    struct Free {
        char *p;
        ~Free() { klpi::xfree(p); }
    } guard{heap};
    const uint32_t fam = vt.family;
    // A width of 0 is taken as 64.
    const uint32_t width = vt.width == 0 ? 64 : vt.width;
    const uint32_t base = vt.base;
    // A text with a NUL inside is not what the reader would see.
    if (std::memchr(c, 0, len) != nullptr) return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
    // Special number strings need no further checks, and any numeric family, datetime or no family
    // takes them.
    if (klp_is_special_number_string(c)) {
        const bool takes = fam == KLP_FAMILY_NONE || family_numeric(fam) || fam == KLP_FAMILY_DATETIME;
        return takes ? true : fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
    }
    // Bases other than 0 and 10 take the digit path, but only for sint, uint and float. Every
    // other family stays on the decimal path, including fixed-point, whose base field is passed to
    // its range check as a separate value.
    const bool radix = (fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_UINT || fam == KLP_FAMILY_FLOAT) && base != 0 &&
                       base != 10;
    if (!radix) {
        // A minus sign on a uint is out of range, and this is checked before the syntax.
        if (fam == KLP_FAMILY_UINT && c[0] == '-') return fail(w, KLP_ERR_VALUE_OUT_OF_RANGE);
        if (!klp_validate_number(c)) return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
        const char *dot = std::strchr(c, '.');
        // A fraction needs a digit right after the dot, so "5." alone is not one. An e or E
        // anywhere counts as an exponent.
        const bool fraction = dot != nullptr && dot[1] >= '0' && dot[1] <= '9';
        const bool exponent = std::strpbrk(c, "eE") != nullptr;
        // Without a family, any valid decimal is accepted.
        if (fam == KLP_FAMILY_NONE) return true;
        if ((fraction || exponent) &&
            !(fam == KLP_FAMILY_FLOAT || fam == KLP_FAMILY_FLOAT_FIX || fam == KLP_FAMILY_FLOAT_DEC))
            return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
        // Range checks go by family, and datetime counts are checked as signed. Plain and decimal
        // floats get no range check here.
        switch (fam) {
            case KLP_FAMILY_UINT: return range_checked(w, klpi::uint_range_fit(c, width, 10));
            case KLP_FAMILY_SINT:
            case KLP_FAMILY_DATETIME: return range_checked(w, klpi::sint_range_fit(c, width, 10));
            case KLP_FAMILY_FLOAT_FIX: return range_checked(w, klpi::fix_range_fit(c, 10, width, vt.base));
            default: return true;
        }
    }
    // For bases 64 and 85 a leading minus is not refused here and is left to the digit check.
    if (fam == KLP_FAMILY_UINT && c[0] == '-' && base != 64 && base != 85)
        return fail(w, KLP_ERR_VALUE_OUT_OF_RANGE);
    if (!klp_validate_number_in_base(c, base)) return fail(w, KLP_ERR_DIGIT_NOT_IN_BASE);
    if (fam == KLP_FAMILY_UINT) return range_checked(w, klpi::uint_range_fit(c, width, base));
    if (fam == KLP_FAMILY_SINT) return range_checked(w, klpi::sint_range_fit(c, width, base));
    // A float written in a radix passes once its digits are valid.
    return true;
}

}

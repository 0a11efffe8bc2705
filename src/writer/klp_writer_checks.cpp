// The writer's event checks: the event grammar, then each event's own
// checks, so that everything written reads back as the same events.
#include "klp_writer.h"

#include "klp_alloc.h"
#include "klp_float.h"

#include <cstring>
#include <string_view>

namespace {

constexpr auto fail = klp_writer_fail;
constexpr auto family_numeric = klp_writer_family_numeric;
inline bool is_no_unit(const value_unit_t &u) { return klpi_unit_is_none(u); }

// A null data pointer gives an empty view whatever the length says, so callers that test for
// emptiness treat a null pointer and a zero length alike.
inline std::string_view text_of(const klpx_data_t *d) {
    return d->data ? std::string_view(d->data, d->length) : std::string_view();
}

// A text copied NUL-terminated: on the stack when short, else on the heap.
class CText {
  public:
    // Texts shorter than the 256-byte inline buffer fit with their NUL: 255 bytes stay inline,
    // while 256 bytes go to a 257-byte heap block. If that allocation fails, p_ stays null and
    // ok() reports false; each caller maps this to its own error code.
    explicit CText(std::string_view s) {
        if (s.size() < sizeof small_) {
            p_ = small_;
        } else {
            heap_ = static_cast<char *>(klpi::xmalloc(s.size() + 1));
            p_ = heap_;
        }
        if (p_) {
            // The copy is skipped for an empty view, whose data pointer may be null; the
            // terminator is still written.
            if (!s.empty()) std::memcpy(p_, s.data(), s.size());
            p_[s.size()] = '\0';
        }
    }
    ~CText() { klpi::xfree(heap_); }
    // Copying is deleted because p_ can point into this object's own small_ buffer, and heap_ is
    // released by the destructor, so a copy would alias the original's storage.
    CText(const CText &) = delete;
    CText &operator=(const CText &) = delete;
    const char *c_str() const { return p_; }
    bool ok() const { return p_ != nullptr; }

  private:
    // Inline storage for short texts; p_ points here or at heap_, and heap_ is non-null only when
    // the heap was used.
    char small_[256];
    char *heap_ = nullptr;
    char *p_ = nullptr;
};

bool direct_in_row(const klpx_writer_t *w) { return klp_ser_is_direct_array_element(&w->ser); }

// A unit emptied: without components nothing else of it is read.
inline void clear_unit(value_unit_t &u) { u.num_components = 0; }

constexpr auto clear_governing = klp_w_clear_governing;
constexpr auto restore_from_row = klp_w_restore_from_row;

// Step 1: whether the event may come now.
bool permitted(const klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    const klpx_serializer_t &s = w->ser;
    // Once the stream has ended, every event is refused, including a second stream end.
    if (s.w_stream_ended) return false;
    const bool in_ann = s.w_in_annotation;
    const bool awaiting = s.w_awaiting_value;
    const bool direct = direct_in_row(w);
    const bool octet = s.in_octet_stream;
    // After a type annotation, and outside the annotation, only the four events that can carry the
    // annotated value may come next.
    if (s.had_type_annotation && !in_ann && ev != KLPX_EV_DATA && ev != KLPX_EV_STRUCT_OPEN &&
        ev != KLPX_EV_OCTET_START && ev != KLPX_EV_ARRAY_ROW_START)
        return false;
    // A dimension separator must be followed by a row start.
    if (s.w_after_dim && ev != KLPX_EV_ARRAY_ROW_START) return false;
    // An annotation is its family first, exactly once, then parameters.
    if (in_ann && ev != KLPX_EV_TYPE_FAMILY && !(w->ann_seen & KLP_ANN_FAMILY)) return false;
    switch (ev) {
        // A repeated stream start passes the grammar here; klp_writer_validate_event refuses it
        // through stream_begun.
        case KLPX_EV_STREAM_START: return true;
        // An assignment starts only at statement level: no value pending, not directly inside a
        // row, and not inside an octet stream.
        case KLPX_EV_ASSIGN_START: return !in_ann && !awaiting && !direct && !octet;
        case KLPX_EV_STRUCT_OPEN:
        // Structs and octet streams are values, so they need a pending value slot after a key or a
        // place as a row element.
        case KLPX_EV_OCTET_START: return !in_ann && !octet && (awaiting || direct);
        case KLPX_EV_OCTET_END: return octet;
        case KLPX_EV_STRUCT_CLOSE: return !in_ann && !awaiting && s.struct_depth > 0 && !octet && !direct;
        case KLPX_EV_ARRAY_ROW_START: return !in_ann && !octet && (awaiting || direct || s.w_after_dim);
        case KLPX_EV_ARRAY_ROW_END: return !in_ann && !octet && s.array_depth > 0 && direct;
        // A dimension separator is admitted only while w_after_row_end is set, which lasts one
        // event after a row end.
        case KLPX_EV_ARRAY_DIM_START: return !in_ann && s.w_after_row_end;
        case KLPX_EV_DATA:
            if (in_ann || !(awaiting || direct || octet)) return false;
            // Octet chunks are allowed only inside an octet stream, and inside one nothing else is
            // accepted as data.
            if ((d->token_type == KLP_TOKEN_OCTETS) != octet) return false;
            switch (d->token_type) {
                case KLP_TOKEN_STRING:
                case KLP_TOKEN_NUMBER:
                case KLP_TOKEN_SYMBOL:
                case KLP_TOKEN_REFERENCE:
                case KLP_TOKEN_ARR_NUMBER:
                case KLP_TOKEN_ARR_STRING:
                case KLP_TOKEN_OCTETS:
                case KLP_TOKEN_NULL:
                case KLP_TOKEN_BOOL: return true;
                default: return false;  // no value token: it would be written as nothing
            }
        case KLPX_EV_TYPE_START: return !in_ann && !octet && (awaiting || direct);
        case KLPX_EV_TYPE_FAMILY: return in_ann && !(w->ann_seen & KLP_ANN_FAMILY);
        case KLPX_EV_TYPE_PARAM:
            return in_ann && (d->token_type == KLP_TOKEN_UNIT || d->token_type == KLP_TOKEN_TYPE_WIDTH ||
                              d->token_type == KLP_TOKEN_TYPE_BASE || d->token_type == KLP_TOKEN_TYPE_Q);
        case KLPX_EV_TYPE_END: return in_ann;
        case KLPX_EV_STREAM_END:
            // The stream may end only when every struct and row is closed and no key is waiting
            // for its value.
            return !in_ann && !awaiting && s.struct_depth == 0 && s.array_depth == 0 && !octet;
        default: return false;
    }
}

bool check_key(klpx_writer_t *w, const klpx_data_t *d) {
    // An empty or null key fails, and so does one over 65535 bytes. Fast mode accepts plain keys
    // without the copy below.
    if (d->data == nullptr || d->length == 0) return fail(w, KLP_ERR_EMPTY_IDENTIFIER);
    if (d->length > 65535) return fail(w, KLP_ERR_IDENTIFIER_TOO_LONG);
    if (w->fast && klp_w_plain_key(d->data, d->length)) return true;
    const std::string_view key = text_of(d);
    // An embedded NUL is refused before the copy, because the C-string validator would stop at the
    // first NUL and check only a prefix.
    if (key.find('\0') != std::string_view::npos) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    CText c(key);
    // A failed copy allocation is reported as an invalid argument, like a bad identifier.
    if (!c.ok() || !klp_validate_identifier(c.c_str())) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    return true;
}

// A type_param event: which parameters may follow which.
bool check_param_order(klpx_writer_t *w, const klpx_data_t *d) {
    const uint32_t fam = w->ann_family;
    const uint8_t seen = w->ann_seen;
    // UTF-8 and bool take no parameters, so every type_param after those families fails, including
    // a unit.
    if (fam == KLP_FAMILY_UTF8 || fam == KLP_FAMILY_BOOL) return fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
    switch (d->token_type) {
        case KLP_TOKEN_TYPE_WIDTH:
            // The width is written with ':' of its own: it must come first.
            if (seen & (KLP_ANN_WIDTH | KLP_ANN_BASE | KLP_ANN_Q | KLP_ANN_UNIT))
                return fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
            return true;
        case KLP_TOKEN_TYPE_BASE:
            // A base may come once, and only for sint, uint and float.
            if ((seen & KLP_ANN_BASE) ||
                !(fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_UINT || fam == KLP_FAMILY_FLOAT))
                return fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
            return true;
        case KLP_TOKEN_TYPE_Q:
            // A Q may come once, and only for fixed-point floats.
            if ((seen & KLP_ANN_Q) || fam != KLP_FAMILY_FLOAT_FIX) return fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
            return true;
        // Units pass here; klp_writer_check_unit_param checks them in check_type_param.
        default: return true;
    }
}

// The checks of one number or string value's unit (step 4 of the data
// checks).
bool check_value_unit(klpx_writer_t *w, const klpx_data_t *d, value_type_spec_t eff) {
    const bool has_unit = !is_no_unit(d->value_unit);
    // Once the governing annotation has emitted a unit, a value may omit its unit or repeat the
    // same one, but a different unit is a mismatch.
    if (w->ser.emitted_unit) {
        if (has_unit && !klp_writer_units_equal(d->value_unit, w->gov_unit)) return fail(w, KLP_ERR_UNIT_MISMATCH);
        return true;
    }
    if (!has_unit) return true;
    // A row element cannot bring its own unit when the row's annotation emitted none.
    if (direct_in_row(w)) return fail(w, KLP_ERR_UNIT_ILLEGAL);
    if (klp_unit_has_opaque_profile(d->value_unit) && !klp_writer_version_at_least(w, 2))
        return fail(w, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
    const std::string_view t = text_of(d);
    // The special numbers nan, inf and ninf cannot carry a unit.
    if ((d->token_type == KLP_TOKEN_NUMBER || d->token_type == KLP_TOKEN_ARR_NUMBER) &&
        (t == "nan" || t == "inf" || t == "ninf"))
        return fail(w, KLP_ERR_UNIT_ILLEGAL);
    if (eff.family == KLP_FAMILY_DATETIME || d->type.family == KLP_FAMILY_DATETIME)
        return fail(w, KLP_ERR_UNIT_ILLEGAL);
    // With no unit flags set, the unit's source text is checked against the parsed unit.
    if (w->ser.unit_flags == 0 && d->unit_source != nullptr && d->unit_source_length > 0)
        return klp_writer_check_unit_text(w, d->unit_source, d->unit_source_length, true, d->value_unit);
    return true;
}

bool check_number(klpx_writer_t *w, const klpx_data_t *d, value_type_spec_t eff, bool governed) {
    // Fast mode returns early when klp_w_fast_number_ok accepts the value; otherwise the full
    // checks follow.
    if (w->fast && klp_w_fast_number_ok(d, eff, governed)) return true;
    if (d->length > 65535) return fail(w, KLP_ERR_NUMBER_TOO_LONG);
    const std::string_view t = text_of(d);
    const uint32_t fam = eff.family;
    if (family_numeric(fam)) {
        if (t.empty()) return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
        CText c(t);
        // A failed copy of the text is reported as a too-long number.
        if (!c.ok()) return fail(w, KLP_ERR_NUMBER_TOO_LONG);
        const uint32_t base = eff.base;
        // In bases above 10, except fixed and decimal floats and the special numbers, a number
        // token may hold only decimal-looking characters. For example, "ff" in base 16 fails and
        // must be written as a string literal.
        if (base > 10 && fam != KLP_FAMILY_FLOAT_FIX && fam != KLP_FAMILY_FLOAT_DEC &&
            !klp_is_special_number_string(c.c_str())) {
            for (const char ch : t)
                if (!(ch == '+' || ch == '-' || ch == '.' || ch == 'e' || ch == 'E' || (ch >= '0' && ch <= '9')))
                    return fail(w, KLP_ERR_BASE_REQUIRES_STRING_LITERAL);
            if (!klp_validate_number(c.c_str())) return fail(w, KLP_ERR_BASE_REQUIRES_STRING_LITERAL);
        }
        // A leading '+' is never accepted in a numeric family.
        if (t[0] == '+') return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
        if (fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_UINT) {
            // For integer families, bit 0 of the marks always rejects, and bit 1 rejects only in
            // bases up to 14.
            const unsigned marks = klp_writer_number_marks(t.data(), static_cast<uint32_t>(t.size()));
            if ((marks & 1u) || (base <= 14 && (marks & 2u))) return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
        }
    }
    // This validator's false result is returned as it is, with no separate fail call here.
    if (!klp_validate_number_for_writer(w, d->data, d->length, eff)) return false;
    if (governed || d->type.family == KLP_FAMILY_NONE) return true;
    // Written without annotation, the text reads back as its bare type.
    const value_type_spec_t bare = klp_w_bare_number_type(d->data, d->length);
    // If the bare type equals the effective one, the check above already covered it; otherwise the
    // text must also fit the type it reads back as.
    if (bare.family == eff.family && bare.width == eff.width && bare.base == eff.base) return true;
    return klp_validate_number_for_writer(w, d->data, d->length, bare);
}

}  // namespace

// Asks the serializer for the reduced text of the value as it would be written with the effective
// type. The serializer's error is restored afterwards, so probing leaves ser_error as it was. A
// negative result is reported through fail, using the serializer's cause or INVALID_ARGUMENT when
// it set none. Zero and positive results are returned without failing.
int klp_w_rescale_probe(klpx_writer_t *w, const klpx_data_t *d, value_type_spec_t eff, char **text, uint32_t *len) {
    klpx_data_t as_written = *d;
    as_written.type = eff;
    klpx_serializer_t &s = w->ser;
    const error_code_t saved = s.ser_error;
    const int r = klp_ser_reduced_number(&s, &as_written, text, len);
    const error_code_t cause = s.ser_error;
    s.ser_error = saved;
    if (r < 0) fail(w, cause != KLP_ERR_NONE ? cause : KLP_ERR_INVALID_ARGUMENT);  // 0: out of memory
    return r;
}

namespace {

// A number written without annotation reads back as the bare type of its
// text; under flag bit 1 that text is the rescaled one, which must fit too.
bool check_rescaled_bare(klpx_writer_t *w, const klpx_data_t *d, value_type_spec_t eff) {
    // Only values that are rescaled qualify: the reduce flag is set, the value has its own unit,
    // and the family is numeric.
    if (!(w->ser.unit_flags & KLP_UNIT_FLAG_REDUCE) || is_no_unit(d->value_unit) || !family_numeric(eff.family))
        return true;
    char *text = nullptr;
    uint32_t len = 0;
    const int r = klp_w_rescale_probe(w, d, eff, &text, &len);
    if (r < 0) return false;
    // A zero result gives no rescaled text to check. A positive result hands over text that the
    // caller owns and frees below.
    if (r == 0) return true;
    const bool ok = klp_validate_number_for_writer(w, text, len, klp_w_bare_number_type(text, len));
    klpi::xfree(text);
    return ok;
}

bool check_string(klpx_writer_t *w, const klpx_data_t *d, value_type_spec_t eff) {
    if (d->length > 65535) return fail(w, KLP_ERR_STRING_TOO_LONG);
    const uint32_t fam = eff.family;
    // This test comes before the null check, so an empty string with a null pointer is valid for
    // non-numeric families and a mismatch for numeric ones.
    if (d->length == 0) return family_numeric(fam) ? fail(w, KLP_ERR_TYPE_VALUE_MISMATCH) : true;
    if (d->data == nullptr) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    const std::string_view t = text_of(d);
    unsigned high = 0;  // any byte from 0x80 up
    for (const char ch : t) {
        const auto b = static_cast<unsigned char>(ch);
        // Control bytes 0x00–0x08, 0x0E–0x1F and 0x7F are refused. Tab through carriage return
        // (0x09–0x0D) pass.
        if (b <= 0x08 || (b >= 0x0E && b <= 0x1F) || b == 0x7F) return fail(w, KLP_ERR_UNEXPECTED_INPUT_BYTE);
        high |= b & 0x80u;
    }
    // ASCII text is valid UTF-8.
    if (!(w->fast && high == 0) && !klp_validate_string(d->data, d->length))
        return fail(w, KLP_ERR_INVALID_UTF8_BYTE);
    if (!family_numeric(fam)) return true;
    uint32_t base = eff.base;
    // For fixed-point floats the base field holds the Q count, set by the Q parameter, so digits
    // are read in base 10. Decimal floats and an unset base also use 10.
    if (fam == KLP_FAMILY_FLOAT_FIX || fam == KLP_FAMILY_FLOAT_DEC || base == 0) base = 10;
    // A width of 0 is checked as 64 bits.
    const uint32_t width = eff.width == 0 ? 64 : eff.width;
    CText c(t);
    if (!c.ok()) return fail(w, KLP_ERR_STRING_TOO_LONG);
    if (fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_UINT) {
        // A leading '-' on an unsigned value is out of range, except in bases 64 and 85, where the
        // digit check decides.
        if (fam == KLP_FAMILY_UINT && t[0] == '-' && base != 64 && base != 85)
            return fail(w, KLP_ERR_VALUE_OUT_OF_RANGE);
        if (!klp_validate_digits_for_base(c.c_str(), base)) return fail(w, KLP_ERR_DIGIT_NOT_IN_BASE);
        // The fit result for the width and base goes to range_checked, which decides the outcome.
        return range_checked(w, fam == KLP_FAMILY_SINT ? klpi::sint_range_fit(c.c_str(), width, base)
                                                       : klpi::uint_range_fit(c.c_str(), width, base));
    }
    if (!klp_validate_number_in_base(c.c_str(), base)) return fail(w, KLP_ERR_DIGIT_NOT_IN_BASE);
    // Fixed-point text is range-checked in base 10 against the width and the Q count held in
    // eff.base.
    if (fam == KLP_FAMILY_FLOAT_FIX) return range_checked(w, klpi::fix_range_fit(c.c_str(), 10, width, eff.base));
    return true;
}

constexpr auto inferred_equiv = klp_w_inferred_equiv;

// Accepts an optional '-' followed by one or more ASCII digits. "-12" passes, while "", "-", "+5"
// and "1.0" fail.
bool is_integer_text(std::string_view t) {
    size_t i = 0;
    if (!t.empty() && t[0] == '-') i = 1;
    if (i >= t.size()) return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// Step 3 of the data checks: the token suits the type.
bool token_suits(const klpx_writer_t *w, const klpx_data_t *d, value_type_spec_t eff, bool governed) {
    const uint32_t tok = d->token_type;
    const bool text = tok == KLP_TOKEN_STRING || tok == KLP_TOKEN_ARR_STRING;
    const bool number = tok == KLP_TOKEN_NUMBER || tok == KLP_TOKEN_ARR_NUMBER;
    // Rules that apply under an annotation. Symbols and references never fit, null always fits,
    // and numeric families take numbers or strings, strings being where based literals go.
    auto governed_rule = [&](uint32_t fam) {
        if (tok == KLP_TOKEN_SYMBOL || tok == KLP_TOKEN_REFERENCE) return false;
        if (tok == KLP_TOKEN_NULL) return true;
        switch (fam) {
            case KLP_FAMILY_NONE: return true;
            case KLP_FAMILY_UTF8: return text;
            case KLP_FAMILY_BOOL: return tok == KLP_TOKEN_BOOL;
            case KLP_FAMILY_DATETIME: return number;
            default: return family_numeric(fam) && (number || text);
        }
    };
    if (governed) return governed_rule(eff.family);
    const uint32_t fam = d->type.family;
    if (number) {
        switch (fam) {
            case KLP_FAMILY_DATETIME: {
                // Read back as a datetime only as a plain count after one.
                const value_type_spec_t &l = w->inferred;
                // Example: after a value inferred as datetime, a number "12" declared as datetime
                // with the same width and base passes, but "12.5" fails.
                return l.family == KLP_FAMILY_DATETIME && l.width == d->type.width && l.base == d->type.base &&
                       is_integer_text(text_of(d));
            }
            case KLP_FAMILY_NONE:
            case KLP_FAMILY_FLOAT_FIX:
            case KLP_FAMILY_FLOAT_DEC: return true;
            case KLP_FAMILY_UTF8:
            case KLP_FAMILY_BOOL: return false;
            case KLP_FAMILY_SINT:
            case KLP_FAMILY_UINT:
            // An unannotated integer or float number token reads back as decimal, so only base 0
            // or 10 is accepted; other bases need an annotation or a string.
            case KLP_FAMILY_FLOAT: return d->type.base == 0 || d->type.base == 10;
            default: return false;  // no family of this system: nothing reads back as it
        }
    }
    if (fam == KLP_FAMILY_NONE) return true;
    if (fam == KLP_FAMILY_UTF8) return text || tok == KLP_TOKEN_NULL;
    // A string token with any declared family other than none or UTF-8 fails; null, bool, symbols
    // and references fall to the governed rules.
    if (text) return false;
    return governed_rule(fam);
}

bool check_data(klpx_writer_t *w, const klpx_data_t *d) {
    klpx_serializer_t &s = w->ser;
    const uint32_t tok = d->token_type;
    // The pending value slot is used up before any check, so a value that fails still consumes it;
    // inside an octet stream the flag is left alone.
    if (!s.in_octet_stream) s.w_awaiting_value = false;
    // Annotations never govern octet chunks.
    const bool governed = w->gov_typed && tok != KLP_TOKEN_OCTETS;
    const value_type_spec_t eff = klp_w_effective_type(w, d);
    if (tok == KLP_TOKEN_OCTETS) {
        // Each chunk must hold 1 to KLP_WRITER_CHUNK_MAX bytes, and no further checks apply to it.
        if (d->data == nullptr || d->length < 1 || d->length > KLP_WRITER_CHUNK_MAX)
            return fail(w, KLP_ERR_INVALID_ARGUMENT);
        return true;
    }
    if (!token_suits(w, d, eff, governed)) return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
    const bool number = tok == KLP_TOKEN_NUMBER || tok == KLP_TOKEN_ARR_NUMBER;
    // After a datetime was inferred, a plain integer without a datetime type would be read back as
    // a datetime, so it is refused.
    if (!governed && number && w->inferred.family == KLP_FAMILY_DATETIME && is_integer_text(text_of(d)) &&
        d->type.family != KLP_FAMILY_DATETIME)
        return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);  // it would read back as a datetime
    // Fraction digits are written only in the civil form of a datetime
    // number; anywhere else they would be lost.
    if (d->frac_data != nullptr && d->frac_length > 0 &&
        (eff.family != KLP_FAMILY_DATETIME || (tok != KLP_TOKEN_NUMBER && tok != KLP_TOKEN_ARR_NUMBER)))
        return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
    const bool numeric_token = tok == KLP_TOKEN_NUMBER || tok == KLP_TOKEN_ARR_NUMBER ||
                               tok == KLP_TOKEN_STRING || tok == KLP_TOKEN_ARR_STRING;
    if (numeric_token && !check_value_unit(w, d, eff)) return false;
    // The unit policy sees the value's own unit, else the governing emitted unit, else an empty
    // unit; the matched rule index is not used.
    if (numeric_token && w->val.policy.active && family_numeric(eff.family)) {
        value_unit_t u{};
        if (!is_no_unit(d->value_unit)) {
            u = d->value_unit;
        } else if (s.emitted_unit) {
            u = w->gov_unit;
        }
        int32_t rule = -1;
        if (klpi_unit_policy_check(&w->val.policy, &w->val.key_path, u, &rule) != KLP_ERR_NONE)
            return fail(w, KLP_ERR_UNIT_MISMATCH);
    }
    const std::string_view t = text_of(d);
    switch (tok) {
        case KLP_TOKEN_NUMBER:
        case KLP_TOKEN_ARR_NUMBER:
            if (!check_number(w, d, eff, governed)) return false;
            if (!governed && !check_rescaled_bare(w, d, eff)) return false;
            break;
        case KLP_TOKEN_STRING:
        case KLP_TOKEN_ARR_STRING:
            if (!check_string(w, d, eff)) return false;
            break;
        case KLP_TOKEN_SYMBOL: {
            if (d->length > 65535) return fail(w, KLP_ERR_SYMBOL_TOO_LONG);
            if (t.empty()) return fail(w, KLP_ERR_EMPTY_IDENTIFIER);
            if (t.find('\0') != std::string_view::npos) return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
            CText c(t);
            // Reserved words are refused as symbols: null, the bool words accepted below, and the
            // special numbers refused with units above.
            if (!c.ok() || !klp_validate_identifier(c.c_str()) || t == "null" || t == "true" || t == "false" ||
                t == "on" || t == "off" || t == "nan" || t == "inf" || t == "ninf")
                return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
            break;
        }
        case KLP_TOKEN_REFERENCE: {
            if (d->length > 65535) return fail(w, KLP_ERR_REFERENCE_TOO_LONG);
            if (t.empty()) return fail(w, KLP_ERR_INVALID_ARGUMENT);
            if (t.find('\0') != std::string_view::npos) return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
            CText c(t);
            if (!c.ok() || !klp_validate_reference(c.c_str())) return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
            // A reference containing '[' needs at least version 1.
            if (t.find('[') != std::string_view::npos && !klp_writer_version_at_least(w, 1))
                return fail(w, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
            break;
        }
        case KLP_TOKEN_BOOL:
            if (!(t == "true" || t == "false" || t == "on" || t == "off"))
                return fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
            break;
        default: break;
    }
    // What a reader infers for a value without annotation becomes its
    // stored type unless it is equivalent to the stored one.
    if (!governed && (tok == KLP_TOKEN_STRING || tok == KLP_TOKEN_ARR_STRING || tok == KLP_TOKEN_BOOL || number)) {
        value_type_spec_t cand{};
        if (tok == KLP_TOKEN_BOOL) {
            cand.family = KLP_FAMILY_BOOL;
        } else if (!number) {
            cand.family = KLP_FAMILY_UTF8;
        } else if (!(w->inferred.family == KLP_FAMILY_DATETIME && is_integer_text(t))) {
            cand = klp_w_bare_number_type(d->data, d->length);
        } else {
            cand = w->inferred;
        }
        if (!inferred_equiv(cand, w->inferred)) w->inferred = cand;
    }
    // Every element of a row is governed by the row's annotation; outside
    // rows an annotation governs one value.
    if (direct_in_row(w)) {
        // The row counts one more element, and its annotation is restored for the next one.
        const uint32_t i = s.array_depth - 1;
        w->arr_count[i] += 1;
        restore_from_row(w, i);
    } else {
        clear_unit(w->gov_unit);
        w->gov_typed = false;
    }
    return true;
}

bool check_type_start(klpx_writer_t *w, const klpx_data_t *d) {
    klpx_serializer_t &s = w->ser;
    // The annotation state is entered before validation, so it is set even when the type check
    // below fails.
    s.w_in_annotation = true;
    w->val.value_type = d->type;
    if (is_no_unit(d->value_unit)) {
        clear_unit(w->ann_unit);
    } else {
        klp_writer_copy_unit(w->ann_unit, d->value_unit);
    }
    w->ann_family = static_cast<value_type_family_t>(d->type.family);
    // Only the family is known at this point; width and base are filled in by the parameters.
    w->ann_type = value_type_spec_t{d->type.family, 0, 0};
    w->ann_seen = 0;
    // Clearing the governing state keeps an earlier annotation from applying to this value.
    clear_unit(w->gov_unit);
    w->gov_typed = false;
    w->gov_type = value_type_spec_t{};
    w->last_ann_type = value_type_spec_t{};
    if (klp_unit_has_opaque_profile(d->value_unit) && !klp_writer_version_at_least(w, 2))
        return fail(w, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
    return klp_validate_type_spec_for_writer(w, d->type);
}

bool check_type_param(klpx_writer_t *w, const klpx_data_t *d) {
    if (!check_param_order(w, d)) return false;
    switch (d->token_type) {
        case KLP_TOKEN_UNIT:
            if (!klp_writer_check_unit_param(w, d)) return false;
            w->ann_seen |= KLP_ANN_UNIT;
            break;
        case KLP_TOKEN_TYPE_WIDTH:
            // A width of 0 is stored as 64.
            w->ann_type.width = d->type.width == 0 ? 64 : d->type.width;
            w->ann_seen |= KLP_ANN_WIDTH;
            break;
        case KLP_TOKEN_TYPE_BASE: {
            const uint32_t f = d->type.family;
            // The stored base is normalized to 10 for fixed and decimal floats, datetimes and an
            // unset base.
            w->ann_type.base = (f == KLP_FAMILY_FLOAT_FIX || f == KLP_FAMILY_FLOAT_DEC ||
                                f == KLP_FAMILY_DATETIME || d->type.base == 0)
                                   ? 10
                                   : d->type.base;
            w->ann_seen |= KLP_ANN_BASE;
            break;
        }
        case KLP_TOKEN_TYPE_Q:
            // For fixed-point floats the Q count is stored in the base field, which check_string
            // and the type-spec table read as Q.
            w->ann_type.base = d->type.family == KLP_FAMILY_FLOAT_FIX ? d->type.base : 0;
            w->ann_seen |= KLP_ANN_Q;
            break;
        default: break;
    }
    w->val.value_type = d->type;
    return true;
}

bool check_type_end(klpx_writer_t *w) {
    w->ser.w_in_annotation = false;
    const bool numeric = family_numeric(w->ann_family);
    // The annotation's unit governs when a unit parameter was seen or the family is numeric;
    // otherwise no unit governs.
    if (!is_no_unit(w->ann_unit) && ((w->ann_seen & KLP_ANN_UNIT) || numeric)) {
        klp_writer_copy_unit(w->gov_unit, w->ann_unit);
    } else {
        clear_unit(w->gov_unit);
    }
    // The finished annotation becomes the governing, last annotated and inferred type all at once.
    w->gov_typed = true;
    w->gov_type = w->ann_type;
    w->last_ann_type = w->ann_type;
    w->inferred = w->ann_type;
    return klp_validate_type_spec_for_writer(w, w->ann_type);
}

bool check_row_start(klpx_writer_t *w) {
    klpx_serializer_t &s = w->ser;
    // A row may not open at or beyond the array nesting limit.
    if (s.array_depth >= s.max_array_nesting) return fail(w, KLP_ERR_ARRAY_NESTING_TOO_HIGH);
    klp_w_row_opens(w);
    return true;
}

bool check_row_end(klpx_writer_t *w) {
    // A row that klp_w_row_closes refuses is reported as a size mismatch.
    return klp_w_row_closes(w) || fail(w, KLP_ERR_ARRAY_ROW_SIZE_MISMATCH);
}

}  // namespace

extern "C" {

// The governing type wins, except for octet chunks. An unannotated number takes the bare type of
// its text, and anything else keeps its declared type.
value_type_spec_t klp_w_effective_type(const klpx_writer_t *w, const klpx_data_t *d) {
    if (w->gov_typed && d->token_type != KLP_TOKEN_OCTETS) return w->gov_type;
    if ((d->token_type == KLP_TOKEN_NUMBER || d->token_type == KLP_TOKEN_ARR_NUMBER) &&
        d->type.family == KLP_FAMILY_NONE)
        return klp_w_bare_number_type(d->data, d->length);
    return d->type;
}

bool klp_validate_type_spec_for_writer(klpx_writer_t *w, value_type_spec_t vt) {
    const uint32_t wd = vt.width, b = vt.base;
    bool ok = false;
    switch (vt.family) {
        case KLP_FAMILY_UTF8:
        case KLP_FAMILY_BOOL: ok = wd == 0 && b == 0; break;
        case KLP_FAMILY_SINT: ok = wd <= 32768 && (b == 0 || (b >= 2 && b <= 62)); break;
        case KLP_FAMILY_UINT: ok = wd <= 32768 && (b == 0 || (b >= 2 && b <= 62) || b == 64 || b == 85); break;
        case KLP_FAMILY_FLOAT:
            // Float widths are 0, 16 or multiples of 32 up to 32768. For example, 96 passes and 48
            // fails.
            ok = (wd == 0 || wd == 16 || (wd % 32 == 0 && wd <= 32768)) && (b == 0 || b == 10 || b == 16);
            break;
        case KLP_FAMILY_FLOAT_FIX:
            // For fixed-point floats the base is the Q count and must be below the width, with
            // width 0 taken as 64. For example, width 32 with Q 31 passes, and Q 32 fails.
            ok = ((wd == 0 || wd == 64) && b < 64) || (wd == 16 && b < 16) || (wd == 32 && b < 32) ||
                 (wd == 128 && b < 128) || (wd == 256 && b < 256);
            break;
        case KLP_FAMILY_FLOAT_DEC:
            ok = (wd == 0 || wd == 16 || wd == 32 || wd == 64 || wd == 128 || wd == 256) && b == 0;
            break;
        case KLP_FAMILY_DATETIME:
            // Datetimes need version 1 before their width and base are checked.
            if (!klp_writer_version_at_least(w, 1)) return fail(w, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
            ok = wd <= 32768 && b <= 8;
            break;
        default: ok = false; break;
    }
    return ok ? true : fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
}

bool klp_writer_validate_event(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d) {
    static const klpx_data_t kNone{};
    // A null data pointer is replaced by a zeroed record, so every check can read its fields.
    if (d == nullptr) d = &kNone;
    // Any event outside the grammar is reported as an unknown token type.
    if (!permitted(w, ev, d)) return fail(w, KLP_ERR_UNKNOWN_TOKEN_TYPE);
    klpx_serializer_t &s = w->ser;
    // The state that admits a dimension separator lasts one event.
    const bool after_row_end = s.w_after_row_end;
    // Every event other than a row end clears the flag, so a dimension separator must come right
    // after a row end.
    if (ev != KLPX_EV_ARRAY_ROW_END) s.w_after_row_end = false;
    bool ok = true;
    switch (ev) {
        case KLPX_EV_STREAM_START:
            // stream_begun is set by any successful event, so a stream start fails after any
            // earlier success.
            if (s.stream_begun) ok = fail(w, KLP_ERR_INVALID_ARGUMENT);
            break;
        case KLPX_EV_ASSIGN_START: {
            // A new statement forgets the governing annotation and the inferred type of the
            // previous value.
            clear_governing(w);
            w->inferred = value_type_spec_t{};
            if (!check_key(w, d)) {
                ok = false;
                break;
            }
            // While val.unit_src_len is nonzero, keys are counted. The second such key resets both
            // the length and the count and fails with a unit mismatch.
            if (w->val.unit_src_len > 0 && ++w->usrc_keys >= 2) {
                w->val.unit_src_len = 0;
                w->usrc_keys = 0;
                ok = fail(w, KLP_ERR_UNIT_MISMATCH);
                break;
            }
            // The key path is tracked only when the unit policy has rules.
            if (w->val.policy.num_rules != 0) klp_path_set_key(&w->val.key_path, d->data, d->length);
            s.w_awaiting_value = true;
            break;
        }
        case KLPX_EV_OCTET_START:
            // An octet stream inside a row counts as one element; its end restores the row's
            // annotation.
            if (direct_in_row(w)) w->arr_count[s.array_depth - 1] += 1;
            break;
        case KLPX_EV_OCTET_END:
            s.w_awaiting_value = false;
            if (direct_in_row(w)) {
                restore_from_row(w, s.array_depth - 1);
            } else {
                clear_governing(w);
            }
            break;
        case KLPX_EV_STRUCT_OPEN:
            if (s.struct_depth >= s.max_struct_nesting) {
                ok = fail(w, KLP_ERR_STRUCT_NESTING_TOO_HIGH);
                break;
            }
            // A struct cannot be the value of a type annotation.
            if (w->gov_typed) {
                ok = fail(w, KLP_ERR_TYPE_VALUE_MISMATCH);
                break;
            }
            if (direct_in_row(w)) w->arr_count[s.array_depth - 1] += 1;
            clear_governing(w);
            if (w->val.policy.num_rules != 0) klp_path_push(&w->val.key_path);
            s.w_awaiting_value = false;
            break;
        case KLPX_EV_STRUCT_CLOSE:
            if (s.struct_depth == 0) {
                ok = fail(w, KLP_ERR_ILLEGAL_STRUCT_CLOSE);
                break;
            }
            if (w->val.policy.num_rules != 0) klp_path_pop(&w->val.key_path);
            // The last statement inside ended a value, which forgets the
            // stored type; an empty struct changes nothing.
            if (w->last_event != KLPX_EV_STRUCT_OPEN) w->inferred = value_type_spec_t{};
            // struct_depth_at_array_start equal to the depth outside this struct means the struct
            // was a direct element of the innermost row. The depth bound keeps the index inside
            // the array.
            if (s.array_depth > 0 && s.array_depth - 1 < s.max_array_nesting &&
                s.struct_depth_at_array_start[s.array_depth - 1] == s.struct_depth - 1) {
                restore_from_row(w, s.array_depth - 1);
            } else {
                clear_governing(w);
            }
            break;
        case KLPX_EV_ARRAY_ROW_START: ok = check_row_start(w); break;
        case KLPX_EV_ARRAY_ROW_END: ok = check_row_end(w); break;
        case KLPX_EV_ARRAY_DIM_START:
            (void)after_row_end;
            s.w_after_dim = true;
            // The current depth, one past the innermost open row, is passed as the index when it
            // is below the nesting limit.
            if (s.array_depth < s.max_array_nesting) restore_from_row(w, s.array_depth);
            break;
        case KLPX_EV_DATA: ok = check_data(w, d); break;
        case KLPX_EV_TYPE_START: ok = check_type_start(w, d); break;
        case KLPX_EV_TYPE_FAMILY:
            // Families beyond datetime are recorded as none in ann_family, while ann_type keeps
            // the raw value, so the type-spec check at type end refuses them.
            w->ann_family = d->type.family <= KLP_FAMILY_DATETIME ? static_cast<value_type_family_t>(d->type.family)
                                                                  : KLP_FAMILY_NONE;
            w->ann_type.family = d->type.family;
            w->ann_seen |= KLP_ANN_FAMILY;
            w->val.value_type = d->type;
            break;
        case KLPX_EV_TYPE_PARAM: ok = check_type_param(w, d); break;
        case KLPX_EV_TYPE_END: ok = check_type_end(w); break;
        case KLPX_EV_STREAM_END: s.w_stream_ended = true; break;
        default: ok = fail(w, KLP_ERR_UNKNOWN_TOKEN_TYPE); break;
    }
    // stream_begun and last_event change only on success, so a failed event does not count as the
    // event before a struct close.
    if (ok) {
        s.stream_begun = true;
        w->last_event = ev;
    }
    return ok;
}

}

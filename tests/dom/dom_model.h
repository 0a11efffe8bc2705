// The test-side model of a document parse: a reader with the model's own
// on_verified callback turns the verified events into the plain form of
// dom_plain.h, and the plain document checks give the error. It shares no
// code with the library's tree: numbers are read with independent means
// where the notation defines the value (decimal and hexadecimal doubles by
// glibc's correctly rounded strtod, exact fractions by MPFR), and through
// the library's public text readers elsewhere (integers of up to 64 bits by
// klp_parse_int64/klp_parse_uint64, big integers by klp_int_from_str,
// doubles in other bases by klp_parse_double_in_base, unit texts by
// klp_unit_to_string).
//
// model_parse(data, len, policy) is meant to equal
// plain_from_doc(klp_dom_parse_policy(data, len, policy)).
#ifndef KLPX_TEST_DOM_MODEL_H
#define KLPX_TEST_DOM_MODEL_H

#include <gmp.h>
#include <mpfr.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dom_plain.h"
#include "kelpix.h"
#include "klp_int.h"

namespace klpx_test {

namespace model_detail {

inline bool is_dec(char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Number text: an optional sign ('-' only for decimals), digits with at
// most one '.', and an optional exponent (letter e or E for decimals, p or
// P for hexadecimals) with an optional sign and at least one decimal digit.
inline bool number_syntax(const std::string &s, bool hex) {
    size_t i = 0, digits = 0;
    bool dot = false;
    // Only decimal text may carry a '-' sign; hexadecimal text may carry '-' or '+'. So "+1" is
    // refused as a decimal number, while "+1" in hexadecimal passes.
    if (i < s.size() && (s[i] == '-' || (hex && s[i] == '+'))) ++i;
    for (; i < s.size(); ++i) {
        if (hex ? is_hex(s[i]) : is_dec(s[i])) {
            ++digits;
        } else if (s[i] == '.' && !dot) {
            dot = true;
        } else {
            break;
        }
    }
    // The count covers only digit characters, so "-", "." or "-." alone are refused even though
    // the loop consumed them.
    if (digits == 0) return false;
    const char e = hex ? 'p' : 'e';
    // In ASCII, subtracting 32 gives the upper-case letter, so 'E' and 'P' are accepted as well.
    if (i < s.size() && (s[i] == e || s[i] == e - 32)) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // The exponent needs a decimal digit after its optional sign, even in hexadecimal text:
        // "1e" and "1e+" are refused.
        if (i == s.size() || !is_dec(s[i])) return false;
        while (i < s.size() && is_dec(s[i])) ++i;
    }
    // Any character left over refuses the text. Example: "12x" stops at 'x' with i = 2, which is
    // not 3.
    return i == s.size();
}

// glibc's strtod rounds correctly (to nearest, ties to even) for decimal and
// hexadecimal texts of any length, and gives infinity and zero beyond the
// double's range.
inline bool decimal_double(const std::string &s, double *out) {
    // The syntax check comes first because strtod alone also accepts leading spaces, "infinity"
    // and a "0x" prefix, and it stops quietly at trailing junk.
    if (!number_syntax(s, false)) return false;
    *out = std::strtod(s.c_str(), nullptr);
    return true;
}

// Reads hexadecimal text with no "0x" prefix.
inline bool hex_double(const std::string &s, double *out) {
    if (!number_syntax(s, true)) return false;
    std::string t = s;
    const size_t at = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    // strtod needs the "0x" after the sign. Example: "-1.8p3" becomes "-0x1.8p3", which is -1.5 *
    // 2^3 = -12.
    t.insert(at, "0x");
    *out = std::strtod(t.c_str(), nullptr);
    return true;
}

// Members of these families are read as base-10 text whatever their type's base says: make_int
// reads big integers in base 10, and make_float tries the decimal reader first.
inline bool decimal_family(const value_type_spec_t &t) {
    return t.family == KLP_FAMILY_FLOAT_FIX || t.family == KLP_FAMILY_FLOAT_DEC || t.family == KLP_FAMILY_DATETIME;
}

inline bool float_family(uint32_t f) {
    return f == KLP_FAMILY_FLOAT || f == KLP_FAMILY_FLOAT_FIX || f == KLP_FAMILY_FLOAT_DEC;
}

// A big integer of the library as a GMP integer (through its hex text).
inline bool to_mpz(const klp_int_t *v, mpz_t out) {
    if (v == nullptr) return false;
    // The buffer is sized by the library for the value's bit length in base 16. A result of
    // 0xFFFFFFFF from the writer means failure, and it is turned into false.
    std::string buf(klp_int_str_bufsize(klp_int_bitlen(v), 16), '\0');
    const uint32_t n = klp_int_to_str(v, buf.data(), buf.size(), 16);
    if (n == 0xFFFFFFFFu) return false;
    buf.resize(n);
    // mpz_set_str returns 0 only when the whole text is a valid number in the given base.
    return mpz_set_str(out, buf.c_str(), 16) == 0;
}

// Owns one GMP integer for a scope. Copying is deleted because a copy would share the same limbs,
// and both copies would then clear them.
struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz &) = delete;
    Mpz &operator=(const Mpz &) = delete;
};

// num/den rounded once to the nearest double (ties to even), subnormals at
// their own precision: MPFR with the double's exponent range.
inline bool rational_double(const klp_int_t *num, const klp_int_t *den, double *out) {
    Mpz a, b;
    // A missing value or a zero denominator refuses the conversion. A zero numerator gives +0.0
    // without going through GMP or MPFR.
    if (!to_mpz(num, a.v) || !to_mpz(den, b.v) || mpz_sgn(b.v) == 0) return false;
    if (mpz_sgn(a.v) == 0) {
        *out = 0.0;
        return true;
    }
    mpq_t q;
    mpq_init(q);
    mpq_set_num(q, a.v);
    mpq_set_den(q, b.v);
    // GMP's rational functions expect canonical form (common factors removed, positive
    // denominator) after num and den are set one by one.
    mpq_canonicalize(q);
    const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin(-1073);
    // With 53-bit precision and mantissas in [0.5, 1), emin -1073 puts the smallest subnormal
    // 2^-1074 at the bottom. emax 1024 allows values just below 2^1024, the largest finite double.
    mpfr_set_emax(1024);
    mpfr_t f;
    mpfr_init2(f, 53);
    const int t = mpfr_set_q(f, q, MPFR_RNDN);
    // The ternary value t from the first rounding lets mpfr_subnormalize round again to the fewer
    // bits of a subnormal without a double-rounding error. Example: 1/3 ends as the bits
    // 3fd5555555555555.
    mpfr_subnormalize(f, t, MPFR_RNDN);
    *out = mpfr_get_d(f, MPFR_RNDN);
    mpfr_clear(f);
    // The exponent range is MPFR's global state, so it is put back for other MPFR users.
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    mpq_clear(q);
    return true;
}

// refused makes DomModel::refused end the read with an error.
enum class Made { ok, refused };

// An integer value of the given type from its text.
inline Made make_int(const std::string &s, value_type_spec_t type, PlainNode &n) {
    n.kind = KLP_DOM_INTEGER;
    n.type = type;
    // Widths above 64 go through the big-integer reader. The value is kept as decimal text, the
    // same form plain_from_node writes for such integers.
    if (type.width > 64) {
        const uint32_t base = decimal_family(type) || type.base == 0 ? 10 : type.base;
        klp_int_t *v = klp_int_alloc();
        const bool ok = v != nullptr && klp_int_from_str(v, s.c_str(), base);
        if (ok) n.value = plain_bigint_text(v);
        klp_int_free(v);
        return ok ? Made::ok : Made::refused;
    }
    const uint32_t f = type.family;
    // An untyped value (family 0) counts as signed only when its text starts with '-'.
    const bool is_signed = plain_signed_family(f) || (f == 0 && !s.empty() && s[0] == '-');
    const uint32_t w = type.width;
    if (is_signed) {
        int64_t v = 0;
        // The library's reader comes first. When it fails, the whole text must be a base-10
        // integer for strtoll, with no overflow.
        if (!klp_parse_int64(s.c_str(), type, &v)) {
            // The C library's decimal reader, the whole text consumed.
            char *end = nullptr;
            errno = 0;
            const long long c = std::strtoll(s.c_str(), &end, 10);
            if (s.empty() || *end != '\0' || errno != 0) return Made::refused;
            // Widths 1 to 63 also bound the value. Width 8 takes -128 to 127, so "200" is refused.
            // Widths 0 and 64 are bounded only by strtoll's range.
            if (w >= 1 && w <= 63 && (c < -(1LL << (w - 1)) || c > (1LL << (w - 1)) - 1)) return Made::refused;
            v = c;
        }
        // The value is stored as its 64 bits and printed signed or unsigned by family, as
        // plain_from_node prints n->val.int_val.
        n.value = plain_int_text(static_cast<uint64_t>(v), f);
        return Made::ok;
    }
    uint64_t v = 0;
    if (!klp_parse_uint64(s.c_str(), type, &v)) {
        char *end = nullptr;
        errno = 0;
        const unsigned long long c = std::strtoull(s.c_str(), &end, 10);
        // '-' is refused explicitly because strtoull accepts a minus sign and negates the result
        // instead of failing.
        if (s.empty() || s[0] == '-' || *end != '\0' || errno != 0) return Made::refused;
        // For unsigned widths 1 to 63 the value must be below 2^w. Width 8 takes up to 255.
        if (w >= 1 && w <= 63 && c >= (1ULL << w)) return Made::refused;
        v = c;
    }
    // An untyped value of 2^63 or more takes the type uint:64. Example: "18446744073709551615"
    // becomes {UINT, 64, 0} and is printed unsigned on the next line.
    if (f == 0 && v >= (uint64_t{1} << 63)) n.type = {KLP_FAMILY_UINT, 64, 0};
    n.value = plain_int_text(v, n.type.family);
    return Made::ok;
}

inline Made make_float(const std::string &s, value_type_spec_t type, PlainNode &n) {
    double v = 0;
    if (s == "nan") {
        // "nan" gets this one bit pattern, a positive quiet NaN, because the dump compares doubles
        // by their bits.
        const uint64_t bits = 0x7FF8000000000000ull;
        std::memcpy(&v, &bits, sizeof v);
    } else if (s == "inf") {
        v = HUGE_VAL;
    } else if (s == "ninf") {
        v = -HUGE_VAL;
    } else {
        const uint32_t base = type.base == 0 ? 10 : type.base;
        // Decimal families and base 10 try the decimal reader first. Base 16 falls back to
        // hex_double, so "1.8" gives 1.5. Every other base, and base-10 text the decimal syntax
        // rejects, goes to the library's reader in that base.
        bool ok = (decimal_family(type) || base == 10) && decimal_double(s, &v);
        if (!ok) ok = base == 16 ? hex_double(s, &v) : klp_parse_double_in_base(s.c_str(), base, &v);
        if (!ok) return Made::refused;
    }
    n.kind = KLP_DOM_FLOAT;
    n.type = type;
    n.value = plain_double_text(v);
    return Made::ok;
}

// The exact quotient num/den, rounded once, as a float of the given type.
inline Made make_rational(const klp_int_t *num, const klp_int_t *den, value_type_spec_t type, PlainNode &n) {
    double v = 0;
    if (!rational_double(num, den, &v)) return Made::refused;
    n.kind = KLP_DOM_FLOAT;
    n.type = type;
    n.value = plain_double_text(v);
    return Made::ok;
}

inline bool is_float_text(const std::string &s, uint32_t family) {
    // Float families always take the float reader, and so do the texts nan, inf and ninf. For
    // families other than sint and uint, a '.', 'e' or 'E' anywhere also selects it, so an untyped
    // "1e3" is a float. sint and uint text stays integer.
    if (float_family(family)) return true;
    if (s == "nan" || s == "inf" || s == "ninf") return true;
    if (family != KLP_FAMILY_SINT && family != KLP_FAMILY_UINT) return s.find_first_of(".eE") != std::string::npos;
    return false;
}

inline Made number_value(const std::string &s, value_type_spec_t type, PlainNode &n) {
    return is_float_text(s, type.family) ? make_float(s, type, n) : make_int(s, type, n);
}

// The width a converted integer needs: a negative value makes the family
// sint; widths grow to 8, 16, 32, ... 32768 bits as needed.
inline bool widen(value_type_spec_t &type, const klp_int_t *num) {
    // Widens the type to fit the value. Example: 200 as sint has 8 bits and needs 9, so it gets
    // width 16. 200 as uint needs 8 and gets width 8. A negative value turns even a uint type into
    // sint.
    Mpz v;
    if (!to_mpz(num, v.v)) return false;
    const int sign = mpz_sgn(v.v);
    const uint32_t bits = sign == 0 ? 0 : static_cast<uint32_t>(mpz_sizeinbase(v.v, 2));
    if (sign < 0) type.family = KLP_FAMILY_SINT;
    uint32_t need;
    if (type.family == KLP_FAMILY_UINT) {
        need = bits;
    } else if (sign < 0 && bits == 1) {
        // -1 fits every signed width, so the type is left as it is.
        return true;  // -1
    } else if (sign < 0) {
        // A negative value needs one bit more than its magnitude unless it is -2^k. Example: -128
        // has 8 bits and its lowest set bit is 7, so it needs 8. -129 needs 9.
        need = mpz_scan1(v.v, 0) == bits - 1 ? bits : bits + 1;  // -2^k needs k + 1 bits
    } else {
        need = bits + 1;
    }
    // Width 0 stays 0 while the value fits in 64 bits. A declared width stays when it is already
    // wide enough.
    if (type.width == 0 ? need <= 64 : type.width >= need) return true;
    if (need <= 8) {
        type.width = 8;
        return true;
    }
    for (uint32_t w = 16; w <= 32768; w *= 2) {
        if (w >= need) {
            type.width = w;
            return true;
        }
    }
    // Past 32768 bits the value does not fit, and make_int is never reached.
    return false;
}

// A converted value; ignored (false with made ok) for families that take
// no conversion.
inline bool converted_value(const klpx_data_t *d, PlainNode &n, Made &made) {
    const klpx_converted_t &c = d->conv;
    value_type_spec_t type = d->type;
    // The type's effective base, where base 0 means 10.
    const uint32_t eff = type.base != 0 ? type.base : 10;
    const uint32_t cb = c.base;
    const std::string text(c.text, c.length);
    switch (type.family) {
        case KLP_FAMILY_SINT:
        case KLP_FAMILY_UINT: {
            // The base the converted text is read in: the conversion's own base when it differs
            // from the type's, else the type's base.
            const uint32_t tb = (cb == 0 || cb == eff) ? type.base : cb;
            bool integer;
            if (c.den != nullptr) {
                uint64_t one = 0;
                // With a fraction, the value is an integer only when its denominator is exactly 1.
                // Without one, the text decides: no '.', and no e or p exponent letter.
                integer = klp_int_to_uint64(c.den, &one) && one == 1;
            } else {
                integer = text.find_first_of(".eEpP") == std::string::npos;
            }
            if (integer) {
                type.base = tb;
                // An integer is read with the widened type. A missing numerator, or a value too
                // wide, is refused.
                made = c.num != nullptr && widen(type, c.num) ? make_int(text, type, n) : Made::refused;
            } else if (tb == 0 || tb == 10 || tb == 16) {
                // A non-integer result in bases 0, 10 or 16 is reread as float:64 text. Other
                // bases use the exact num/den below.
                made = make_float(text, {KLP_FAMILY_FLOAT, 64, tb}, n);
            } else {
                made = make_rational(c.num, c.den, {KLP_FAMILY_FLOAT, 64, 0}, n);
            }
            return true;
        }
        case KLP_FAMILY_FLOAT:
            if (cb == eff) {
                made = number_value(text, type, n);
            } else if (cb == 10 || cb == 16) {
                made = make_float(text, {type.family, type.width, cb}, n);
            } else {
                made = make_rational(c.num, c.den, type, n);
            }
            return true;
        case KLP_FAMILY_FLOAT_FIX:
        case KLP_FAMILY_FLOAT_DEC:
        case KLP_FAMILY_DATETIME:
            // These families reread only base-10 text. Any other base takes the exact fraction.
            made = cb == 10 ? number_value(text, type, n) : make_rational(c.num, c.den, type, n);
            return true;
        // Families without conversion return false, and data() then falls back to the value as
        // written.
        default: return false;
    }
}

}  // namespace model_detail

// Builds the plain document from the reader's verified events. scopes_ is a stack of open nodes,
// and each value is attached to the node on top. A callback that returns false stops the read.
class DomModel {
public:
    // The parse as klp_dom_parse_policy makes it.
    PlainDoc parse(const void *data, uint32_t len, const klpx_unit_policy_t *policy) {
        // Each parse starts from an empty document. model_parse uses a new model on each call.
        doc_ = PlainDoc{};
        doc_.exists = true;
        klpx_read_flags_t flags{};
        flags.userdata = this;
        flags.on_verified = &DomModel::on_verified;
        flags.max_file_size = 0xFFFFFFFFu;
        flags.max_struct_nesting = 255;
        flags.max_array_nesting = 255;
        std::unique_ptr<klpx_reader_t, void (*)(klpx_reader_t *)> r(klpx_reader_create(), klpx_reader_destroy);
        // A reader that cannot be created gives "no document", as the library gives no tree.
        if (!r) return PlainDoc{};
        if (policy != nullptr && !klpx_reader_set_unit_policy(r.get(), policy)) {
            // The reader rejected the policy: a document with this error and no entries.
            doc_.error = KLP_ERR_INVALID_ARGUMENT;
            return doc_;
        }
        if (!klpx_open_read_mem(r.get(), data, len, nullptr, 0, &flags)) return PlainDoc{};
        if (!klpx_read(r.get())) {
            uint32_t e = klpx_reader_get_error(r.get());
            // Apart from this case, a failed read keeps the document with its error.
            if (e == KLP_ERR_INVALID_ARGUMENT) return PlainDoc{};  // the reader's memory shortage
            // A callback returning false makes the reader report KLP_ERR_SCANNER_CALLBACK_FAILED.
            // The model reports its own recorded error in its place when there is one.
            if (e == KLP_ERR_SCANNER_CALLBACK_FAILED && last_error_ != 0) e = last_error_;
            doc_.error = e;
            // The entries collected before the error are kept, with their row tables trimmed.
            trim_rows();
            return doc_;
        }
        trim_rows();
        // A read the reader accepts gets its error from the plain document checks. The entries are
        // kept even when that error is non-zero.
        doc_.error = plain_check_doc(doc_);
        return doc_;
    }

private:
    enum class Scope { document, structure, array };
    struct Open {
        Scope kind;
        PlainNode *node;
        // Index in node->kids where the current row began. The row's length is counted from it.
        uint32_t row_start = 0;
    };

    PlainDoc doc_;
    // The document scope is the bottom of the stack, and pop() never removes it. Pointers held
    // here stay valid because only the top node's child list grows.
    std::vector<Open> scopes_{{Scope::document, nullptr, 0}};
    std::string key_;
    // Set by a row end: the array is popped later, at the next event that needs the scope below
    // it. A following dimension start clears the flag, so the same array goes on with a new row.
    bool pending_pop_ = false;
    // Set by a dimension start: the next row start opens a row in the current array, not a new
    // array.
    bool dim_continue_ = false;
    bool in_octets_ = false;
    std::string octets_;
    // The first refusal's error. refused() never overwrites it.
    uint32_t last_error_ = 0;

    // A row table records the lengths of its first min(num_dims, 8) rows;
    // all eight slots are kept while building.
    static void trim_rows(PlainNode &n) {
        // Example: 3 rows keep 3 of the 8 slots, as plain_from_node reads min(num_dims, 8)
        // lengths.
        if (n.rows == PlainRows::table && n.lengths.size() > n.num_dims) n.lengths.resize(n.num_dims);
        for (PlainNode &k : n.kids) trim_rows(k);
    }
    void trim_rows() {
        for (PlainNode &k : doc_.kids) trim_rows(k);
    }

    bool top_is_array() const { return scopes_.back().kind == Scope::array; }
    void pop() {
        if (scopes_.size() > 1) scopes_.pop_back();
    }
    void deferred_pop() {
        if (!pending_pop_) return;
        pending_pop_ = false;
        if (top_is_array()) pop();
    }

    // The node's unit: the unit in force, and the text as written when it
    // differs from the unit's canonical rendering.
    static void set_unit(PlainNode &n, const value_unit_t &unit, const klpx_data_t *d) {
        n.unit = unit;
        // Source text is kept only when it is 1 to 255 bytes long and differs from the canonical
        // rendering of the unit.
        if (d == nullptr || d->unit_source == nullptr || d->unit_source_length < 1 || d->unit_source_length > 255) return;
        char buf[1088];
        const uint32_t r = klp_unit_to_string(unit, buf, sizeof buf);
        const std::string written(d->unit_source, d->unit_source_length);
        if (r != written.size() || std::memcmp(buf, written.data(), written.size()) != 0) {
            n.has_src = true;
            n.src = written;
        }
    }

    PlainNode *attach(PlainNode &&n) {
        Open &t = scopes_.back();
        switch (t.kind) {
            case Scope::document:
                // At document level key_ is not cleared, and the next assignment start replaces
                // it. Inside a struct it is cleared once used. Array items take no key.
                doc_.keys.push_back(key_);
                doc_.kids.push_back(std::move(n));
                return &doc_.kids.back();
            case Scope::structure:
                t.node->keys.push_back(key_);
                key_.clear();
                t.node->kids.push_back(std::move(n));
                return &t.node->kids.back();
            default: t.node->kids.push_back(std::move(n)); return &t.node->kids.back();
        }
    }

    PlainNode *container(klp_dom_type_t kind, const klpx_data_t *d) {
        PlainNode n;
        n.kind = kind;
        n.type = d->type;
        // An array starts as a single row. A dimension start later makes it a table.
        if (kind == KLP_DOM_ARRAY) n.rows = PlainRows::single;
        // Octets take the bytes collected since the octet start.
        if (kind == KLP_DOM_OCTETS) n.text = octets_;
        set_unit(n, d->value_unit, nullptr);
        return attach(std::move(n));
    }

    // Returning false stops the reader. The error recorded here is the one parse() reports.
    bool refused() {
        if (last_error_ == 0) last_error_ = KLP_ERR_VALUE_OUT_OF_RANGE;
        return false;
    }

    bool data(const klpx_data_t *d) {
        using namespace model_detail;
        deferred_pop();
        PlainNode n;
        // A converted value is used in place of the written one, unless its family takes no
        // conversion.
        if (d->converted && d->conv.text != nullptr) {
            Made made = Made::ok;
            if (converted_value(d, n, made)) {
                if (made != Made::ok) return refused();
                set_unit(n, d->conv.unit, nullptr);
                attach(std::move(n));
                return true;
            }
        }
        const value_type_spec_t type = d->type;
        const std::string text = d->data != nullptr ? std::string(d->data, d->length) : std::string();
        switch (d->token_type) {
            case KLP_TOKEN_STRING:
            case KLP_TOKEN_ARR_STRING:
                // String tokens of the numeric families, numbered from sint to decimal float, are
                // read as numbers. Integer families take make_int and the rest take make_float.
                if (type.family >= KLP_FAMILY_SINT && type.family <= KLP_FAMILY_FLOAT_DEC) {
                    const Made m = (type.family == KLP_FAMILY_SINT || type.family == KLP_FAMILY_UINT)
                                       ? make_int(text, type, n)
                                       : make_float(text, type, n);
                    if (m != Made::ok) return refused();
                } else {
                    n.kind = KLP_DOM_STRING;
                    n.type = type;
                    n.text = text;
                }
                break;
            case KLP_TOKEN_NUMBER:
            case KLP_TOKEN_ARR_NUMBER:
                if (number_value(text, type, n) != Made::ok) return refused();
                // A datetime that reads as an integer keeps its fraction digits.
                if (type.family == KLP_FAMILY_DATETIME && n.kind == KLP_DOM_INTEGER && d->frac_data != nullptr)
                    n.frac.assign(d->frac_data, d->frac_length);
                break;
            case KLP_TOKEN_SYMBOL:
            case KLP_TOKEN_REFERENCE:
                n.kind = d->token_type == KLP_TOKEN_SYMBOL ? KLP_DOM_SYMBOL : KLP_DOM_REFERENCE;
                n.type = type;
                n.text = text;
                break;
            case KLP_TOKEN_BOOL:
                n.kind = KLP_DOM_BOOL;
                n.type = type;
                // Any text other than "true" gives 0.
                n.value = text == "true" ? "1" : "0";
                break;
            // An octets token outside an octet block stops the read. last_error_ is not set, so
            // the read reports callback failure.
            case KLP_TOKEN_OCTETS: return false;
            default:
                n.kind = KLP_DOM_NULL;
                n.type = type;
                break;
        }
        set_unit(n, d->value_unit, d);
        attach(std::move(n));
        return true;
    }

    bool event(klpx_event_t ev, const klpx_data_t *d) {
        switch (ev) {
            case KLPX_EV_ASSIGN_START:
                deferred_pop();
                if (d->data != nullptr && d->length != 0) key_.assign(d->data, d->length);
                return true;
            case KLPX_EV_OCTET_START:
                deferred_pop();
                in_octets_ = true;
                octets_.clear();
                return true;
            case KLPX_EV_OCTET_END:
                container(KLP_DOM_OCTETS, d);
                in_octets_ = false;
                octets_.clear();
                return true;
            case KLPX_EV_STRUCT_OPEN:
                deferred_pop();
                scopes_.push_back({Scope::structure, container(KLP_DOM_STRUCT, d), 0});
                key_.clear();
                return true;
            case KLPX_EV_STRUCT_CLOSE:
                // A pending array pop happens first, so that the struct itself is what the next
                // pop removes.
                if (pending_pop_) {
                    pending_pop_ = false;
                    if (top_is_array()) pop();
                }
                pop();
                return true;
            case KLPX_EV_ARRAY_ROW_START:
                if (dim_continue_) {
                    dim_continue_ = false;
                    // A continued array records where the new row starts.
                    if (top_is_array()) scopes_.back().row_start = static_cast<uint32_t>(scopes_.back().node->kids.size());
                    return true;
                }
                deferred_pop();
                scopes_.push_back({Scope::array, container(KLP_DOM_ARRAY, d), 0});
                key_.clear();
                return true;
            case KLPX_EV_ARRAY_ROW_END:
                if (pending_pop_) {
                    pending_pop_ = false;
                    // With a pop pending and no array on top, this row end records nothing and
                    // leaves the pop pending.
                    if (!top_is_array()) {
                        pending_pop_ = true;
                        return true;
                    }
                    pop();
                }
                if (top_is_array()) {
                    PlainNode *a = scopes_.back().node;
                    // The row just ended is stored at slot num_dims - 1 while that is among the
                    // first 8. Example: rows 1,2 then 3 give a table with lengths[0] = 2 and
                    // num_dims 2, then lengths[1] = 3 - 2 = 1, dumped as r=2:2,1.
                    if (a->rows == PlainRows::table && a->num_dims >= 1 && a->num_dims <= KLP_DOM_MAX_ROW_LENGTHS)
                        a->lengths[a->num_dims - 1] = static_cast<uint32_t>(a->kids.size()) - scopes_.back().row_start;
                }
                pending_pop_ = true;
                return true;
            case KLPX_EV_ARRAY_DIM_START:
                pending_pop_ = false;
                dim_continue_ = true;
                if (top_is_array()) {
                    PlainNode *a = scopes_.back().node;
                    if (a->rows != PlainRows::table) {
                        a->rows = PlainRows::table;
                        a->num_dims = 1;
                        a->lengths.assign(KLP_DOM_MAX_ROW_LENGTHS, 0);
                        // The first dimension start turns the single row into a table. The row
                        // already read becomes its first length.
                        a->lengths[0] = static_cast<uint32_t>(a->kids.size());
                    }
                    // num_dims stops at 0xFFFFFFFF instead of wrapping to 0.
                    if (a->num_dims != 0xFFFFFFFFu) ++a->num_dims;
                }
                return true;
            case KLPX_EV_DATA:
                if (in_octets_) {
                    // Inside an octet block only octets tokens with bytes are appended. Other data
                    // there is ignored.
                    if (d->token_type == KLP_TOKEN_OCTETS && d->length > 0) octets_.append(d->data, d->length);
                    return true;
                }
                return data(d);
            // All other events are accepted and change nothing.
            default: return true;
        }
    }

    static bool on_verified(void *self, klpx_event_t ev, const klpx_data_t *d) {
        // A missing data record stops the read with callback failure.
        return d != nullptr && static_cast<DomModel *>(self)->event(ev, d);
    }
};

inline PlainDoc model_parse(const void *data, uint32_t len, const klpx_unit_policy_t *policy = nullptr) {
    DomModel m;
    return m.parse(data, len, policy);
}

// The unit settings the comparisons parse under: none, and SI
// normalisation (inexact values left as written) with converted values in
// the bases 0, 10, 16 and 2.
inline const klpx_unit_policy_t *model_policy(unsigned i) {
    static const klpx_unit_policy_t policies[4] = {
        {nullptr, 0, nullptr, 0, 0, KLPX_UNIT_NORMALISE_SI, KLPX_UNIT_INEXACT_LEAVE, false, nullptr, 0},
        {nullptr, 0, nullptr, 0, 10, KLPX_UNIT_NORMALISE_SI, KLPX_UNIT_INEXACT_LEAVE, false, nullptr, 0},
        {nullptr, 0, nullptr, 0, 16, KLPX_UNIT_NORMALISE_SI, KLPX_UNIT_INEXACT_LEAVE, false, nullptr, 0},
        {nullptr, 0, nullptr, 0, 2, KLPX_UNIT_NORMALISE_SI, KLPX_UNIT_INEXACT_LEAVE, false, nullptr, 0}};
    // 0 means no policy. From 1 on, the index cycles through the four policies, so 5 selects the
    // same policy as 1.
    return i == 0 ? nullptr : &policies[(i - 1) % 4];
}

// Empty when the tree the library parses and the model's agree; else both
// dumps.
inline std::string model_compare(const void *data, uint32_t len, const klpx_unit_policy_t *policy) {
    // A null tree becomes "no document" through plain_from_doc.
    klp_dom_doc_t *d = klp_dom_parse_policy(data, len, policy);
    const std::string tree = plain_dump(plain_from_doc(d));
    klp_dom_doc_destroy(d);
    const std::string model = plain_dump(model_parse(data, len, policy));
    // Equal dumps give the empty text. Otherwise both dumps are returned for the failure message.
    if (tree == model) return std::string();
    return "tree:\n" + tree + "model:\n" + model;
}

}  // namespace klpx_test

#endif

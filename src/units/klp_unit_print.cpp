// Unit printing: components, exponents and whole units in the canonical
// form ('k~g·m/s²'), the plain-ASCII form ('k~g*m/s^2') and the reduced form
// that names a derived SI unit ('k~J').
#include "klp_profile_impl.h"
#include "klp_si_units_impl.h"
#include "klp_unit_text_out.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kFailed = KLP_UNIT_TEXT_FAILED;

// A byte sequence with its length, so multi-byte glyphs and the one-byte ASCII separator pass to
// text_out::put the same way.
struct sup_digit {
    const char *bytes;
    uint32_t len;
};

// Superscript digits 0-9 and the superscript minus.
constexpr sup_digit klpi_sup_digit[10] = {
    {"\xE2\x81\xB0", 3}, {"\xC2\xB9", 2},     {"\xC2\xB2", 2},     {"\xC2\xB3", 2},     {"\xE2\x81\xB4", 3},
    {"\xE2\x81\xB5", 3}, {"\xE2\x81\xB6", 3}, {"\xE2\x81\xB7", 3}, {"\xE2\x81\xB8", 3}, {"\xE2\x81\xB9", 3},
};
constexpr sup_digit kSupMinus = {"\xE2\x81\xBB", 3};
constexpr sup_digit kMiddleDot = {"\xC2\xB7", 2};

// The named SI units the reduced form tries, in order.
constexpr value_base_unit_t klpi_si_named_derived[19] = {
    100010, 100011, 100012, 100013, 100014, 100015, 100016, 100017, 100018, 100019,
    100020, 100021, 100023, 100022, 100009, 100024, 100025, 100026, 100027,
};

using text_out = klpi::unit_text_out;

// Writes nothing for exponent 1, and an out-of-range exponent fails the whole text. Otherwise the
// magnitude is split into up to three decimal digits, most significant first. For example, e = -12
// gives mag 12 and digits "12", written as "^-12" in ASCII or as the superscript minus followed by
// superscript one and two. The three-slot digit buffer relies on klpi_exponent_in_range keeping
// the magnitude below 1000.
void put_exponent(text_out &out, int32_t e, bool ascii) {
    if (!klpi_exponent_in_range(e)) {
        out.failed = true;
        return;
    }
    if (e == 1) return;
    const uint32_t mag = static_cast<uint32_t>(e < 0 ? -e : e);
    char digits[3];
    uint32_t nd = 0;
    if (mag >= 100) digits[nd++] = static_cast<char>('0' + mag / 100);
    if (mag >= 10) digits[nd++] = static_cast<char>('0' + mag / 10 % 10);
    digits[nd++] = static_cast<char>('0' + mag % 10);
    if (ascii) {
        out.put("^", 1);
        if (e < 0) out.put("-", 1);
        out.put(digits, nd);
        return;
    }
    if (e < 0) out.put(kSupMinus.bytes, kSupMinus.len);
    for (uint32_t i = 0; i < nd; ++i) {
        const sup_digit &d = klpi_sup_digit[digits[i] - '0'];
        out.put(d.bytes, d.len);
    }
}

// Writes prefix symbol, '~', optional '$', base symbol and exponent suffix. For example, an SI
// kilo prefix on gram gives "k~g". Any refusal sets out.failed, so the caller's finish() reports
// the failure.
void put_component(text_out &out, const value_unit_component_t &c, klp_unit_flags_t flags) {
    const uint32_t id = c.prefix.id.si;
    if (id != 0) {
        // A prefix the tables do not know would be written as nothing, or as
        // a bare '~': refuse it rather than write a different unit.
        if (c.prefix.system == KLP_PREFIX_IEC && id <= klpi_iec_prefix_max) {
            out.put(iec_prefix_str(id));
        } else if (c.prefix.system == KLP_PREFIX_SI && id <= klpi_si_prefix_max) {
            out.put(si_prefix_str(id));
        } else {
            out.failed = true;
            return;
        }
        out.put("~", 1);
    }
    if (klpi_is_currency(c.base)) out.put("$", 1);
    const char *symbol = base_unit_str(c.base);
    // The dimensionless base and unknown ids have no symbol; a text without
    // one would not read back as this component.
    if (symbol[0] == '\0') {
        out.failed = true;
        return;
    }
    out.put(symbol);
    put_exponent(out, c.exponent, (flags & KLP_UNIT_FLAG_ASCII) != 0);
}

// The single unprefixed dimensionless component, which write_unit prints as "no_unit" like the
// empty unit.
bool is_no_unit_constant(const value_unit_t &u) {
    return u.num_components == 1 && u.components[0].base == 0 && u.components[0].exponent == 1 &&
           u.components[0].prefix.id.si == 0;
}

// Any opaque base sends the whole unit to the profile spelling rather than to write_unit.
bool has_profile_only_base(const value_unit_t &u) {
    for (uint32_t i = 0; i < u.num_components; ++i) {
        if (klpi_is_opaque(u.components[i].base)) return true;
    }
    return false;
}

// Compares a's dimension vector and kind exponents with precomputed arrays of r. If either vector
// cannot be computed, the result is false, so that candidate is skipped.
bool dims_and_kinds_equal(const value_unit_t &a, const int32_t *dims, const int32_t *kinds) {
    int32_t da[KLP_SI_DIM_COUNT];
    int32_t ka[klpi_kind_slots];
    if (!klp_unit_dimension_vector(a, da) || !klpi_kind_exponents(a, ka)) return false;
    return std::memcmp(da, dims, sizeof da) == 0 && std::memcmp(ka, kinds, sizeof ka) == 0;
}

// The prefix id for an exactly known power of ten, or -1.
int32_t exact_prefix(const klpi_exact_factor_t &f) {
    // A factor that is not an exact power of ten, or a decade with no prefix in the table, gives
    // -1. A factor of exactly 1 gives prefix id 0.
    int32_t n = 0;
    if (!klpi_exact_factor_is_pow10(f, &n)) return -1;
    return klpi_si_prefix_for_decade(n);
}

// The unit to print under the reduce flag. False when reduction loses a base.
bool reduced_form(const value_unit_t &u, value_unit_t *out) {
    // Reduction fails only when it loses a dimension. Every other early return keeps the reduced
    // unit r as the unit to print.
    double scale = 1.0;
    bool dim_lost = false;
    bool scale_lost = false;
    value_unit_t r = klpi_unit_reduce_ex(u, &scale, &dim_lost, &scale_lost);
    if (dim_lost) return false;
    *out = r;

    bool affine = false;
    bool ok = false;
    const double f = klp_unit_to_si_factor(r, &affine, nullptr, &ok);
    // An unknown or affine SI factor leaves r unnamed.
    if (!ok || affine) return true;
    if (!scale_lost) {
        const double g = f * scale;
        // The combined factor must be positive and finite. The negated comparison also rejects
        // NaN.
        if (!(g > 0.0) || !std::isfinite(g)) return true;
    }
    int32_t dims[KLP_SI_DIM_COUNT];
    int32_t kinds[klpi_kind_slots];
    if (!klp_unit_dimension_vector(r, dims) || !klpi_kind_exponents(r, kinds)) return true;

    // Whether a prefix reproduces the factor is decided on the exact
    // factors: a product that is only close to a power of ten (N·mmHg/Torr)
    // keeps its own spelling.
    klpi_exact_factor_t fg{};
    klpi_exact_factor_t ff{};
    // The exact factor of the original unit is only usable when reduction kept its scale. Its
    // prefix is preferred, and the prefix from r's own factor is the fallback.
    const bool have_g = !scale_lost && klpi_unit_exact_factor(u, &fg);
    const bool have_f = klpi_unit_exact_factor(r, &ff);
    const int32_t pg = have_g ? exact_prefix(fg) : -1;
    const int32_t pf = have_f ? exact_prefix(ff) : -1;
    if (pg < 0 && pf < 0) return true;

    // A lone component with exponent 1 may only be re-spelled as its own base. Then only the
    // prefix changes, never the unit name.
    const bool lone = r.num_components == 1 && r.components[0].exponent == 1;
    // The first named unit whose dimensions and kinds match wins, so the table's order decides
    // between matches. If none matches, out stays r.
    for (value_base_unit_t id : klpi_si_named_derived) {
        value_unit_t candidate{};
        candidate.num_components = 1;
        candidate.components[0].base = id;
        candidate.components[0].exponent = 1;
        if (!dims_and_kinds_equal(candidate, dims, kinds)) continue;
        if (lone && r.components[0].base != id) continue;
        const int32_t p = pg >= 0 ? pg : pf;
        candidate.components[0].prefix.system = KLP_PREFIX_SI;
        // When p is 0, the candidate has system SI with id 0, which put_component prints as the
        // bare named unit.
        candidate.components[0].prefix.id.si = static_cast<uint32_t>(p);
        *out = candidate;
        return true;
    }
    return true;
}

// Layout rules: a single component is written alone. If every exponent has the same sign,
// components are joined by the separator with their exponents as they are. A mix is written as the
// non-negative components, one '/', then the negative ones with their exponents flipped. For
// example, kg·m·s⁻² becomes "k~g·m/s²", or "k~g*m/s^2" with the ASCII flag. The denominator gets
// no parentheses.
uint32_t write_unit(const value_unit_t &u, char *buf, uint32_t bufsize, klp_unit_flags_t flags) {
    text_out out{buf, bufsize};
    if (u.num_components == 0 || is_no_unit_constant(u)) {
        out.put("no_unit", 7);
        return out.finish();
    }
    for (uint32_t i = 0; i < u.num_components; ++i) {
        // Only the no_unit constant may contain the dimensionless base; anywhere else it has no
        // spelling.
        if (u.components[i].base == 0) return kFailed;
    }
    const bool ascii = (flags & KLP_UNIT_FLAG_ASCII) != 0;
    const sup_digit sep = ascii ? sup_digit{"*", 1} : kMiddleDot;
    if (u.num_components == 1) {
        put_component(out, u.components[0], flags);
        return out.finish();
    }
    uint32_t negatives = 0;
    for (uint32_t i = 0; i < u.num_components; ++i) negatives += u.components[i].exponent < 0;
    if (negatives == 0 || negatives == u.num_components) {
        for (uint32_t i = 0; i < u.num_components; ++i) {
            if (i != 0) out.put(sep.bytes, sep.len);
            put_component(out, u.components[i], flags);
        }
        return out.finish();
    }
    bool first = true;
    for (uint32_t i = 0; i < u.num_components; ++i) {
        if (u.components[i].exponent < 0) continue;
        if (!first) out.put(sep.bytes, sep.len);
        put_component(out, u.components[i], flags);
        first = false;
    }
    out.put("/", 1);
    first = true;
    for (uint32_t i = 0; i < u.num_components; ++i) {
        value_unit_component_t c = u.components[i];
        if (c.exponent >= 0) continue;
        c.exponent = -c.exponent;
        if (!first) out.put(sep.bytes, sep.len);
        put_component(out, c, flags);
        first = false;
    }
    return out.finish();
}

}  // namespace

// Decade 0 means no prefix. Otherwise a linear search returns the first id whose table exponent
// equals n, or -1.
int32_t klpi_si_prefix_for_decade(int32_t n) {
    if (n == 0) return 0;
    for (uint32_t id = 1; id <= klpi_si_prefix_max; ++id) {
        if (klpi_si_pfx_table[id].exp == n) return static_cast<int32_t>(id);
    }
    return -1;
}

// Unlike exact_prefix, this matches v against each decade from -30 to 30 within a relative
// tolerance of 1e-6. For example, 0.0010000005 matches decade -3. Zero, negative and NaN values
// match nothing and give -1.
int32_t klpi_p10_si_prefix_id(double v) {
    for (int32_t n = -30; n <= 30; ++n) {
        double p = 1.0;
        if (!klpi_scaled_to_double(klpi_scaled_pow10(n), &p)) continue;
        if (std::fabs(v - p) <= p * 1e-6) return klpi_si_prefix_for_decade(n);
    }
    return -1;
}

// Exponent 1 writes an empty string and returns length 0.
extern "C" uint32_t klp_write_exponent_suffix(char *buf, uint32_t bufsize, int32_t e) {
    if (buf == nullptr || bufsize == 0) return kFailed;
    text_out out{buf, bufsize};
    put_exponent(out, e, false);
    return out.finish();
}

extern "C" uint32_t klp_write_exponent_suffix_ascii(char *buf, uint32_t bufsize, int32_t e) {
    if (buf == nullptr || bufsize == 0) return kFailed;
    text_out out{buf, bufsize};
    put_exponent(out, e, true);
    return out.finish();
}

// The component is written without a validity check; only put_component's own refusals apply.
extern "C" uint32_t klp_write_unit_component_ex(char *buf, uint32_t bufsize, value_unit_component_t c,
                                                klp_unit_flags_t flags) {
    if (buf == nullptr || bufsize == 0) return kFailed;
    text_out out{buf, bufsize};
    put_component(out, c, flags);
    return out.finish();
}

extern "C" uint32_t klp_write_unit_component(char *buf, uint32_t bufsize, value_unit_component_t c) {
    return klp_write_unit_component_ex(buf, bufsize, c, 0);
}

extern "C" uint32_t klp_unit_to_string_ex(value_unit_t u, char *buf, uint32_t bufsize, klp_unit_flags_t flags) {
    if (buf == nullptr || bufsize == 0) return kFailed;
    if (!klp_unit_valid(u)) return kFailed;
    // Units with profile-only ids have no spelling of their own: the whole
    // unit is written as a code of the vocabulary those ids come from.
    if (has_profile_only_base(u)) return klpi_unit_profile_spelling(u, buf, bufsize);
    value_unit_t shown = u;
    // The reduce flag can turn a printable unit into a failure when reduction would drop a
    // dimension.
    if ((flags & KLP_UNIT_FLAG_REDUCE) != 0 && !reduced_form(u, &shown)) return kFailed;
    return write_unit(shown, buf, bufsize, flags);
}

extern "C" uint32_t klp_unit_to_string(value_unit_t u, char *buf, uint32_t bufsize) {
    return klp_unit_to_string_ex(u, buf, bufsize, 0);
}

// SI dimensions and unit compatibility, SI factors, the SI normal form and
// unit reduction, over the generated conversion table.
#include "klp_si_units_impl.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t component_count(const value_unit_t &u) {
    return u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
}

bool base_known(value_base_unit_t b) { return klpi_unit_index(b) >= 0 || klpi_is_currency(b); }

int32_t clamp_e2(int64_t e) {
    // Saturates a 64-bit exponent to the int32 range, so adding or subtracting two int32 exponents
    // in `normalise` and the scaled helpers can never wrap around.
    if (e > INT32_MAX) return INT32_MAX;
    if (e < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(e);
}

// Uses frexp to bring the mantissa's magnitude into [0.5, 1) and folds its exponent into e2. Zero,
// infinity and NaN come back unchanged with e2 0. Example: m=6, e2=3 gives frexp 0.75 and e=3, so
// the result is {0.75, 6}, which is 48, the same as 6·2^3.
klpi_scaled_t normalise(double m, int64_t e2) {
    if (m == 0.0 || !std::isfinite(m)) return {m, 0};
    int e = 0;
    const double f = std::frexp(m, &e);
    return {f, clamp_e2(e2 + e)};
}

// The double nearest mant * 2^exp with `sticky` standing for nonzero bits
// below mant. mant must have its top bit set.
bool round_to_double(uint64_t mant, bool sticky, int64_t exp, double *out) {
    // Because mant's top bit is set, mant lies in [2^63, 2^64).
    const int64_t top = exp + 63;  // mant * 2^exp lies in [2^top, 2^(top+1))
    // A value of at least 2^1024 cannot be held in a double.
    if (top > 1023) return false;
    int64_t precision = 53;
    // Below the normal range, one bit of precision is lost for each binade under 2^-1022. Example:
    // top=-1030 leaves 45 bits.
    if (top < -1022) precision = 53 - (-1022 - top);
    if (precision < 0) return false;  // below half the smallest subnormal
    // drop runs from 11 to 64, so `half` below is always a valid shift.
    const int64_t drop = 64 - precision;
    // When drop is 64, nothing is kept and the whole mantissa is the remainder that gets compared
    // with half.
    uint64_t kept = drop >= 64 ? 0 : mant >> drop;
    const uint64_t half = uint64_t{1} << (drop - 1);
    const uint64_t rest = drop >= 64 ? mant : mant & ((half << 1) - 1);
    // Rounds to nearest, ties to even. A set sticky bit turns an exact tie into "above half".
    if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) ++kept;
    if (kept == 0) return false;
    // If rounding carries kept up to 2^precision, the scaling stays exact because kept is a small
    // integer.
    const double r = std::ldexp(static_cast<double>(kept), static_cast<int>(exp + drop));
    if (!std::isfinite(r) || r == 0.0) return false;
    *out = r;
    return true;
}

// Rows are indexed from klpi_pow10_min. An n outside the table gives nullptr, and callers then
// take a slower path.
const klpi_pow10_t *pow10_row(int64_t n) {
    if (n < klpi_pow10_min || n > klpi_pow10_max) return nullptr;
    return &klpi_pow10_table[n - klpi_pow10_min];
}

// Scaled value of an exact power of two.
klpi_scaled_t scaled_pow2(int64_t n) { return {0.5, clamp_e2(n + 1)}; }

}  // namespace

// ---------------------------------------------------------------------------
// Extended-range scale

klpi_scaled_t klpi_scaled_from_double(double v) { return normalise(v, 0); }

// The product of two normalised mantissas lies in [0.25, 1). The exponents are added in 64 bits
// before normalising, so the range is limited only by the int32 clamp.
klpi_scaled_t klpi_scaled_mul(klpi_scaled_t a, klpi_scaled_t b) {
    return normalise(a.m * b.m, static_cast<int64_t>(a.e2) + b.e2);
}

// A zero divisor mantissa yields inf or NaN, which `normalise` passes through and
// klpi_scaled_to_double later rejects.
klpi_scaled_t klpi_scaled_div(klpi_scaled_t a, klpi_scaled_t b) {
    return normalise(a.m / b.m, static_cast<int64_t>(a.e2) - b.e2);
}

// Square-and-multiply, starting from {0.5, 1}, which is 1. Example: n=5 (binary 101) multiplies in
// a, squares twice to a^4, then multiplies that in. Each step rounds the mantissa once.
klpi_scaled_t klpi_scaled_pow(klpi_scaled_t a, uint32_t n) {
    klpi_scaled_t result{0.5, 1};
    klpi_scaled_t base = a;
    while (n != 0) {
        if (n & 1u) result = klpi_scaled_mul(result, base);
        n >>= 1;
        if (n != 0) base = klpi_scaled_mul(base, base);
    }
    return result;
}

klpi_scaled_t klpi_scaled_pow10(int64_t n) {
    const klpi_pow10_t *row = pow10_row(n);
    if (row != nullptr) {
        // Round the 64-bit mantissa to 53 bits, ties to even.
        uint64_t kept = row->mant >> 11;
        const uint64_t rest = row->mant & 0x7FF;
        if (rest > 0x400 || (rest == 0x400 && (row->inexact || (kept & 1) != 0))) ++kept;
        // kept lies in [2^52, 2^53], so kept·2^-53 is in [0.5, 1]. `normalise` absorbs the case
        // where the carry makes it exactly 1.
        return normalise(std::ldexp(static_cast<double>(kept), -53), row->e2);
    }
    // Beyond the table: whole table steps times the remainder.
    const int64_t step = klpi_pow10_max;
    const int64_t q = n / step;
    const int64_t r = n % step;
    klpi_scaled_t big = klpi_scaled_pow10(q < 0 ? -step : step);
    const uint64_t count = static_cast<uint64_t>(q < 0 ? -q : q);
    // Too many steps yields an infinite mantissa, which klpi_scaled_to_double rejects.
    if (count > UINT32_MAX) return {std::numeric_limits<double>::infinity(), 0};
    return klpi_scaled_mul(klpi_scaled_pow(big, static_cast<uint32_t>(count)), klpi_scaled_pow10(r));
}

bool klpi_scaled_to_double(klpi_scaled_t s, double *out) {
    if (s.m == 0.0 || !std::isfinite(s.m)) return false;
    // |m| < 1, so anything from 2^1025 up overflows and anything below 2^-1076
    // rounds to zero; clamping keeps ldexp's int argument in range.
    if (s.e2 > 1025) return false;
    // Besides the rounding reason, this bound keeps e2 safely inside ldexp's int parameter.
    if (s.e2 < -1080) return false;
    const double r = std::ldexp(s.m, s.e2);
    if (!std::isfinite(r) || r == 0.0) return false;
    *out = r;
    return true;
}

// The product equal to 1: unit rows, rows_one set, and no powers of ten or two.
klpi_si_product_t klpi_si_product_one() { return {{0.5, 1}, true, 0, 0}; }

// Combines rows · 10^dec · 2^bin in extended range. Each multiply rounds, so this path can be off
// by a few ulps.
klpi_scaled_t klpi_si_product_scaled(const klpi_si_product_t &p) {
    klpi_scaled_t s = klpi_scaled_mul(p.rows, klpi_scaled_pow10(p.dec));
    return klpi_scaled_mul(s, scaled_pow2(p.bin));
}

// When rows is exactly 1, the value is 10^dec · 2^bin and can be rounded just once from the table
// mantissa. Otherwise it goes through the scaled product.
bool klpi_si_product_to_double(const klpi_si_product_t &p, double *out) {
    if (p.rows_one) {
        const klpi_pow10_t *row = pow10_row(p.dec);
        if (row != nullptr) {
            // 10^dec * 2^bin rounded once, straight from the truncated
            // mantissa, so that even a subnormal result is correct.
            const int64_t exp = static_cast<int64_t>(row->e2) - 64 + p.bin;
            return round_to_double(row->mant, row->inexact, exp, out);
        }
    }
    return klpi_scaled_to_double(klpi_si_product_scaled(p), out);
}

// ---------------------------------------------------------------------------
// Table lookups

const klp_si_conv_entry_t *klp_find_si_conv(value_base_unit_t b) {
    // Bases without a conversion row, such as currencies, give nullptr.
    const int32_t index = klpi_unit_index(b);
    return index >= 0 ? &si_conv_table[index] : nullptr;
}

// Returns the prefix exponent times the unit exponent. Example: a prefix whose table exponent is
// 3, on exponent 2, gives 6. An out-of-range exponent, prefix id 0, or an id past the table gives
// 0.
int32_t klpi_prefix_exp_int(value_unit_component_t c) {
    if (!klpi_exponent_in_range(c.exponent)) return 0;
    const uint32_t id = c.prefix.id.si;
    if (id == 0) return 0;
    if (c.prefix.system == KLP_PREFIX_IEC) {
        if (id > klpi_iec_prefix_max) return 0;
        return klpi_iec_pfx_table[id].exp * c.exponent;
    }
    if (id > klpi_si_prefix_max) return 0;
    return klpi_si_pfx_table[id].exp * c.exponent;
}

// ---------------------------------------------------------------------------
// Validity, dimensions and kinds

bool klp_unit_structurally_valid(value_unit_t u) {
    // The count is checked before the loop indexes components. The exponent range is not checked
    // here.
    if (u.num_components > KLP_UNIT_MAX_COMPONENTS) return false;
    for (uint32_t i = 0; i < u.num_components; ++i) {
        const value_unit_component_t &c = u.components[i];
        if (c.exponent == 0) return false;
        if (!base_known(c.base)) return false;
        if (!klp_prefix_unit_valid(c.prefix, c.base)) return false;
    }
    return true;
}

// With a null dims, a local scratch array is used, so a caller can test validity alone. On
// failure, dims may be partly filled. Base 0 carries only a prefix and adds no dimension.
extern "C" bool klp_unit_dimension_vector(value_unit_t u, int32_t *dims) {
    int32_t local[KLP_SI_DIM_COUNT];
    int32_t *d = dims != nullptr ? dims : local;
    for (uint32_t k = 0; k < KLP_SI_DIM_COUNT; ++k) d[k] = 0;
    const uint32_t n = component_count(u);
    for (uint32_t i = 0; i < n; ++i) {
        const value_unit_component_t &c = u.components[i];
        if (c.exponent == 0) return false;
        if (klpi_is_opaque(c.base)) return false;
        if (!base_known(c.base)) return false;
        if (!klp_prefix_unit_valid(c.prefix, c.base)) return false;
        // An exponent beyond -100..100 cannot be represented: refusing it
        // keeps a unit like m^150 from passing as dimensionless.
        if (!klpi_exponent_in_range(c.exponent)) return false;
        if (c.base == 0) continue;
        const klp_si_conv_entry_t *row = klp_find_si_conv(c.base);
        if (row == nullptr) return false;  // currencies
        for (uint32_t k = 0; k < KLP_SI_DIM_COUNT; ++k) d[k] += row->dims[k] * c.exponent;
    }
    return true;
}

namespace {

// One base with its exponents summed across every component that names it.
struct merged_base {
    value_base_unit_t base;
    int32_t exp;
};

// Components merged by base in order of first appearance. False when a
// component's exponent is 0 or outside -100..100.
bool merge_bases(const value_unit_t &u, std::array<merged_base, KLP_UNIT_MAX_COMPONENTS> &out, uint32_t &count) {
    // Searching linearly keeps the order of first appearance. Exponents that cancel, as in m·m^-1,
    // leave an entry with exp 0 rather than removing it.
    count = 0;
    const uint32_t n = component_count(u);
    for (uint32_t i = 0; i < n; ++i) {
        const value_unit_component_t &c = u.components[i];
        if (!klpi_exponent_in_range(c.exponent)) return false;
        uint32_t j = 0;
        while (j < count && out[j].base != c.base) ++j;
        if (j == count) out[count++] = {c.base, 0};
        out[j].exp += c.exponent;
    }
    return true;
}

// Linear scan. A base with no kind gives nullptr and contributes nothing.
const klpi_kind_entry_t *kind_row(value_base_unit_t b) {
    for (const klpi_kind_entry_t &row : klpi_kind_table) {
        if (row.base == b) return &row;
    }
    return nullptr;
}

}  // namespace

// out is zeroed before anything can fail, so a failed call still leaves zeros.
bool klpi_kind_exponents(value_unit_t u, int32_t *out) {
    for (uint32_t k = 0; k < klpi_kind_slots; ++k) out[k] = 0;
    std::array<merged_base, KLP_UNIT_MAX_COMPONENTS> merged;
    uint32_t count = 0;
    if (!merge_bases(u, merged, count)) return false;
    // live counts the bases whose exponents do not cancel. It is what tells a temperature interval
    // standing alone apart from one inside a compound.
    uint32_t live = 0;
    for (uint32_t j = 0; j < count; ++j) live += merged[j].exp != 0;
    for (uint32_t j = 0; j < count; ++j) {
        const int32_t e = merged[j].exp;
        if (e == 0) continue;
        const klpi_kind_entry_t *row = kind_row(merged[j].base);
        if (row == nullptr) continue;
        // A temperature interval keeps its kind only standing alone: inside
        // a larger unit it behaves like the kelvin.
        if (row->kind == KLPI_KIND_TEMP_INTERVAL && !(e == 1 && live == 1)) continue;
        out[row->kind] += e * row->weight;
    }
    return true;
}

// Both vectors must be computed successfully. Every slot is then compared, including slots that
// are zero on both sides.
bool klpi_kinds_match(value_unit_t a, value_unit_t b) {
    int32_t ka[klpi_kind_slots];
    int32_t kb[klpi_kind_slots];
    if (!klpi_kind_exponents(a, ka) || !klpi_kind_exponents(b, kb)) return false;
    return std::memcmp(ka, kb, sizeof ka) == 0;
}

// Kinds are compared before dimensions. Units with equal dimensions but different kind vectors are
// therefore incompatible.
extern "C" bool klp_units_compatible(value_unit_t a, value_unit_t b) {
    if (!klpi_kinds_match(a, b)) return false;
    int32_t da[KLP_SI_DIM_COUNT];
    int32_t db[KLP_SI_DIM_COUNT];
    if (!klp_unit_dimension_vector(a, da) || !klp_unit_dimension_vector(b, db)) return false;
    return std::memcmp(da, db, sizeof da) == 0;
}

// Pairs each component of a with an unused component of b that has the same base and exponent, so
// component order does not matter. Each delta is a's prefix exponents minus b's, per system.
// Example: a base with an SI prefix of exponent 3 against the same base bare gives si_delta 3.
bool klp_unit_prefix_only_delta(value_unit_t a, value_unit_t b, int32_t *si_delta, int32_t *iec_delta) {
    if (a.num_components != b.num_components) return false;
    if (!klp_unit_structurally_valid(a) || !klp_unit_structurally_valid(b)) return false;
    bool used[KLP_UNIT_MAX_COMPONENTS] = {};
    int64_t si = 0;
    int64_t iec = 0;
    for (uint32_t i = 0; i < a.num_components; ++i) {
        const value_unit_component_t &ca = a.components[i];
        uint32_t j = 0;
        while (j < b.num_components &&
               (used[j] || b.components[j].base != ca.base || b.components[j].exponent != ca.exponent))
            ++j;
        // No unused partner means the units differ in more than their prefixes.
        if (j == b.num_components) return false;
        used[j] = true;
        const value_unit_component_t &cb = b.components[j];
        (ca.prefix.system == KLP_PREFIX_IEC ? iec : si) += klpi_prefix_exp_int(ca);
        (cb.prefix.system == KLP_PREFIX_IEC ? iec : si) -= klpi_prefix_exp_int(cb);
    }
    *si_delta = static_cast<int32_t>(si);
    *iec_delta = static_cast<int32_t>(iec);
    return true;
}

// The deltas are computed only to decide the answer and are then discarded.
extern "C" bool klp_units_convertible(value_unit_t a, value_unit_t b) {
    if (klp_units_compatible(a, b)) return true;
    int32_t si = 0;
    int32_t iec = 0;
    return klp_unit_prefix_only_delta(a, b, &si, &iec);
}

// ---------------------------------------------------------------------------
// SI factors

namespace {

// The SI factor of a unit as rows times powers of ten and two. Fails like
// the scaled factor: on an invalid component, a base without a row, and a
// temperature scale anywhere but alone with exponent 1.
bool si_product(const value_unit_t &u, klpi_si_product_t *out, bool *is_affine, double *affine_offset) {
    *is_affine = false;
    *affine_offset = 0.0;
    klpi_si_product_t p = klpi_si_product_one();
    const uint32_t n = component_count(u);
    for (uint32_t i = 0; i < n; ++i) {
        const value_unit_component_t &c = u.components[i];
        if (c.exponent == 0) return false;
        if (klpi_is_opaque(c.base)) return false;
        if (!klp_prefix_unit_valid(c.prefix, c.base)) return false;
        if (!klpi_exponent_in_range(c.exponent)) return false;
        const klp_si_conv_entry_t *row = klp_find_si_conv(c.base);
        if (row == nullptr) return false;
        (c.prefix.system == KLP_PREFIX_IEC ? p.bin : p.dec) += klpi_prefix_exp_int(c);
        // Skipping unit factors keeps rows_one true, which allows the single-rounding path in
        // klpi_si_product_to_double.
        if (row->to_si_factor != 1.0) {
            const uint32_t mag = static_cast<uint32_t>(c.exponent < 0 ? -c.exponent : c.exponent);
            // Raises the row factor to |exponent|, then multiplies or divides. Example: a factor
            // of 60 with exponent -2 divides rows by 3600.
            const klpi_scaled_t f = klpi_scaled_pow(klpi_scaled_from_double(row->to_si_factor), mag);
            p.rows = c.exponent > 0 ? klpi_scaled_mul(p.rows, f) : klpi_scaled_div(p.rows, f);
            p.rows_one = false;
        }
        if (row->is_affine) {
            // The raw component count is used, so an affine base is accepted only as the sole
            // component with exponent 1. The break then ends the loop.
            if (c.exponent != 1 || u.num_components != 1) return false;
            *is_affine = true;
            *affine_offset = row->affine_offset;
            break;
        }
    }
    *out = p;
    return true;
}

}  // namespace

bool klpi_unit_si_scaled(value_unit_t u, klpi_scaled_t *out, bool *is_affine, double *affine_offset) {
    klpi_si_product_t p;
    if (!si_product(u, &p, is_affine, affine_offset)) return false;
    *out = klpi_si_product_scaled(p);
    return true;
}

// Every output pointer is optional. On any failure, it returns 1.0 with ok false, and the affine
// outputs are reset to false and 0.
extern "C" double klp_unit_to_si_factor(value_unit_t u, bool *is_affine, double *affine_offset, bool *ok) {
    bool aff = false;
    double off = 0.0;
    klpi_si_product_t p;
    double result = 1.0;
    bool good = si_product(u, &p, &aff, &off);
    if (!good) {
        aff = false;
        off = 0.0;
    } else if (!klpi_si_product_to_double(p, &result)) {
        good = false;
        result = 1.0;
    }
    if (is_affine != nullptr) *is_affine = aff;
    if (affine_offset != nullptr) *affine_offset = off;
    if (ok != nullptr) *ok = good;
    return good ? result : 1.0;
}

extern "C" bool klp_unit_si_normal_form(value_unit_t u, value_unit_t *out) {
    bool ok = false;
    // The factor must be computable first, which rejects affine bases used inside compounds or
    // with other exponents.
    klp_unit_to_si_factor(u, nullptr, nullptr, &ok);
    if (!ok) return false;
    int32_t dims[KLP_SI_DIM_COUNT];
    if (!klp_unit_dimension_vector(u, dims)) return false;
    int32_t kinds[klpi_kind_slots];
    // A failure to compute kinds is treated as "no temperature interval".
    const bool interval = klpi_kind_exponents(u, kinds) && kinds[KLPI_KIND_TEMP_INTERVAL] != 0;
    static constexpr value_base_unit_t si_base[KLP_SI_DIM_COUNT] = {100003, 100004, 100002, 100005,
                                                                    klpi_unit_kelvin, 100007, 100008};
    value_unit_t result{};
    for (uint32_t k = 0; k < KLP_SI_DIM_COUNT; ++k) {
        if (dims[k] == 0) continue;
        if (!klpi_exponent_in_range(dims[k])) return false;
        // One component per nonzero dimension, in dimension-table order. The mass slot gets SI
        // prefix id 15, and all others get no prefix.
        value_unit_component_t &c = result.components[result.num_components++];
        c.base = si_base[k];
        if (k == KLP_SI_DIM_K && interval) c.base = klpi_unit_delta_kelvin;
        c.exponent = dims[k];
        c.prefix.system = KLP_PREFIX_SI;
        c.prefix.id.si = k == KLP_SI_DIM_KG ? 15 : 0;
    }
    // A dimensionless unit has no normal form.
    if (result.num_components == 0) return false;
    // The final convertibility check also rejects units whose kind vector differs from that of the
    // built form.
    if (!klp_units_convertible(u, result)) return false;
    if (out != nullptr) *out = result;
    return true;
}

// ---------------------------------------------------------------------------
// Reduction

namespace {

// Running totals per base: the net exponent and the prefix exponents of each system, kept apart
// because they scale by different radices.
struct accum_t {
    value_base_unit_t base;
    int32_t exp_sum;
    int32_t si_pexp_sum;
    int32_t iec_pexp_sum;
};

// A base without a conversion row counts as not affine.
bool base_is_affine(value_base_unit_t b) {
    const klp_si_conv_entry_t *row = klp_find_si_conv(b);
    return row != nullptr && row->is_affine;
}

// Positive exponents first; then larger magnitude first; then by base id.
bool sorts_before(const value_unit_component_t &a, const value_unit_component_t &b) {
    // Example: m^2, s^-1 and kg^1 sort to m^2, kg^1, s^-1.
    const bool pa = a.exponent > 0;
    const bool pb = b.exponent > 0;
    if (pa != pb) return pa;
    const int32_t ma = a.exponent < 0 ? -a.exponent : a.exponent;
    const int32_t mb = b.exponent < 0 ? -b.exponent : b.exponent;
    if (ma != mb) return ma > mb;
    return a.base < b.base;
}

}  // namespace

// Bases are merged, their prefixes are folded into the scale, and cancelled bases vanish. Example:
// a base with an SI prefix of exponent 3, times the same base bare to the power -1, cancels to a
// dimensionless unit with scale 1000.
value_unit_t klpi_unit_reduce_core(value_unit_t u, double *scale, bool *dim_lost, bool *scale_lost) {
    *dim_lost = false;
    *scale_lost = false;
    klpi_si_product_t s = klpi_si_product_one();
    std::array<accum_t, KLP_UNIT_MAX_COMPONENTS> acc{};
    uint32_t nacc = 0;

    const uint32_t n = component_count(u);
    for (uint32_t i = 0; i < n; ++i) {
        const value_unit_component_t &c = u.components[i];
        // A component that cannot take part (its exponent, base or prefix is
        // invalid) is skipped, and the loss is reported.
        if (!klpi_exponent_in_range(c.exponent) || !klp_prefix_unit_valid(c.prefix, c.base)) {
            *dim_lost = true;
            continue;
        }
        const int32_t p = klpi_prefix_exp_int(c);
        const bool iec = c.prefix.system == KLP_PREFIX_IEC;
        // Base 0 carries only a prefix, which goes straight into the scale.
        if (c.base == 0) {
            (iec ? s.bin : s.dec) += p;
            continue;
        }
        uint32_t j = 0;
        while (j < nacc && acc[j].base != c.base) ++j;
        if (j == nacc) acc[nacc++] = {c.base, 0, 0, 0};
        acc[j].exp_sum += c.exponent;
        (iec ? acc[j].iec_pexp_sum : acc[j].si_pexp_sum) += p;
    }

    value_unit_t result{};
    for (uint32_t j = 0; j < nacc; ++j) {
        const accum_t &a = acc[j];
        // Prefix sums are added before the cancellation test, so a base that cancels still
        // contributes its prefixes.
        s.dec += a.si_pexp_sum;
        s.bin += a.iec_pexp_sum;
        if (a.exp_sum == 0) continue;
        if (result.num_components == KLP_UNIT_MAX_COMPONENTS) {
            *dim_lost = true;
        } else if (klpi_exponent_in_range(a.exp_sum)) {
            value_unit_component_t &c = result.components[result.num_components++];
            c.base = a.base;
            c.exponent = a.exp_sum;
        } else {
            // The base cannot be kept; carry its SI value in the scale.
            *dim_lost = true;
            const klp_si_conv_entry_t *row = klp_find_si_conv(a.base);
            // A base with factor 1 or no row leaves the scale unchanged, but the dimension is
            // still reported lost.
            if (row != nullptr && row->to_si_factor != 1.0) {
                const uint32_t mag = static_cast<uint32_t>(a.exp_sum < 0 ? -a.exp_sum : a.exp_sum);
                const klpi_scaled_t f = klpi_scaled_pow(klpi_scaled_from_double(row->to_si_factor), mag);
                s.rows = a.exp_sum > 0 ? klpi_scaled_mul(s.rows, f) : klpi_scaled_div(s.rows, f);
                s.rows_one = false;
            }
        }
    }

    // Stable insertion sort.
    for (uint32_t i = 1; i < result.num_components; ++i) {
        // Since sorts_before is strict, equal elements stay in their existing order.
        const value_unit_component_t c = result.components[i];
        uint32_t j = i;
        while (j > 0 && sorts_before(c, result.components[j - 1])) {
            result.components[j] = result.components[j - 1];
            --j;
        }
        result.components[j] = c;
    }

    double value = 1.0;
    // The scale falls back to 1.0, with scale_lost set, when it is not a finite nonzero double.
    if (!klpi_si_product_to_double(s, &value)) {
        value = 1.0;
        *scale_lost = true;
    }
    if (scale != nullptr) *scale = value;
    return result;
}

// True for an affine base that is either alone with an exponent other than 1 or anywhere in a unit
// with more components.
bool klpi_unit_affine_misplaced(value_unit_t u) {
    if (u.num_components == 0) return false;
    if (u.num_components == 1) {
        const value_unit_component_t &c = u.components[0];
        return base_is_affine(c.base) && c.exponent != 1;
    }
    const uint32_t n = component_count(u);
    for (uint32_t i = 0; i < n; ++i) {
        if (base_is_affine(u.components[i].base)) return true;
    }
    return false;
}

value_unit_t klpi_unit_reduce_ex(value_unit_t u, double *scale, bool *dim_lost, bool *scale_lost) {
    const value_unit_t result = klpi_unit_reduce_core(u, scale, dim_lost, scale_lost);
    // Merging can turn a malformed affine unit into a valid one. Example: an affine base with
    // exponents 2 and -1 merges to exponent 1 alone. In that case the input is returned unchanged
    // with scale 1 and no loss flags.
    if (klpi_unit_affine_misplaced(u) && !klpi_unit_affine_misplaced(result)) {
        if (scale != nullptr) *scale = 1.0;
        *dim_lost = false;
        *scale_lost = false;
        return u;
    }
    return result;
}

extern "C" value_unit_t klp_unit_reduce(value_unit_t u, double *scale, bool *overflow) {
    bool dim_lost = false;
    bool scale_lost = false;
    const value_unit_t result = klpi_unit_reduce_ex(u, scale, &dim_lost, &scale_lost);
    // Either kind of loss is reported as overflow.
    if (overflow != nullptr) *overflow = dim_lost || scale_lost;
    return result;
}

// ---------------------------------------------------------------------------
// Exact factors

bool klpi_unit_exact_factor(value_unit_t u, klpi_exact_factor_t *out) {
    klpi_exact_factor_t f{};
    f.sign = 1;
    f.known = true;
    // The count is checked before components are indexed.
    if (u.num_components > KLP_UNIT_MAX_COMPONENTS) return false;
    for (uint32_t i = 0; i < u.num_components; ++i) {
        const value_unit_component_t &c = u.components[i];
        if (!klpi_exponent_in_range(c.exponent)) return false;
        if (!klp_prefix_unit_valid(c.prefix, c.base)) return false;
        const int32_t index = klpi_unit_index(c.base);
        if (index < 0) return false;
        const int32_t p = klpi_prefix_exp_int(c);
        // IEC prefix exponents feed only slot 0, which therefore counts powers of two. An SI
        // prefix adds equally to slots 0 and 1, which is how a power of ten is represented.
        if (c.prefix.system == KLP_PREFIX_IEC) {
            f.exps[0] += p;
        } else {
            f.exps[0] += p;
            f.exps[1] += p;
        }
        const klpi_exact_row_t &row = klpi_si_exact_rows[index];
        // An unknown row makes the whole factor unknown, but the exponents are still accumulated.
        if (!row.known) f.known = false;
        // A negative row flips the sign only on odd exponents. Testing the low bit also works for
        // negative exponents.
        if (row.sign < 0 && (c.exponent & 1) != 0) f.sign = -f.sign;
        for (uint32_t t = 0; t < row.count; ++t) {
            const klpi_prime_term_t &term = klpi_si_prime_terms[row.first + t];
            f.exps[term.prime] += term.exp * c.exponent;
        }
        f.pi_pow += si_conv_table[index].pi_pow * c.exponent;
    }
    *out = f;
    return true;
}

bool klpi_exact_factor_is_pow10(const klpi_exact_factor_t &f, int32_t *n) {
    // Example: known, positive, no pi, exps[0]=exps[1]=3 and all other slots 0 gives n=3.
    if (!f.known || f.sign < 0 || f.pi_pow != 0) return false;
    if (f.exps[0] != f.exps[1]) return false;
    for (uint32_t i = 2; i < klpi_si_prime_slots; ++i) {
        if (f.exps[i] != 0) return false;
    }
    *n = f.exps[0];
    return true;
}

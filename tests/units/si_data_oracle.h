// The committed SI conversion data read with exact arithmetic, for tests
// that check the generated table and the conversions built on it.
#ifndef KLPX_TESTS_SI_DATA_ORACLE_H
#define KLPX_TESTS_SI_DATA_ORACLE_H

#include "test_support.h"

#include <gmp.h>
#include <gmpxx.h>
#include <gtest/gtest.h>
#ifdef KLPX_HAVE_MPFR
#include <mpfr.h>
#endif

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace si_oracle {

// One row of the TSV: an id, the factor, a '~' flag for approximate factors, pi's exponent, the
// exponents of the seven base units in dims, a kind, and an offset for affine units.
struct DataRow {
    uint32_t id;
    mpq_class factor;
    bool approx;
    int pi;
    std::vector<int32_t> dims;
    std::string kind;
    bool affine;
    mpq_class offset;
};

inline mpq_class exact_from_text(const std::string &t) {
    // Fractions "a/b" and decimals "-1.25e-3".
    const size_t slash = t.find('/');
    if (slash != std::string::npos) {
        // "a/b" becomes an exact rational, reduced by canonicalize.
        mpq_class q(mpz_class(t.substr(0, slash), 10), mpz_class(t.substr(slash + 1), 10));
        q.canonicalize();
        return q;
    }
    std::string mant = t;
    long exp10 = 0;
    const size_t e = t.find_first_of("eE");
    if (e != std::string::npos) {
        mant = t.substr(0, e);
        exp10 = std::stol(t.substr(e + 1));
    }
    const size_t dot = mant.find('.');
    if (dot != std::string::npos) {
        // Each digit after the dot lowers the exponent by one: "-1.25e-3" gives mantissa "-125"
        // and exponent -3 - 2 = -5, so -125/100000 = -1/800.
        exp10 -= static_cast<long>(mant.size() - dot - 1);
        mant.erase(dot, 1);
    }
    mpz_class num(mant, 10);
    mpz_class ten_pow;
    // Only the exponent's size is raised here; its sign picks multiplying or dividing below.
    mpz_ui_pow_ui(ten_pow.get_mpz_t(), 10, static_cast<unsigned long>(exp10 < 0 ? -exp10 : exp10));
    mpq_class q = exp10 >= 0 ? mpq_class(num * ten_pow) : mpq_class(num, ten_pow);
    q.canonicalize();
    return q;
}

inline std::map<uint32_t, DataRow> load_data() {
    std::map<uint32_t, DataRow> rows;
    std::istringstream in(klpx_test::read_file(klpx_test::source_path("data/units/si_conversion.tsv")));
    std::string line;
    const char *dim_names[] = {"m", "kg", "s", "A", "K", "mol", "cd"};
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        std::istringstream ls(line);
        std::string col;
        while (std::getline(ls, col, '\t')) cols.push_back(col);
        // EXPECT because gtest's ASSERT cannot return from a non-void function; a bad row is
        // reported and still parsed.
        EXPECT_EQ(cols.size(), 7u) << line;
        DataRow r;
        r.id = static_cast<uint32_t>(std::stoul(cols[0]));
        r.approx = cols[2][0] == '~';
        r.factor = exact_from_text(r.approx ? cols[2].substr(1) : cols[2]);
        r.pi = std::stoi(cols[3]);
        r.dims.assign(7, 0);
        // "1" marks a dimensionless row; otherwise a token such as "s^-2" adds its exponent to
        // that unit, a bare name adds 1, repeats add up, and an unlisted name changes nothing.
        if (cols[4] != "1") {
            std::istringstream ds(cols[4]);
            std::string tok;
            while (ds >> tok) {
                const size_t caret = tok.find('^');
                const std::string name = tok.substr(0, caret);
                const int exp = caret == std::string::npos ? 1 : std::stoi(tok.substr(caret + 1));
                for (int k = 0; k < 7; ++k)
                    if (name == dim_names[k]) r.dims[k] += exp;
            }
        }
        r.kind = cols[5];
        // "-" in the last column means no offset; any other text is read as the exact offset.
        r.affine = cols[6] != "-";
        r.offset = r.affine ? exact_from_text(cols[6]) : mpq_class(0);
        // A repeated id replaces the earlier row.
        rows[r.id] = r;
    }
    return rows;
}

inline const std::map<uint32_t, DataRow> &data() {
    // A function-local static, so the file is read and parsed once, on the first call, and shared
    // by every test.
    static const std::map<uint32_t, DataRow> rows = load_data();
    return rows;
}

inline std::string shortest(double d) {
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back as exactly d.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    return std::string(buf, res.ptr);
}

#ifdef KLPX_HAVE_MPFR
// c * pi^p at 600 bits, rounded once to a double.
inline double pi_form_double(const mpq_class &c, int p) {
    mpfr_t pi, v, cq;
    mpfr_inits2(600, pi, v, cq, static_cast<mpfr_ptr>(nullptr));
    mpfr_const_pi(pi, MPFR_RNDN);
    mpfr_set_q(cq, c.get_mpq_t(), MPFR_RNDN);
    // Only p's sign is used: one multiply by pi when p is positive, otherwise one divide.
    if (p > 0) mpfr_mul(v, cq, pi, MPFR_RNDN);
    else mpfr_div(v, cq, pi, MPFR_RNDN);
    const double d = mpfr_get_d(v, MPFR_RNDN);
    mpfr_clears(pi, v, cq, static_cast<mpfr_ptr>(nullptr));
    return d;
}
#endif

// True when d is the double nearest q (ties to even), decided exactly.
inline bool is_nearest_double(double d, const mpq_class &q) {
    // Zero and non-finite values are rejected outright; the midpoints below need finite neighbors
    // on both sides.
    if (!std::isfinite(d) || d == 0.0) return false;
    const double lo = std::nextafter(d, -INFINITY);
    const double hi = std::nextafter(d, INFINITY);
    const mpq_class dq(d), lq(lo), hq(hi);
    // The midpoints use the actual neighbors, so the bounds stay right at a power of two, where
    // the spacing below d is half the spacing above.
    const mpq_class below = (dq + lq) / 2;
    const mpq_class above = (dq + hq) / 2;
    // The lowest bit of the pattern is the last mantissa bit, which ties-to-even requires to be 0
    // when q lands exactly on a midpoint.
    const bool even = (std::bit_cast<uint64_t>(d) & 1) == 0;
    if (q > below && q < above) return true;
    if ((q == below || q == above) && even) return true;
    return false;
}

}  // namespace si_oracle

#endif

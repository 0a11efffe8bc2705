// The fast paths of float reading and printing against the general
// algorithms, byte for byte: the same texts and values through both, with
// the switch on and off.
#include <gtest/gtest.h>
#include <gmp.h>

#include <cfenv>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "float_oracle.h"
#include "klp_float.h"
#include "klp_float_impl.h"

using namespace klpx_test;

namespace {

// Runs the enclosed code with every fast path off.
struct GeneralOnly {
    GeneralOnly() { klpf::set_fast_paths(false); }
    ~GeneralOnly() { klpf::set_fast_paths(true); }
    GeneralOnly(const GeneralOnly &) = delete;
    GeneralOnly &operator=(const GeneralOnly &) = delete;
};

// A record's whole state as bytes: class, sign, exponent and every word.
std::string state(const klp_float_t *f, bool ok) {
    std::string s = ok ? "ok " : "fail ";
    s += std::to_string(f->_sign) + " " + std::to_string(f->_exp);
    for (uint32_t i = 0; i < f->_nlimbs; ++i) s += " " + std::to_string(f->_d[i]);
    return s;
}

// Reads s at precision prec both ways; a mismatch is reported with the text.
void expect_same_read(const std::string &s, int prec) {
    FloatPtr a = new_float(prec), b = new_float(prec);
    // Start from different garbage, so that untouched fields show.
    klp_float_set_nan(a.get());
    klp_float_set_nan(b.get());
    const bool ra = klp_float_from_str(a.get(), s.c_str(), 10);
    bool rb;
    {
        GeneralOnly off;
        rb = klp_float_from_str(b.get(), s.c_str(), 10);
    }
    ASSERT_EQ(state(a.get(), ra), state(b.get(), rb)) << "text '" << s << "' at " << prec << " bits";
}

struct Geom {
    int X, F, bias;
};
const Geom kGeoms[] = {{5, 10, 15}, {8, 23, 127}, {11, 52, 1023}, {4, 3, 7}, {8, 7, 127}, {11, 51, 1023}};

void expect_same_image(const std::string &s, const Geom &g) {
    uint32_t a[3], b[3];
    std::memset(a, 0xA5, sizeof a);
    std::memset(b, 0x5A, sizeof b);
    klp_float_strtoieee_bin(s.c_str(), 10, g.X, g.F, g.bias, a, 3);
    {
        GeneralOnly off;
        klp_float_strtoieee_bin(s.c_str(), 10, g.X, g.F, g.bias, b, 3);
    }
    ASSERT_TRUE(std::memcmp(a, b, sizeof a) == 0)
        << "text '" << s << "' into " << g.X << "/" << g.F << "/" << g.bias << ": " << std::hex << a[1] << " " << a[0]
        << " against " << b[1] << " " << b[0];
    if (g.X == 11 && g.F == 52 && g.bias == 1023) {
        double fast = klp_float_strtod(s.c_str()), general;
        {
            GeneralOnly off;
            general = klp_float_strtod(s.c_str());
        }
        ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << "strtod of '" << s << "'";
    }
}

// Every reader served by a fast path, on one text.
void expect_same_everywhere(const std::string &s) {
    for (int prec : {11, 24, 53}) expect_same_read(s, prec);
    for (const Geom &g : kGeoms) expect_same_image(s, g);
}

// Exact decimal text of m x 2^k (m > 0), with an optional sign.
std::string exact_decimal(uint64_t m, int64_t k) {
    mpz_t z;
    mpz_init_set_ui(z, 0);
    mpz_import(z, 1, -1, sizeof m, 0, 0, &m);
    std::string out;
    if (k >= 0) {
        mpz_mul_2exp(z, z, static_cast<mp_bitcnt_t>(k));
        char *p = mpz_get_str(nullptr, 10, z);
        out = p;
        free(p);
    } else {
        // m x 5^-k x 10^k
        mpz_t f;
        mpz_init(f);
        mpz_ui_pow_ui(f, 5, static_cast<unsigned long>(-k));
        mpz_mul(z, z, f);
        mpz_clear(f);
        char *p = mpz_get_str(nullptr, 10, z);
        out = std::string(p) + "e" + std::to_string(k);
        free(p);
    }
    mpz_clear(z);
    return out;
}

// Texts around the midpoint (2S + 1) x 2^(q - 1): on it, a hair above and
// below it (a long text), and rounded to 17 and 9 significant digits.
std::vector<std::string> around_midpoint(uint64_t S, int64_t q) {
    const std::string mid = exact_decimal(2 * S + 1, q - 1);
    std::vector<std::string> out{mid};
    const size_t epos = mid.find('e');
    const std::string digits = mid.substr(0, epos);
    const std::string exp = epos == std::string::npos ? "" : mid.substr(epos);
    const int64_t e10 = epos == std::string::npos ? 0 : std::stoll(mid.substr(epos + 1));
    // A hair above: one more non-zero digit far down.
    out.push_back(digits + "0000000000000000000001e" + std::to_string(e10 - 22));
    // A hair below: the last digit lowered and nines appended.
    std::string below = digits;
    size_t i = below.size();
    while (i > 0 && below[i - 1] == '0') below[--i] = '9';
    if (i > 0) {
        --below[i - 1];
        out.push_back(below + "99999999999e" + std::to_string(e10 - 11));
    }
    for (int keep : {17, 9}) {
        if (digits.size() > static_cast<size_t>(keep))
            out.push_back(digits.substr(0, static_cast<size_t>(keep)) + "e" +
                          std::to_string(e10 + static_cast<int64_t>(digits.size()) - keep));
    }
    (void)exp;
    return out;
}

class FloatFast : public ::testing::Test {
protected:
    std::mt19937_64 rng{20261214};
    uint64_t below(uint64_t n) { return rng() % n; }
};

// Texts from random doubles of every class, printed with several digit
// counts and in several spellings.
TEST_F(FloatFast, ReadingRandomTextsMatchesTheGeneralAlgorithm) {
    char buf[128];
    for (int i = 0; i < 4000; ++i) {
        uint64_t bits;
        switch (i % 5) {
            case 0:  // any finite double
                bits = rng() & 0x7FEFFFFFFFFFFFFFull;
                break;
            case 1:  // subnormal doubles
                bits = rng() & 0x000FFFFFFFFFFFFFull;
                break;
            case 2: {  // the float and half ranges
                const float f = std::ldexp(static_cast<float>(rng() >> 40) + 1.0f, static_cast<int>(below(300)) - 190);
                const double d = f;
                std::memcpy(&bits, &d, sizeof bits);
                break;
            }
            case 3: {  // magnitudes where binary16 lives
                const double d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(below(70)) - 100);
                std::memcpy(&bits, &d, sizeof bits);
                break;
            }
            default:  // near powers of two and of ten
                bits = (static_cast<uint64_t>(below(2046) + 1) << 52) + (below(2) ? below(4) : 0xFFFFFFFFFFFFCull);
                break;
        }
        double d;
        std::memcpy(&d, &bits, sizeof d);
        const int digits = static_cast<int>(below(26));
        std::to_chars_result r =
            digits == 0 ? std::to_chars(buf, buf + sizeof buf, d)
                        : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, digits - 1);
        std::string s(buf, r.ptr);
        switch (below(6)) {
            case 0: s = "-" + s; break;
            case 1: s = " +" + s; break;
            case 2: {
                const size_t e = s.find('e');
                if (e != std::string::npos) s.insert(e, "000");
                break;
            }
            default: break;
        }
        expect_same_everywhere(s);
        if (HasFatalFailure()) return;
    }
}

// Random digit strings of up to 19 significant digits (the common case) and
// longer ones, with points and exponents anywhere.
TEST_F(FloatFast, ReadingRandomDigitStringsMatchesTheGeneralAlgorithm) {
    for (int i = 0; i < 4000; ++i) {
        const size_t n = i % 10 == 0 ? 20 + below(400) : 1 + below(19);
        std::string s;
        for (size_t k = 0; k < n; ++k) s += static_cast<char>('0' + below(10));
        if (below(2)) s.insert(below(n + 1), ".");
        if (below(4)) {
            s += below(2) ? "e" : "E";
            const int64_t span = below(3) == 0 ? 400 : 45;
            s += std::to_string(static_cast<int64_t>(below(2 * span + 1)) - span - static_cast<int64_t>(n) / 2);
        }
        expect_same_everywhere(s);
        if (HasFatalFailure()) return;
    }
}

// Texts on, just above and just below the midpoints between neighbouring
// values, where the last bit is decided by digits far down the text.
TEST_F(FloatFast, ReadingHalfwayTextsMatchesTheGeneralAlgorithm) {
    struct Fmt {
        int P;
        int64_t qmin;  // quantum of the subnormals
        int64_t qmax;  // quantum of the top binade
    };
    const Fmt fmts[] = {{53, -1074, 971}, {24, -149, 104}, {11, -24, 5}};
    for (const Fmt &fm : fmts) {
        for (int i = 0; i < 300; ++i) {
            const uint64_t top = uint64_t{1} << (fm.P - 1);
            uint64_t S;
            int64_t q;
            switch (i % 4) {
                case 0:  // subnormal
                    S = below(top);
                    q = fm.qmin;
                    break;
                case 1:  // the edges of the range
                    S = below(2) ? top - 1 : (uint64_t{1} << fm.P) - 1;
                    q = below(2) ? fm.qmin : fm.qmax;
                    break;
                case 2:  // a binade's bottom
                    S = top;
                    q = fm.qmin + static_cast<int64_t>(below(static_cast<uint64_t>(fm.qmax - fm.qmin)));
                    break;
                default:
                    S = top + below(top);
                    q = fm.qmin + static_cast<int64_t>(below(static_cast<uint64_t>(fm.qmax - fm.qmin)));
                    break;
            }
            for (const std::string &s : around_midpoint(S, q)) {
                expect_same_everywhere(s);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The edge texts the float tests use, and special words.
TEST_F(FloatFast, ReadingEdgeTextsMatchesTheGeneralAlgorithm) {
    const char *const texts[] = {
        "0", "-0.0", "1", "0.1", "-0.1", "1e23", "8.98846567431158e307", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "1e400", "1e-400", "-1e-400",
        "2.2250738585072014e-308", "2.2250738585072011e-308", "2.225073858507201e-308", "4.9406564584124654e-324",
        "2.4703282292062327e-324", "2.4703282292062328e-324", "5e-324", "3.4028235e38", "3.4028236e38",
        "1.17549435e-38", "1.4e-45", "7e-46", "65504", "65519.99", "65520", "6e-8", "5.960464477539063e-8",
        "2.98e-8", "2e-8", "6.103515625e-5", "16777217", "9007199254740993", "123456789012345678901234567890",
        "1e99999999999999999999", "1e-99999999999999999999", ".5", "5.", " \t\n5", "+ninf", "nan", "-inf", "1e",
        "1e+", "0x1p3", "1.5e-5x", "", ".", "-", "1..2", "1e5.5", "00000000000000000000001.5e-20"};
    for (const char *s : texts) {
        expect_same_everywhere(s);
        if (HasFatalFailure()) return;
    }
}

// The readers round to nearest whatever rounding mode the processor is in.
TEST_F(FloatFast, ReadingIgnoresTheProcessorRoundingMode) {
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i)
        texts.push_back(std::to_string(1 + below(999999)) + "e" + std::to_string(static_cast<int>(below(45)) - 22));
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (const std::string &s : texts) {
            FloatPtr f = new_float(53);
            uint32_t w[2];
            std::fesetround(mode);
            const bool ok = klp_float_from_str(f.get(), s.c_str(), 10);
            klp_float_strtoieee_bin(s.c_str(), 10, 11, 52, 1023, w, 2);
            std::fesetround(FE_TONEAREST);
            double want;
            std::from_chars(s.data(), s.data() + s.size(), want);
            uint64_t u;
            std::memcpy(&u, &want, sizeof u);
            ASSERT_TRUE(ok);
            ASSERT_EQ(f->_d[0], (u & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52)) << s << " in mode " << mode;
            ASSERT_EQ(w[0] | (static_cast<uint64_t>(w[1]) << 32), u) << s << " in mode " << mode;
        }
    }
}

// Every precision up to 53 bits is served through binary64.
TEST_F(FloatFast, ReadingAtEveryNarrowPrecisionMatchesTheGeneralAlgorithm) {
    char buf[64];
    for (int i = 0; i < 3000; ++i) {
        const int prec = 1 + static_cast<int>(below(53));
        double d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(below(300)) - 200);
        std::to_chars_result r =
            std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, static_cast<int>(below(20)));
        expect_same_read(std::string(buf, r.ptr), prec);
        if (HasFatalFailure()) return;
        // The midpoints of that precision.
        uint64_t S = (uint64_t{1} << (prec - 1)) + below(uint64_t{1} << (prec - 1));
        for (const std::string &s : around_midpoint(S, static_cast<int64_t>(below(400)) - 200)) {
            expect_same_read(s, prec);
            if (HasFatalFailure()) return;
        }
    }
}

// Prints f both ways, into a roomy buffer and into smaller ones, and
// compares the results and the whole buffers.
void expect_same_print(const klp_float_t *f) {
    char a[160], b[160];
    std::memset(a, 0x11, sizeof a);
    std::memset(b, 0x11, sizeof b);
    const uint32_t na = klp_float_to_str(f, a, sizeof a, 10);
    uint32_t nb;
    {
        GeneralOnly off;
        nb = klp_float_to_str(f, b, sizeof b, 10);
    }
    ASSERT_EQ(na, nb) << state(f, true);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << a << " against " << b << " for " << state(f, true);
    if (na == 0xFFFFFFFFu) return;
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{na / 2}, size_t{na - 1}, size_t{na}, size_t{na + 1}}) {
        std::memset(a, 0x22, sizeof a);
        std::memset(b, 0x22, sizeof b);
        const int ra = klpf_to_str_dec(f, size ? a : nullptr, size);
        int rb;
        {
            GeneralOnly off;
            rb = klpf_to_str_dec(f, size ? b : nullptr, size);
        }
        ASSERT_EQ(ra, rb) << "buffer of " << size << " for " << state(f, true);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "buffer of " << size << " for " << state(f, true);
    }
}

// A record of P bits holding M x 2^(e - P) with the given sign.
FloatPtr make_float(int P, uint64_t M, int64_t e, bool neg) {
    FloatPtr f = new_float(P);
    f->_sign = neg ? -1 : 1;
    f->_exp = e;
    f->_d[0] = M;
    return f;
}

// Values of every class at the served precisions: random mantissas over the
// binary64, binary32 and binary16 ranges and far beyond, the bottom and top
// of binades, the ends of the IEEE ranges, and tiny precisions.
TEST_F(FloatFast, PrintingMatchesTheGeneralAlgorithm) {
    for (int i = 0; i < 6000; ++i) {
        const int P = i % 4 == 3 ? 1 + static_cast<int>(below(53)) : (i % 4 == 0 ? 53 : (i % 4 == 1 ? 24 : 11));
        const uint64_t top = uint64_t{1} << (P - 1);
        uint64_t M;
        switch (below(4)) {
            case 0: M = top; break;
            case 1: M = top | (top - 1); break;
            default: M = top | (rng() & (top - 1)); break;
        }
        int64_t e;
        auto from = [&](int64_t lo, uint64_t n) { return lo + static_cast<int64_t>(below(n)); };
        switch (below(7)) {
            case 0: e = from(-1022, 2047); break;  // binary64
            case 1: e = from(-126, 255); break;    // binary32
            case 2: e = from(-40, 60); break;      // binary16 and below
            case 3: e = below(2) ? -1021 : (below(2) ? -125 : 1024); break;  // the lowest and highest binades
            case 4: e = below(2) ? from(-1022, 3) : from(-126, 3); break;   // around the smallest normals
            case 5: e = i % 60 == 5 ? from(-120000, 240000) : from(-1500, 3000); break;  // far outside
            default: e = from(-10, 130); break;  // integers
        }
        FloatPtr f = make_float(P, M, e, below(2) != 0);
        expect_same_print(f.get());
        if (HasFatalFailure()) return;
    }
}

// Values read from short decimal texts (powers of ten, integers, the numbers
// documents hold), whose shortest text is often much shorter than the value.
TEST_F(FloatFast, PrintingValuesOfShortTextsMatchesTheGeneralAlgorithm) {
    for (int i = 0; i < 3000; ++i) {
        const int P = i % 4 == 3 ? 1 + static_cast<int>(below(53)) : (i % 4 == 0 ? 53 : (i % 4 == 1 ? 24 : 11));
        std::string s = std::to_string(below(2) ? below(10) : rng() % 100000000) + "e" +
                        std::to_string(static_cast<int64_t>(below(90)) - 45);
        FloatPtr f = new_float(P);
        ASSERT_TRUE(klp_float_from_str(f.get(), s.c_str(), 10));
        expect_same_print(f.get());
        if (HasFatalFailure()) return;
    }
    for (const char *s : {"1e23", "9.999999999999999e22", "5e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
                          "3.4028235e38", "1.17549435e-38", "1.4e-45", "65504", "6.1e-5", "6e-8", "0.1", "0.3"}) {
        for (int P : {11, 24, 53}) {
            FloatPtr f = new_float(P);
            ASSERT_TRUE(klp_float_from_str(f.get(), s, 10));
            expect_same_print(f.get());
            if (HasFatalFailure()) return;
        }
    }
}

// At one to four bits the rounding interval is wide and its ends decide:
// every value of a stretch of exponents.
TEST_F(FloatFast, PrintingEveryValueOfTinyPrecisionsMatchesTheGeneralAlgorithm) {
    for (int P = 1; P <= 4; ++P)
        for (uint64_t M = uint64_t{1} << (P - 1); M < uint64_t{1} << P; ++M)
            for (int64_t e = -80; e <= 80; ++e) {
                FloatPtr f = make_float(P, M, e, false);
                expect_same_print(f.get());
                if (HasFatalFailure()) return;
            }
}

// Every finite binary16 value: its record prints the same text both ways,
// and that text and its neighbours at one more digit read back the same
// both ways, into the record and into the image.
TEST_F(FloatFast, EveryBinary16ValueMatchesTheGeneralAlgorithm) {
    FloatPtr f = new_float(11);
    char a[64], b[64];
    for (uint32_t bits = 1; bits < 0x7C00; ++bits) {
        ASSERT_TRUE(klp_float_from_bin16(f.get(), static_cast<uint16_t>(bits)));
        const uint32_t na = klp_float_to_str(f.get(), a, sizeof a, 10);
        uint32_t nb;
        {
            GeneralOnly off;
            nb = klp_float_to_str(f.get(), b, sizeof b, 10);
        }
        ASSERT_EQ(na, nb);
        ASSERT_EQ(std::string(a, na), std::string(b, nb)) << "binary16 " << bits;
        std::string t(a, na);
        uint32_t ia = 0, ib = 0;
        klp_float_strtoieee_bin(t.c_str(), 10, 5, 10, 15, &ia, 1);
        {
            GeneralOnly off;
            klp_float_strtoieee_bin(t.c_str(), 10, 5, 10, 15, &ib, 1);
        }
        ASSERT_EQ(ia, ib) << t;
        ASSERT_EQ(ia, bits) << t;
        if (bits % 7 == 0) {
            // One more digit (5) before the exponent: near the midpoints.
            const size_t e = t.find('e');
            std::string longer = t.substr(0, e) + (t.find('.') == std::string::npos ? ".5" : "5") + t.substr(e);
            expect_same_read(longer, 11);
            if (HasFatalFailure()) return;
        }
    }
}

// Records outside the printer's contract take the general path as before:
// words above the precision or in further limbs, and special values.
TEST_F(FloatFast, PrintingOddRecordsMatchesTheGeneralAlgorithm) {
    FloatPtr f = make_float(24, (uint64_t{1} << 24) | 5, 3, false);
    expect_same_print(f.get());
    FloatPtr g = make_float(11, 0x400, 1, true);
    g->_d[0] = 0x3FF;  // top bit missing
    expect_same_print(g.get());
    FloatPtr h = new_float(53);
    for (void (*set)(klp_float_t *) : {+[](klp_float_t *x) { klp_float_set_nan(x); },
                                        +[](klp_float_t *x) { klp_float_set_inf(x, true); },
                                        +[](klp_float_t *x) { klp_float_set_zero(x, true); }}) {
        set(h.get());
        expect_same_print(h.get());
    }
}

}  // namespace

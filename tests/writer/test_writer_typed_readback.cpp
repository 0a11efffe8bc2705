// Typed writes read back: random calls over every function, width, base,
// unit, stored spelling and flag word, each written as a document and read
// by a reader. The reader must give back the key with the type and unit
// written and a value equal to the argument by independent parsing:
// strtoull/strtoll, strtod, strtof and _Float16 for machine numbers, GMP for
// big integers (with its own alphabet for bases 37-62 and a small converter
// for 64 and 85), MPFR for big floats. Under unit reduction the value times
// its unit is compared with the argument times its unit as exact rationals.
#include "klp_float.h"
#include "klp_int.h"
#include "klp_writer.h"
#include "test_support.h"
#include "writer_run.h"

#include <gmp.h>
#include <mpfr.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace klpx_wtest;

namespace {

enum Kind { K_UINT, K_SINT, K_FLOAT, K_FIX, K_DEC, K_DATETIME, K_KLPI, K_KLPF, K_KLPF_BASE, K_COUNT };

struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz &) = delete;
    Mpz &operator=(const Mpz &) = delete;
};
struct Mpq {
    mpq_t v;
    Mpq() { mpq_init(v); }
    ~Mpq() { mpq_clear(v); }
    Mpq(const Mpq &) = delete;
    Mpq &operator=(const Mpq &) = delete;
};

// One random call and what it must read back as.
struct Call {
    Kind kind{};
    uint32_t width = 0, base = 0, q = 0, prec = 0;
    uint64_t u = 0;
    int64_t s = 0;
    double d = 0;
    std::string epoch;
    std::string big;          // klpi: decimal digits; klpf: the decimal text it was read from
    value_unit_t unit{};      // as passed
    bool has_unit = false;
    std::string spelling;     // stored before the call (flag word 0 only)
    // Expected annotation.
    uint32_t family = 0, ewidth = 0, ebase = 0;
    bool string_token = false;
};

struct Got {
    std::string key, data, source;
    value_type_spec_t type{};
    value_unit_t unit{};
    uint32_t token = 0;
    int values = 0;
};

bool on_read(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *g = static_cast<Got *>(ud);
    if (ev == KLPX_EV_ASSIGN_START) g->key.assign(d->data, d->length);
    if (ev == KLPX_EV_DATA) {
        ++g->values;
        g->data.assign(d->data, d->length);
        g->type = d->type;
        g->unit = d->value_unit;
        g->token = d->token_type;
        if (d->unit_source) g->source.assign(d->unit_source, d->unit_source_length);
    }
    return true;
}

bool no_unit(const value_unit_t &u) {
    return u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
}

value_unit_t strip_prefixes(value_unit_t u) {
    for (uint32_t i = 0; i < u.num_components; ++i) u.components[i].prefix.id.si = 0;
    return u;
}

struct UnitChoice {
    const char *text;
    const char *spelling;  // an equal spelling of the caller's own, or null
};
const UnitChoice kUnits[] = {{"k~m", "ucum:km"}, {"c~m", nullptr}, {"m~s", nullptr}, {"k~g", nullptr},
                             {"m", nullptr},      {"k~m/h", "k~m*h^-1"}, {"M~W", nullptr}, {"s", nullptr}};

// Decimal or hexadecimal ('p' exponent) text, or integer digits of a base,
// as an exact rational.
bool rational_of(const std::string &text, uint32_t base, bool integer, mpq_t out) {
    if (integer) {
        Mpz z;
        std::string t = text;
        if (base >= 37 && base <= 62)
            for (char &c : t) c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : static_cast<char>(std::toupper(c));
        if (mpz_set_str(z.v, t.c_str(), static_cast<int>(base)) != 0) return false;
        mpq_set_z(out, z.v);
        return true;
    }
    const bool hex = base == 16;
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && text[i] == '-') {
        neg = true;
        ++i;
    }
    Mpz mant;
    long scale = 0;  // digits after the point
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            point = true;
            continue;
        }
        int dv;
        if (c >= '0' && c <= '9') dv = c - '0';
        else if (hex && c >= 'a' && c <= 'f') dv = c - 'a' + 10;
        else break;
        mpz_mul_ui(mant.v, mant.v, hex ? 16 : 10);
        mpz_add_ui(mant.v, mant.v, static_cast<unsigned long>(dv));
        if (point) ++scale;
    }
    long exp = 0;
    if (i < text.size()) {
        if (text[i] != (hex ? 'p' : 'e')) return false;
        exp = std::strtol(text.c_str() + i + 1, nullptr, 10);
    }
    mpq_set_z(out, mant.v);
    Mpz p;
    // value = mant * B^-scale * R^exp, B the digit base, R 2 (hex) or 10.
    if (hex) {
        const long e2 = exp - 4 * scale;
        if (e2 >= 0) mpq_mul_2exp(out, out, static_cast<mp_bitcnt_t>(e2));
        else mpq_div_2exp(out, out, static_cast<mp_bitcnt_t>(-e2));
    } else {
        const long e10 = exp - scale;
        mpz_ui_pow_ui(p.v, 10, static_cast<unsigned long>(e10 < 0 ? -e10 : e10));
        Mpq f;
        mpq_set_z(f.v, p.v);
        if (e10 >= 0) mpq_mul(out, out, f.v);
        else mpq_div(out, out, f.v);
    }
    if (neg) mpq_neg(out, out);
    return true;
}

void times_pow10(mpq_t q, int e) {
    Mpz p;
    mpz_ui_pow_ui(p.v, 10, static_cast<unsigned long>(e < 0 ? -e : e));
    Mpq f;
    mpq_set_z(f.v, p.v);
    if (e >= 0) mpq_mul(q, q, f.v);
    else mpq_div(q, q, f.v);
}

// Big integer text of base 64 or 85 (positional digits, no sign).
bool big_digits(const std::string &text, uint32_t base, mpz_t out) {
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    mpz_set_ui(out, 0);
    for (char c : text) {
        long dv;
        if (base == 64) {
            const char *p = std::strchr(b64, c);
            if (p == nullptr || c == '\0') return false;
            dv = p - b64;
        } else {
            dv = static_cast<unsigned char>(c) - 33;
            if (dv < 0 || dv >= 85) return false;
        }
        mpz_mul_ui(out, out, base);
        mpz_add_ui(out, out, static_cast<unsigned long>(dv));
    }
    return !text.empty();
}

class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    template <class T>
    T from(std::initializer_list<T> l) {
        return *(l.begin() + pick(static_cast<uint32_t>(l.size())));
    }

    Call make(klp_unit_flags_t flags) {
        Call c;
        c.kind = static_cast<Kind>(pick(K_COUNT));
        if (c.kind != K_DATETIME && pick(2) == 0) {
            const UnitChoice &uc = kUnits[pick(sizeof kUnits / sizeof kUnits[0])];
            bool ok = false;
            c.unit = klp_parse_unit(uc.text, &ok);
            c.has_unit = true;
            if (flags == 0 && uc.spelling && pick(2) == 0) c.spelling = uc.spelling;
        } else if (pick(2) == 0) {
            c.unit = klp_unit_no_unit;
        }
        switch (c.kind) {
            case K_UINT: {
                c.width = from<uint32_t>({0, 8, 16, 32, 64});
                const uint32_t w = c.width ? c.width : 64;
                c.u = rng_() >> pick(64);
                if (w < 64) c.u &= (uint64_t{1} << w) - 1;
                c.family = KLP_FAMILY_UINT;
                break;
            }
            case K_SINT: {
                c.width = from<uint32_t>({0, 8, 16, 32, 64});
                const uint32_t w = c.width ? c.width : 64;
                const int64_t v = static_cast<int64_t>(rng_()) >> pick(64);
                c.s = w < 64 ? v >> (64 - w) : v;
                c.family = KLP_FAMILY_SINT;
                break;
            }
            case K_FLOAT:
                c.width = from<uint32_t>({0, 16, 32, 64, 128, 256});
                c.d = random_double(c.width == 16 ? 4 : c.width == 32 ? 37 : 300);
                c.family = KLP_FAMILY_FLOAT;
                break;
            case K_FIX: {
                c.width = from<uint32_t>({0, 16, 32, 64, 128, 256});
                const uint32_t w = c.width ? c.width : 64;
                c.q = pick(w < 64 ? w : 64);
                // Well inside the range: below 2^(w - q - 2).
                const int top = static_cast<int>(w) - static_cast<int>(c.q) - 2;
                c.d = std::ldexp(static_cast<double>(rng_() >> 11) / 9007199254740992.0, top < 60 ? top : 60) *
                      (pick(2) ? -1 : 1);
                c.family = KLP_FAMILY_FLOAT_FIX;
                c.base = c.q;
                break;
            }
            case K_DEC:
                c.width = from<uint32_t>({0, 32, 64, 128});
                c.d = static_cast<double>(static_cast<int64_t>(rng_() % 2000001) - 1000000) / 1000.0;
                c.family = KLP_FAMILY_FLOAT_DEC;
                break;
            case K_DATETIME: {
                c.width = from<uint32_t>({0, 32, 64});
                const value_type_spec_t vt{KLP_FAMILY_DATETIME, 0, pick(9)};
                c.epoch = pick(4) == 0 ? "" : klpx_datetime_epoch_name(vt);
                c.base = c.epoch.empty() ? 0 : vt.base;
                c.s = c.width == 32 ? static_cast<int32_t>(rng_()) : static_cast<int64_t>(rng_()) >> pick(40);
                c.family = KLP_FAMILY_DATETIME;
                break;
            }
            case K_KLPI: {
                c.base = from<uint32_t>({0, 2, 8, 10, 16, 36, 37, 62, 64, 85});
                c.width = from<uint32_t>({0, 64, 128, 200});
                const bool neg = c.base != 64 && c.base != 85 && pick(2) == 0;
                uint32_t bits = c.width == 0 ? (neg ? 63 : 64) : (neg ? c.width - 1 : c.width);
                bits = 1 + pick(bits);
                Mpz z;
                for (uint32_t i = 0; i < bits; i += 32) {
                    mpz_mul_2exp(z.v, z.v, 32);
                    mpz_add_ui(z.v, z.v, static_cast<unsigned long>(rng_() & 0xFFFFFFFFu));
                }
                mpz_fdiv_r_2exp(z.v, z.v, bits);
                if (neg) mpz_neg(z.v, z.v);
                if (neg && c.width == 0 && pick(8) == 0) mpz_set_str(z.v, "-9223372036854775808", 10);
                if (!neg && c.width == 0 && pick(8) == 0) mpz_set_str(z.v, "18446744073709551615", 10);
                char *t = mpz_get_str(nullptr, 10, z.v);
                c.big = t;
                std::free(t);
                c.family = mpz_sgn(z.v) < 0 ? KLP_FAMILY_SINT : KLP_FAMILY_UINT;
                c.string_token = c.base != 0 && c.base != 10;
                break;
            }
            case K_KLPF:
            case K_KLPF_BASE: {
                c.prec = from<uint32_t>({11, 24, 53, 113, 237, 64, 100});
                const bool standard = c.prec == 11 || c.prec == 24 || c.prec == 53 || c.prec == 113 || c.prec == 237;
                c.width = standard && pick(2) ? 0 : from<uint32_t>({64, 128, 256, 512});
                c.base = c.kind == K_KLPF_BASE ? from<uint32_t>({0, 10, 16}) : 10;
                // A decimal of up to 40 digits with a small exponent, or a special.
                const uint32_t r = pick(20);
                if (r == 0) {
                    c.big = "nan";
                } else if (r == 1) {
                    c.big = pick(2) ? "inf" : "ninf";
                } else {
                    std::string t = pick(2) ? "-" : "";
                    const uint32_t n = 1 + pick(40);
                    for (uint32_t i = 0; i < n; ++i) {
                        t += static_cast<char>('0' + pick(10));
                        if (i == 0) t += '.';
                    }
                    t += "e" + std::to_string(static_cast<int>(pick(9)) - 4);
                    c.big = t;
                }
                c.family = KLP_FAMILY_FLOAT;
                c.string_token = c.base == 16 && c.big != "nan" && c.big != "inf" && c.big != "ninf";
                break;
            }
            default:
                break;
        }
        c.ewidth = c.width;
        if ((c.kind == K_KLPF || c.kind == K_KLPF_BASE) && c.width == 0)
            c.ewidth = c.prec == 11 ? 16 : c.prec == 24 ? 32 : c.prec == 53 ? 64 : c.prec == 113 ? 128 : 256;
        if (c.kind == K_KLPI || c.kind == K_KLPF_BASE) c.ebase = c.base == 10 || c.base == 0 ? 0 : c.base;
        if (c.kind == K_KLPF_BASE && c.base != 16) c.ebase = 0;
        if (c.kind == K_FIX || c.kind == K_DATETIME) c.ebase = c.base;
        return c;
    }

  private:
    double random_double(int max_exp10) {
        switch (pick(4)) {
            case 0: {  // any finite bit pattern within the exponent range
                for (;;) {
                    const uint64_t b = rng_();
                    double d;
                    std::memcpy(&d, &b, sizeof d);
                    if (std::isfinite(d) && std::fabs(d) < std::pow(10.0, max_exp10)) return d;
                }
            }
            case 1:
                return static_cast<double>(static_cast<int64_t>(rng_() % 200001) - 100000) / 100.0;
            case 2:
                return std::ldexp(static_cast<double>(rng_() >> 11), -52 - static_cast<int>(pick(30)));
            default: {
                const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1.0, -1.0};
                return specials[pick(7)];
            }
        }
    }
    std::mt19937_64 rng_;
};

struct IntBox {
    klp_int_t *n = klp_int_alloc();
    ~IntBox() { klp_int_free(n); }
};
struct FloatBox {
    klp_float_t *f;
    explicit FloatBox(uint32_t prec) : f(klp_float_alloc(static_cast<int>(prec))) {}
    ~FloatBox() { klp_float_free(f); }
};

bool do_call(klpx_writer_t *w, const Call &c, const IntBox &ib, const FloatBox &fb) {
    const char *k = "key";
    const value_unit_t &u = c.unit;
    switch (c.kind) {
        case K_UINT: return klpx_write_uint_unit(w, k, c.width, c.u, u);
        case K_SINT: return klpx_write_sint_unit(w, k, c.width, c.s, u);
        case K_FLOAT: return klpx_write_float_unit(w, k, c.width, c.d, u);
        case K_FIX: return klpx_write_float_fix_unit(w, k, c.width, c.q, c.d, u);
        case K_DEC: return klpx_write_float_dec_unit(w, k, c.width, c.d, u);
        case K_DATETIME: return klpx_write_datetime(w, k, c.width, c.epoch.c_str(), c.s);
        case K_KLPI: return klpx_write_klpi_unit(w, k, ib.n, c.width, c.base, u);
        case K_KLPF: return klpx_write_klpf_unit(w, k, fb.f, c.width, u);
        case K_KLPF_BASE: return klpx_write_klpf_base_unit(w, k, fb.f, c.width, c.base, u);
        default: return false;
    }
}

// The text the call writes without rescaling (flag word 0).
std::string plain_text(const Call &c, const FloatBox &fb) {
    char buf[4096];
    switch (c.kind) {
        case K_UINT: return std::to_string(c.u);
        case K_SINT:
        case K_DATETIME: return std::to_string(c.s);
        case K_FLOAT:
        case K_FIX:
        case K_DEC: {
            const value_type_spec_t vt{c.family, c.width, c.kind == K_FIX ? c.q : 0};
            return klp_format_double(buf, sizeof buf, c.d, vt) == 0xFFFFFFFFu ? "" : buf;
        }
        case K_KLPI: return c.big;
        default:
            return klp_float_to_str(fb.f, buf, sizeof buf, c.kind == K_KLPF_BASE && c.base == 16 ? 16 : 10) ==
                           0xFFFFFFFFu
                       ? ""
                       : buf;
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Empty when the value read equals the argument.
std::string check_value(const Call &c, const Got &g, const FloatBox &fb) {
    const std::string &t = g.data;
    char *end = nullptr;
    errno = 0;
    switch (c.kind) {
        case K_UINT:
            if (std::strtoull(t.c_str(), &end, 10) != c.u || *end || errno) return "uint " + t;
            return "";
        case K_SINT:
        case K_DATETIME:
            if (std::strtoll(t.c_str(), &end, 10) != c.s || *end || errno) return "sint " + t;
            return "";
        case K_FLOAT:
        case K_FIX:
        case K_DEC: {
            const std::string cs = t == "ninf" ? "-inf" : t;
            if (c.kind == K_FLOAT && c.width == 32) {
                const float f = std::strtof(cs.c_str(), &end);
                const float want = static_cast<float>(c.d);
                if (!(std::memcmp(&f, &want, sizeof f) == 0 || (std::isnan(f) && std::isnan(want))) || *end)
                    return "float:32 " + t;
                return "";
            }
            const double d = std::strtod(cs.c_str(), &end);
            if (*end) return "double text " + t;
            if (c.kind == K_FLOAT && c.width == 16) {
                const _Float16 h = static_cast<_Float16>(d), want = static_cast<_Float16>(c.d);
                if (!(std::memcmp(&h, &want, sizeof h) == 0 || (h != h && want != want))) return "float:16 " + t;
                return "";
            }
            if (!same_bits(d, c.d)) return "double " + t;
            return "";
        }
        case K_KLPI: {
            Mpz want, got;
            mpz_set_str(want.v, c.big.c_str(), 10);
            const uint32_t b = c.base == 0 ? 10 : c.base;
            if (b == 64 || b == 85) {
                if (!big_digits(t, b, got.v)) return "digits " + t;
            } else {
                Mpq q;
                if (!rational_of(t, b, true, q.v)) return "digits " + t;
                mpz_set(got.v, mpq_numref(q.v));
            }
            if (mpz_cmp(want.v, got.v) != 0) return "klpi " + t;
            return "";
        }
        default: {
            if (c.big == "nan" || c.big == "inf" || c.big == "ninf") return t == c.big ? "" : "special " + t;
            mpfr_t want, got;
            mpfr_init2(want, c.prec);
            mpfr_init2(got, c.prec);
            mpfr_set_str(want, c.big.c_str(), 10, MPFR_RNDN);
            const int bad = mpfr_set_str(got, t.c_str(), c.kind == K_KLPF_BASE && c.base == 16 ? 16 : 10, MPFR_RNDN);
            const bool eq = bad == 0 && mpfr_equal_p(want, got) && mpfr_signbit(want) == mpfr_signbit(got);
            mpfr_clear(want);
            mpfr_clear(got);
            (void)fb;
            return eq ? "" : "klpf " + t;
        }
    }
}

TEST(WriterTypedReadBack, RandomCallsReadBackAsWritten) {
    Generator gen(20241214);
    const klp_unit_flags_t flag_words[] = {0, 0, 1, 2, 4, 5, 7};
    int accepted = 0, rescaled = 0, spelled = 0, refused_rescale = 0;
    const int cases = 4000;
    for (int i = 0; i < cases; ++i) {
        const klp_unit_flags_t flags = flag_words[gen.pick(7)];
        const Call c = gen.make(flags);
        IntBox ib;
        FloatBox fb(c.prec ? c.prec : 53);
        if (c.kind == K_KLPI) klp_int_from_str(ib.n, c.big.c_str(), 10);
        if (c.kind == K_KLPF || c.kind == K_KLPF_BASE) {
            if (c.big == "nan") klp_float_set_nan(fb.f);
            else if (c.big == "inf" || c.big == "ninf") klp_float_set_inf(fb.f, c.big == "ninf");
            else klp_float_from_str(fb.f, c.big.c_str(), 10);
        }
        RunOpts o;
        o.flags = flags;
        o.pretty = gen.pick(2) == 0;
        o.major = 1;
        o.minor = 2;
        MemWriter m(o);
        if (!c.spelling.empty())
            klpx_writer_set_unit_source(m.w.get(), c.spelling.data(), static_cast<uint32_t>(c.spelling.size()));
        const bool ok = do_call(m.w.get(), c, ib, fb) && klpx_write_finish(m.w.get());
        const std::string text = m.text();
        SCOPED_TRACE("case " + std::to_string(i) + " kind " + std::to_string(c.kind) + " flags " +
                     std::to_string(flags) + ": " + text);
        const int pe = c.has_unit ? klp_unit_prefix_exponent(c.unit) : 0;
        if (!ok) {
            // Only the exact rescaling may refuse: a fraction in an integer
            // type, or a result outside the width.
            const error_code_t e = klpx_writer_get_error(m.w.get());
            ASSERT_TRUE((flags & 1) && c.has_unit && e == KLP_ERR_VALUE_OUT_OF_RANGE) << klp_error_to_string(e);
            ++refused_rescale;
            continue;
        }
        ++accepted;
        Got g;
        klpx_read_flags_t rf{};
        rf.userdata = &g;
        rf.on_verified = on_read;
        std::unique_ptr<klpx_reader_t, void (*)(klpx_reader_t *)> r(klpx_reader_create(), klpx_reader_destroy);
        ASSERT_TRUE(klpx_open_read_mem(r.get(), text.data(), text.size(), nullptr, 0, &rf) && klpx_read(r.get()))
            << klp_error_to_string(klpx_reader_get_error(r.get()));
        ASSERT_EQ(g.values, 1);
        EXPECT_EQ(g.key, "key");
        // The type written.
        EXPECT_EQ(g.type.family, c.family);
        if (c.ewidth == 0) EXPECT_TRUE(g.type.width == 0 || g.type.width == 64) << g.type.width;
        else EXPECT_EQ(g.type.width, c.ewidth);
        if (c.ebase == 0) EXPECT_TRUE(g.type.base == 0 || g.type.base == 10) << g.type.base;
        else EXPECT_EQ(g.type.base, c.ebase);
        EXPECT_EQ(g.token, c.string_token ? uint32_t{KLP_TOKEN_STRING} : uint32_t{KLP_TOKEN_NUMBER});
        // The unit written, and the value.
        const bool reduced = (flags & 1) && c.has_unit;
        if (!c.has_unit) {
            EXPECT_TRUE(no_unit(g.unit));
        } else if (!reduced) {
            EXPECT_TRUE(klp_unit_equal(g.unit, c.unit));
        } else {
            EXPECT_TRUE(klp_unit_equal(strip_prefixes(g.unit), strip_prefixes(c.unit)));
        }
        if (!c.spelling.empty()) {
            ++spelled;
            EXPECT_EQ(g.source, c.spelling);
        }
        const int pe_got = klp_unit_prefix_exponent(g.unit);
        if (!reduced || pe_got == pe || klp_is_special_number_string(g.data.c_str())) {
            EXPECT_EQ(check_value(c, g, fb), "");
            continue;
        }
        // value read x 10^pe(read unit) == value written x 10^pe(given unit)
        ++rescaled;
        const bool integer = c.kind == K_UINT || c.kind == K_SINT || c.kind == K_KLPI;
        const uint32_t b = c.kind == K_KLPI ? (c.base == 0 ? 10 : c.base)
                           : c.kind == K_KLPF_BASE && c.base == 16 ? 16
                                                                   : 10;
        Mpq got, want;
        if (b == 64 || b == 85) {
            Mpz z;
            ASSERT_TRUE(big_digits(g.data, b, z.v));
            mpq_set_z(got.v, z.v);
        } else {
            ASSERT_TRUE(rational_of(g.data, b, integer, got.v)) << g.data;
        }
        const std::string before = plain_text(c, fb);
        if (c.kind == K_KLPI) {
            Mpz z;
            mpz_set_str(z.v, before.c_str(), 10);
            mpq_set_z(want.v, z.v);
        } else {
            ASSERT_TRUE(rational_of(before, b, integer, want.v)) << before;
        }
        times_pow10(got.v, pe_got);
        times_pow10(want.v, pe);
        EXPECT_TRUE(mpq_equal(got.v, want.v)) << before << " -> " << g.data;
    }
    EXPECT_GT(accepted, cases * 3 / 4);
    EXPECT_GT(rescaled, 200);
    EXPECT_GT(spelled, 50);
    EXPECT_GT(refused_rescale, 10);
}

// Binary64 texts of normal values are the standard library's shortest
// digits, in the form 1.5e+0, on both paths (the general printer too).
TEST(WriterTypedReadBack, Binary64TextsAreShortestDigits) {
    std::mt19937_64 rng(7);
    klpx_test::KeepFastPaths keep;
    for (const bool fast : {true, false}) {
    klpi::set_fast_paths(fast);
    for (int i = 0; i < 3000; ++i) {
        double d;
        const uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isnormal(d)) continue;
        char ref[64];
        const std::to_chars_result r = std::to_chars(ref, ref + sizeof ref, d, std::chars_format::scientific);
        std::string want(ref, r.ptr);
        const size_t e = want.find('e');
        size_t z = e + 2;
        while (z + 1 < want.size() && want[z] == '0') want.erase(z, 1);
        MemWriter m;
        ASSERT_TRUE(klpx_write_float(m.w.get(), "x", 64, d) && klpx_write_finish(m.w.get()));
        EXPECT_EQ(m.text(), ".x=<float:64>" + want + ";");
    }
    }
}

}  // namespace

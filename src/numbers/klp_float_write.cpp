// Writing float text: shortest round-trip decimal and exact hexadecimal.
#include <climits>
#include <cstring>

#include "klp_alloc.h"
#include "klp_float.h"
#include "klp_float_impl.h"

using namespace klpf;

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;

// Bounded writer into a caller buffer; `ok` turns false once a character
// (or the final NUL) does not fit.
struct Out {
    char *buf;
    size_t size;
    size_t len = 0;
    bool ok = true;
    void put(char c) {
        if (len + 1 >= size) {
            ok = false;
            return;
        }
        buf[len++] = c;
    }
    void put(const char *s, size_t n) {
        for (size_t i = 0; i < n; ++i) put(s[i]);
    }
    // Decimal digits of a magnitude.
    void put_uint(unsigned __int128 v) {
        char tmp[48];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
            v /= 10;
        } while (v != 0);
        while (n > 0) put(tmp[--n]);
    }
    void put_signed_exp(__int128 v) {
        put(v < 0 ? '-' : '+');
        put_uint(static_cast<unsigned __int128>(v < 0 ? -v : v));
    }
    // Terminates the text; false when it did not fit.
    bool finish() {
        if (!ok || len >= size) {
            if (size > 0) buf[0] = '\0';
            return false;
        }
        buf[len] = '\0';
        return true;
    }
};

// A candidate d1.d2...dn x 10^E.
struct Candidate {
    const char *digits;
    size_t n;
    int64_t E;
};

// Writes the candidate as text ("-d1.d2...dne+E").
void write_candidate(Out &o, bool neg, const Candidate &c) {
    if (neg) o.put('-');
    o.put(c.digits[0]);
    if (c.n > 1) {
        o.put('.');
        o.put(c.digits + 1, c.n - 1);
    }
    o.put('e');
    o.put_signed_exp(c.E);
}

// First k digits of digs raised by one unit in the k-th digit; trailing
// zeros dropped. A carry out of the first digit gives "1" and eshift 1.
void take_k(const char *digs, size_t k, char *out, size_t *out_n, int *eshift) {
    std::memcpy(out, digs, k);
    size_t i = k;
    bool carry = true;
    while (carry && i > 0) {
        --i;
        if (out[i] == '9') {
            out[i] = '0';
        } else {
            ++out[i];
            carry = false;
        }
    }
    if (carry) {
        out[0] = '1';
        *out_n = 1;
        *eshift = 1;
        return;
    }
    *eshift = 0;
    size_t n = k;
    while (n > 1 && out[n - 1] == '0') --n;
    *out_n = n;
}

// Decides whether a candidate reads back to the float being printed.
class ReadBack {
public:
    virtual ~ReadBack() = default;
    // 1 yes, 0 no, -1 memory shortage.
    virtual int test(const Candidate &c) = 0;
};

// Reads every candidate back with the parser: the reference behaviour.
class ParseReadBack final : public ReadBack {
public:
    explicit ParseReadBack(const klp_float_t *f) : f_(f) {}
    ~ParseReadBack() override { klp_float_free(scratch_); }
    bool init(size_t text_cap) {
        scratch_ = klp_float_alloc(static_cast<int>(f_->_prec));
        text_.reset(static_cast<char *>(klpi::xmalloc(text_cap)));
        cap_ = text_cap;
        return scratch_ != nullptr && text_ != nullptr;
    }
    int test(const Candidate &c) override {
        Out o{text_.get(), cap_};
        write_candidate(o, f_->_sign < 0, c);
        if (!o.finish()) return -1;
        if (!klp_float_from_str(scratch_, text_.get(), 10)) return -1;
        if (scratch_->_sign != f_->_sign || scratch_->_exp != f_->_exp) return 0;
        const uint32_t w = scratch_->_nlimbs > f_->_nlimbs ? scratch_->_nlimbs : f_->_nlimbs;
        for (uint32_t i = 0; i < w; ++i) {
            uint64_t a = i < scratch_->_nlimbs ? scratch_->_d[i] : 0;
            uint64_t b = i < f_->_nlimbs ? f_->_d[i] : 0;
            if (a != b) return 0;
        }
        return 1;
    }

private:
    const klp_float_t *f_;
    klp_float_t *scratch_ = nullptr;
    klpi::unique_free<char> text_;
    size_t cap_ = 0;
};

// Compares candidates with the exact midpoints around the float: a candidate
// reads back exactly when it lies inside the float's rounding interval (an
// endpoint counts when the tie rounds to the float). Every candidate is
// taken as an integer C times the fixed power 10^k, so that the powers of
// five are formed once.
class IntervalReadBack final : public ReadBack {
public:
    // M x 2^(e - P) is the float; E the decimal exponent of the leading
    // digit and nd the digit count of the longest candidate.
    bool init(const Bn &M, int64_t e, uint32_t prec, int64_t E, size_t nd) {
        const int64_t q = e - static_cast<int64_t>(prec);
        const bool at_floor = M.bitlen() == prec && M.is_pow2();
        const bool even = M.bit(0) == 0;
        // Ties at the upper midpoint round to the even neighbour; at the
        // lower one too, except at the bottom of a binade, where the float
        // (the even one, or the only one at one bit of precision) wins.
        up_inclusive_ = even;
        down_inclusive_ = at_floor || even;
        E_ = E;
        k_ = E - static_cast<int64_t>(nd);
        if (!up_.assign(M) || !up_.mul_add_small(2, 1)) return false;
        up_b_ = q - 1;
        if (!down_.assign(M)) return false;
        if (at_floor) {
            if (!down_.mul_add_small(4, 0)) return false;
            down_b_ = q - 2;
        } else {
            if (!down_.mul_add_small(2, 0)) return false;
            down_b_ = q - 1;
        }
        down_.sub_one();
        if (k_ >= 0) return pow5(p5_, static_cast<uint64_t>(k_));
        return mul_pow5(up_, static_cast<uint64_t>(-k_)) && mul_pow5(down_, static_cast<uint64_t>(-k_));
    }
    int test(const Candidate &c) override {
        // C = the candidate's digits followed by zeros down to 10^k.
        if (!bn_from_digits(C_, c.digits, c.n)) return -1;
        const int64_t pad = c.E - static_cast<int64_t>(c.n) + 1 - k_;
        if (pad > 0 && !mul_pow10(C_, static_cast<uint64_t>(pad))) return -1;
        if (k_ >= 0) {
            if (!L_.assign(C_)) return -1;
            if (!mul(C_, L_, p5_)) return -1;
        }
        // Against M' x 2^b (with 5^-k folded into M' when k < 0).
        int cu = cmp_shifted(C_, k_ - up_b_, up_);
        if (cu == 2) return -1;
        if (cu > 0 || (cu == 0 && !up_inclusive_)) return 0;
        int cd = cmp_shifted(C_, k_ - down_b_, down_);
        if (cd == 2) return -1;
        if (cd < 0 || (cd == 0 && !down_inclusive_)) return 0;
        return 1;
    }

private:
    static bool mul_pow10(Bn &x, uint64_t k) {
        return mul_pow5(x, k) && x.shl(k);
    }
    Bn up_, down_, p5_, C_, L_;
    int64_t up_b_ = 0, down_b_ = 0, k_ = 0, E_ = 0;
    bool up_inclusive_ = false, down_inclusive_ = false;
};

// The shortest decimal of a regular f that reads back to f, found by a binary
// search over the digit count; read-backs are judged by the interval test or,
// with by_parsing, by parsing each candidate.
// The fast printer's text when it serves f: the length, or -1 after failing
// as the general path fails (what fits before the NUL, then an empty text);
// -2 when it does not serve f.
int fast_dec(const klp_float_t *f, char *buf, size_t bufsize) {
    char fast[kFastTextMax];
    // A roomy buffer takes the text directly.
    char *const direct = bufsize > kFastTextMax ? buf : fast;
    const int fn = fast_paths_on() ? fast_shortest_text(f, direct) : -1;
    if (fn < 0) return -2;
    const size_t n = static_cast<size_t>(fn);
    if (n < bufsize) {
        if (direct != buf) std::memcpy(buf, fast, n);
        buf[n] = '\0';
        return fn;
    }
    if (bufsize > 0) {
        std::memcpy(buf, fast, bufsize - 1);
        buf[0] = '\0';
    }
    return -1;
}

int to_str_dec(const klp_float_t *f, char *buf, size_t bufsize, bool by_parsing) {
    if (f == nullptr || buf == nullptr) return -1;
    if (!by_parsing) {
        const int r = fast_dec(f, buf, bufsize);
        if (r != -2) return r;
    }
    const uint32_t P = f->_prec;
    const int64_t e = f->_exp;
    if (P < 1 || P > KLP_FLOAT_MAX_PREC || f->_d == nullptr || f->_nlimbs < (P + 63) / 64) return -1;
    if (e < -300000 || e > 300000) return -1;
    Bn M;
    if (!bn_from_mant(M, f)) return -1;
    if (M.is_zero()) return -1;

    // Estimated decimal exponent of the leading digit, and the digit count.
    const int64_t E10 = e - 1 >= 0 ? ((e - 1) * 30103 + 99999) / 100000 : -(((1 - e) * 30103) / 100000);
    const int64_t D = (static_cast<int64_t>(P) * 302 + 999) / 1000 + 3;

    // N = floor(|value| x 10^(D - E10)), value = M x 2^(e - P).
    const int64_t j = D - E10;
    bool sticky = false;
    Bn N;
    if (!N.assign(M)) return -1;
    if (j >= 0 && !mul_pow5(N, static_cast<uint64_t>(j))) return -1;
    const int64_t sh = e - static_cast<int64_t>(P) + j;
    if (sh >= 0) {
        if (!N.shl(static_cast<uint64_t>(sh))) return -1;
    } else {
        sticky = N.low_bits_set(static_cast<uint64_t>(-sh));
        N.shr(static_cast<uint64_t>(-sh));
    }
    if (j < 0) {
        Bn p5, q, r;
        if (!pow5(p5, static_cast<uint64_t>(-j)) || !divrem(q, r, N, p5)) return -1;
        sticky = sticky || !r.is_zero();
        if (!N.assign(q)) return -1;
    }
    Decimal dn;
    if (N.is_zero() || !int_to_decimal(N, dn)) return -1;
    // Trailing zeros are dropped: dn.len is nd, and the leading digit's
    // weight is 10^(E10 - D + (digit count of N) - 1).
    const char *dig = dn.digits.get();
    const size_t nd = dn.len;
    const int64_t E = E10 - D + dn.y - 1;
    const bool neg = f->_sign < 0;
    Out out{buf, bufsize};

    Candidate chosen{dig, 1, E};
    if (nd > 1) {
        klpi::unique_free<char> up_buf(static_cast<char *>(klpi::xmalloc(nd + 1)));
        ParseReadBack by_parse(f);
        IntervalReadBack by_interval;
        ReadBack *rb = nullptr;
        if (up_buf) {
            if (by_parsing) {
                if (by_parse.init(nd + 64)) rb = &by_parse;
            } else if (by_interval.init(M, e, P, E, nd)) {
                rb = &by_interval;
            }
        }
        chosen = Candidate{dig, nd, E};
        if (rb != nullptr) {
            char *ub = up_buf.get();
            auto truncated = [&](size_t k) {
                size_t n = k;
                while (n > 1 && dig[n - 1] == '0') --n;
                return Candidate{dig, n, E};
            };
            auto rounded_up = [&](size_t k) {
                size_t n = 0;
                int eshift = 0;
                take_k(dig, k, ub, &n, &eshift);
                return Candidate{ub, n, E + eshift};
            };
            size_t lo = 1, hi = nd;
            bool failed = false;
            while (lo < hi && !failed) {
                const size_t k = lo + (hi - lo) / 2;
                int a = rb->test(truncated(k));
                int b = a == 1 ? 1 : rb->test(rounded_up(k));
                if (a < 0 || b < 0) failed = true;
                if (a == 1 || b == 1) {
                    hi = k;
                } else {
                    lo = k + 1;
                }
            }
            if (!failed) {
                const size_t k = lo;
                const int d = k < nd ? dig[k] - '0' : 0;
                bool rest = sticky;
                for (size_t i = k + 1; i < nd && !rest; ++i) rest = dig[i] != '0';
                const bool odd = ((dig[k - 1] - '0') & 1) != 0;
                const bool prefer_up = d > 5 || (d == 5 && (rest || odd));
                const Candidate t = truncated(k);
                const Candidate u = rounded_up(k);
                const Candidate &first = prefer_up ? u : t;
                const Candidate &second = prefer_up ? t : u;
                int r = rb->test(first);
                if (r >= 0) chosen = r == 1 ? first : second;
            }
        }
        write_candidate(out, neg, chosen);
        return out.finish() ? static_cast<int>(out.len) : -1;
    }
    write_candidate(out, neg, chosen);
    return out.finish() ? static_cast<int>(out.len) : -1;
}

// Exact hexadecimal form: 1.hhhp+E.
bool to_str_hex(const klp_float_t *f, Out &o) {
    const uint32_t P = f->_prec;
    if (P < 1 || P > KLP_FLOAT_MAX_PREC || f->_d == nullptr || f->_nlimbs < (P + 63) / 64) return false;
    auto bit = [f](int64_t i) -> unsigned {
        if (i < 0) return 0;
        return static_cast<unsigned>((f->_d[i / 64] >> (i % 64)) & 1u);
    };
    if (f->_sign < 0) o.put('-');
    o.put('1');
    const uint32_t ndig = (P + 2) / 4;
    // Digits after trailing zeros are dropped.
    uint32_t last = 0;
    for (uint32_t i = 0; i < ndig; ++i) {
        const int64_t top = static_cast<int64_t>(P) - 2 - 4 * static_cast<int64_t>(i);
        unsigned v = (bit(top) << 3) | (bit(top - 1) << 2) | (bit(top - 2) << 1) | bit(top - 3);
        if (v != 0) last = i + 1;
    }
    if (last > 0) {
        o.put('.');
        for (uint32_t i = 0; i < last; ++i) {
            const int64_t top = static_cast<int64_t>(P) - 2 - 4 * static_cast<int64_t>(i);
            unsigned v = (bit(top) << 3) | (bit(top - 1) << 2) | (bit(top - 2) << 1) | bit(top - 3);
            o.put("0123456789abcdef"[v]);
        }
    }
    o.put('p');
    o.put_signed_exp(static_cast<__int128>(f->_exp) - 1);
    return true;
}

uint32_t fail_text(char *buf, size_t bufsize) {
    if (buf != nullptr && bufsize > 0) buf[0] = '\0';
    return kFail;
}

}  // namespace

int klpf_to_str_dec(const klp_float_t *f, char *buf, size_t bufsize) {
    int r = to_str_dec(f, buf, bufsize, false);
    if (r < 0) fail_text(buf, bufsize);
    return r;
}

int klpf_to_str_dec_readback(const klp_float_t *f, char *buf, size_t bufsize) {
    int r = to_str_dec(f, buf, bufsize, true);
    if (r < 0) fail_text(buf, bufsize);
    return r;
}

extern "C" uint32_t klp_float_to_str(const klp_float_t *f, char *buf, size_t bufsize, uint32_t base) {
    if (f == nullptr || buf == nullptr || bufsize < 2 || (base != 10 && base != 16)) return fail_text(buf, bufsize);
    Out o{buf, bufsize};
    if (klp_float_is_nan(f)) {
        o.put("nan", 3);
    } else if (klp_float_is_inf(f)) {
        if (f->_sign < 0) {
            o.put("ninf", 4);
        } else {
            o.put("inf", 3);
        }
    } else if (klp_float_is_zero(f)) {
        if (f->_sign < 0) o.put('-');
        o.put("0.0", 3);
    } else if (base == 16) {
        if (!to_str_hex(f, o)) return fail_text(buf, bufsize);
    } else {
        int r = klpf_to_str_dec(f, buf, bufsize);
        return r < 0 ? kFail : static_cast<uint32_t>(r);
    }
    if (!o.finish()) return kFail;
    return static_cast<uint32_t>(o.len);
}

extern "C" size_t klp_float_str_bufsize(uint32_t prec, uint32_t base) {
    if (base < 2) return 64;
    if (base == 10) return static_cast<size_t>(prec) * 302 / 1000 + 72;
    uint32_t lg = 31 - static_cast<uint32_t>(__builtin_clz(base));
    return prec / lg + 72;
}

// Fuzz target for the library's text parsers and printers.
//
// Byte 0 picks the parser, byte 1 carries its parameters (base, precision,
// width, flags, buffer size), the rest is the text. Texts with a length are
// handed over in a buffer of exactly that many bytes (no NUL after them), so
// the sanitizer sees any read past the end; NUL-terminated texts get one.
// Printers get both a roomy buffer and a small one picked by the input; a
// printer must then either fail or write a NUL-terminated text that fits.
// Where the library promises a read-back (units printed in their own syntax
// or a profile's, integers, floats at their own precision) it is checked.
#include "kelpix.h"
#include "kelpix_si_units.h"
#include "klp_float.h"
#include "klp_float_dec.h"
#include "klp_float_impl.h"
#include "klp_int.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// kFail is the all-ones value that the printers and readers here return for failure. Every printed
// length below is compared against it before it is used as a length.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// Writes the failed check and its detail (usually the text under test, empty when none is given)
// to stderr, then aborts so the fuzzer records the input as a crash.
[[noreturn]] void fail(const char *what, const char *detail) {
    std::fprintf(stderr, "fuzz_text: %s [%s]\n", what, detail ? detail : "");
    std::abort();
}

void check(bool cond, const char *what, const char *detail = nullptr) {
    if (!cond) fail(what, detail);
}

// A heap copy of the text: `bytes()` has exactly len bytes, `c_str()` the
// same bytes with a NUL after them (the text may hold NULs of its own).
struct Text {
    // Holds exactly len bytes. For an empty text one byte is still allocated so the pointer is
    // never null, but readers are told the length is 0.
    std::unique_ptr<char[]> exact;
    // Holds n + 1 bytes so there is always room for the trailing NUL. C-string readers stop at the
    // first NUL the text itself may contain.
    std::unique_ptr<char[]> terminated;
    // The entry point caps texts at 4096 bytes (plus a short profile prefix in one case), so
    // narrowing to 32 bits keeps the length.
    uint32_t len;
    Text(const uint8_t *p, size_t n)
        : exact(new char[n ? n : 1]), terminated(new char[n + 1]), len(static_cast<uint32_t>(n)) {
        // The copy is skipped for an empty text, since p may then be null.
        if (n) std::memcpy(exact.get(), p, n);
        if (n) std::memcpy(terminated.get(), p, n);
        terminated[n] = '\0';
    }
    const char *bytes() const { return exact.get(); }
    const char *c_str() const { return terminated.get(); }
};

// A buffer of exactly n bytes on the heap, so overruns are reported.
struct Buf {
    std::unique_ptr<char[]> p;
    size_t n;
    // Every byte is filled with 0x5A so later checks can tell the bytes a printer wrote from the
    // ones it left alone. A zero size still allocates one byte, which is filled too.
    explicit Buf(size_t size) : p(new char[size ? size : 1]), n(size) { std::memset(p.get(), 0x5A, size ? size : 1); }
    // For size 0 the printer gets a null pointer together with capacity 0, so the zero-capacity
    // path runs with no storage at all.
    char *get() { return n ? p.get() : nullptr; }
};

// A printer's answer for a buffer of `size` bytes: failure, or a length
// below size with the NUL at that length.
void check_printed(uint32_t r, const Buf &b, const char *what) {
    // A failure is always an acceptable answer, whatever the buffer size.
    if (r == kFail) return;
    // The length excludes the NUL, so it must be strictly below the size. Example: a
    // three-character text needs a buffer of at least 4 bytes; r == 3 with n == 3 aborts.
    check(r < b.n, what, "length does not fit the buffer");
    // The NUL must sit exactly at the returned length, not merely somewhere in the buffer.
    check(b.p[r] == '\0', what, "text not NUL-terminated at its length");
    // strlen matching r rules out a NUL written earlier than the reported length.
    check(std::strlen(b.p.get()) == r, what, "length differs from the text");
}

// ---- Units -------------------------------------------------------------

const char *const kProfiles[] = {"ucum", "unece", "qudt", "qudt-qk", "udunits", "om", "cf"};

// Checks that a parsed unit prints into big and small buffers with the same text under each flag
// set, and that the text parses back. The unit is then printed under every profile, prefixed with
// the profile name and a colon, and that qualified text must parse back to the same unit.
void unit_roundtrips(const value_unit_t &u, uint8_t param) {
    check(klp_unit_valid(u), "a parsed unit is not valid");
    // The small buffer size runs from 0 to 23 and is reused by both loops. Example: param 50 gives
    // 2 bytes, too small for most texts, so the printer must fail cleanly.
    const uint32_t small = param % 24u;
    // Five flag sets: plain, ASCII, reduced, reduced ASCII, and canonical.
    for (uint32_t flags : {0u, KLP_UNIT_FLAG_ASCII, KLP_UNIT_FLAG_REDUCE, KLP_UNIT_FLAG_REDUCE | KLP_UNIT_FLAG_ASCII,
                           KLP_UNIT_FLAG_CANONICAL}) {
        Buf big(4096);
        const uint32_t n = klp_unit_to_string_ex(u, big.get(), 4096, flags);
        check_printed(n, big, "unit printer");
        // A fresh 0x5A-filled buffer of the small size, which may be zero, in which case the
        // printer gets a null pointer.
        Buf tiny(small);
        const uint32_t m = klp_unit_to_string_ex(u, tiny.get(), small, flags);
        check_printed(m, tiny, "unit printer, small buffer");
        // When both prints succeed, the small buffer must hold exactly the big buffer's bytes. A
        // printer may fail for lack of room but may not abbreviate.
        if (n != kFail && m != kFail) check(m == n && std::memcmp(big.p.get(), tiny.p.get(), n) == 0,
                                            "unit printer gives another text in a smaller buffer", big.p.get());
        if (n == kFail) continue;  // e.g. a reduction that would lose a base
        bool ok = false;
        // Parsed by length from the big buffer, so the read-back does not depend on the NUL.
        const value_unit_t back = klp_parse_unit_n(big.p.get(), n, &ok);
        check(ok, "printed unit does not parse back", big.p.get());
        // A reduced print may rewrite the unit into other components, so only convertibility to
        // the original is required. Every other flag set must give back an equal unit.
        if (flags & KLP_UNIT_FLAG_REDUCE)
            check(klp_units_convertible(u, back), "reduced unit does not convert to the original", big.p.get());
        else
            check(klp_unit_equal(u, back), "printed unit parses back to another unit", big.p.get());
    }
    // Every profile is tried for every unit, whatever the input bytes.
    for (const char *ns : kProfiles) {
        Buf big(4096);
        const size_t nslen = std::strlen(ns);
        // The profile name and a colon are written first, and the printer writes right after them.
        // The buffer then holds the profile-qualified text that the unit parser reads.
        std::memcpy(big.p.get(), ns, nslen);
        big.p[nslen] = ':';
        char *out = big.p.get() + nslen + 1;
        // The capacity is what remains of the 4096 bytes after the prefix. Example: for "ucum" the
        // printer gets 4096 - 4 - 1 = 4091 bytes.
        const uint32_t cap = static_cast<uint32_t>(4096 - nslen - 1);
        const uint32_t n = klp_unit_to_profile(ns, u, out, cap);
        // A failed profile print is accepted and skips the read-back for that profile.
        if (n == kFail) continue;
        // check_printed cannot be used here because the Buf starts at the prefix, not at out. The
        // same bound and NUL rule are checked by hand instead.
        check(n < cap && out[n] == '\0', "profile printer overran", ns);
        Buf tiny(small);
        // The small buffer gets only the bare profile code, with no prefix, so its capacity rule
        // is checked alone.
        const uint32_t m = klp_unit_to_profile(ns, u, tiny.get(), small);
        check_printed(m, tiny, "profile printer, small buffer");
        bool ok = false;
        // The length given to the parser covers the prefix, the colon and the code.
        const value_unit_t back = klp_parse_unit_n(big.p.get(), static_cast<uint32_t>(nslen + 1 + n), &ok);
        check(ok, "profile code does not parse back", big.p.get());
        check(klp_unit_equal(u, back), "profile code parses back to another unit", big.p.get());
    }
}

// Parses the text by length, checks that the boolean result and the error code agree, and checks
// that a refused text yields no components. For an accepted text it compares the result with the
// NUL-terminated parser, then runs the print and read-back checks.
void fuzz_unit(const Text &t, uint8_t param) {
    bool ok = false;
    const value_unit_t u = klp_parse_unit_n(t.bytes(), t.len, &ok);
    const error_code_t e = klp_unit_error_code(t.bytes(), t.len);
    // The two entry points must agree: success exactly when the error code is KLP_ERR_NONE.
    check(ok == (e == KLP_ERR_NONE), "parser and error code disagree", t.c_str());
    if (!ok) {
        // A failed parse must still return an empty unit, not a partial one.
        check(u.num_components == 0, "failed parse returned components");
        return;
    }
    // A text with its own NUL would be cut short by the C-string parser, so the comparison is made
    // only for texts without one.
    if (std::memchr(t.bytes(), '\0', t.len) == nullptr) {
        bool ok2 = false;
        const value_unit_t u2 = klp_parse_unit(t.c_str(), &ok2);
        check(ok2 && klp_unit_equal(u, u2), "NUL-terminated parse differs", t.c_str());
    }
    // Only accepted units reach the printers.
    unit_roundtrips(u, param);
}

// Prepends a profile name chosen by the input and a colon to the raw bytes, so the unit parser's
// profile-qualified path is fuzzed through fuzz_unit.
void fuzz_profile_unit(const uint8_t *data, size_t size, uint8_t param) {
    // Seven profiles, chosen by param modulo 7. Example: param 43 gives index 1, "unece".
    const char *ns = kProfiles[param % 7u];
    const size_t nslen = std::strlen(ns);
    // The joined buffer has exactly the prefix plus the data, with no NUL, so the exact-length
    // copy made by Text keeps reads past the end visible.
    std::unique_ptr<uint8_t[]> joined(new uint8_t[nslen + 1 + size]);
    std::memcpy(joined.get(), ns, nslen);
    joined[nslen] = ':';
    if (size) std::memcpy(joined.get() + nslen + 1, data, size);
    // param >> 3 becomes the inner param, so the small-buffer size differs from the profile
    // choice. For param 43 it is 5, a 5-byte small buffer.
    fuzz_unit(Text(joined.get(), nslen + 1 + size), static_cast<uint8_t>(param >> 3));
}

// Parses a type annotation with every out-parameter supplied and checks the unit part against the
// unit parser. It then calls the type helpers on an accepted type and calls the parser again with
// all out-parameters null.
void fuzz_annotation(const Text &t, uint8_t param) {
    // too_long starts true, a value the parser is expected to overwrite, so a stale flag is never
    // mistaken for the parser's own answer.
    bool type_ok = false, unit_ok = false, too_long = true;
    value_unit_t unit;
    // Fills the unit with 0xA5 and sets ulen to 0xEE, so anything the parser leaves unwritten
    // shows up in the checks below.
    std::memset(&unit, 0xA5, sizeof unit);
    // A 256-byte unit text buffer. Since ulen is a uint8_t, indexing it at ulen stays inside.
    Buf ubuf(256);
    uint8_t ulen = 0xEE;
    const value_type_spec_t vt =
        klp_parse_type_annotation(t.bytes(), t.len, &type_ok, &unit_ok, &too_long, &unit, ubuf.get(), &ulen);
    // The unit text is checked only when the parser reports a unit and a non-empty text for it.
    if (unit_ok && ulen != 0) {
        check(ubuf.p[ulen] == '\0', "unit text not NUL-terminated at its length");
        bool ok = false;
        // The text the annotation parser hands back must parse on its own to the same unit it
        // returned.
        const value_unit_t again = klp_parse_unit_n(ubuf.p.get(), ulen, &ok);
        check(ok && klp_unit_equal(again, unit), "annotation unit differs from its text", ubuf.p.get());
    }
    // A refused unit must leave a zero-component unit, overwriting the 0xA5 fill.
    if (!unit_ok) check(unit.num_components == 0, "refused unit left components");
    if (type_ok) {
        (void)klp_min_digits_for_type(vt);
        (void)klpx_datetime_epoch_name(vt);
        (void)klpx_datetime_epoch_mjd(vt);
    }
    // Null out-parameters are skipped.
    (void)klp_parse_type_annotation(t.bytes(), t.len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    (void)param;
}

// Runs the name validators on the C-string form of the text. Identifier and symbol validation must
// agree, and an identifier must pass the string validator over its C-string length. The other
// calls run only for the sanitizer.
void fuzz_names(const Text &t) {
    const bool id = klp_validate_identifier(t.c_str());
    check(id == klp_validate_symbol(t.c_str()), "symbol and identifier disagree", t.c_str());
    // Only the C-string prefix is checked, since the identifier validator sees no further than the
    // first NUL.
    if (id) check(klp_validate_string(t.c_str(), std::strlen(t.c_str())), "identifier is not UTF-8", t.c_str());
    (void)klp_validate_reference(t.c_str());
    (void)klp_validate_string(t.bytes(), t.len);
    (void)klpx_datetime_epoch_index(t.c_str());
    (void)klp_is_special_number_string(t.c_str());
}

// ---- Numbers -----------------------------------------------------------

const uint32_t kBases[] = {2, 3, 4, 8, 10, 12, 16, 32, 36, 37, 58, 62, 64, 85, 0, 1, 63, 86};
// kBases has 18 entries, and each caller picks one with param modulo this count.
constexpr uint32_t kBaseCount = sizeof kBases / sizeof kBases[0];

// Reads the text as a big integer in a base chosen by the input. The value must print within the
// library's bufsize and read back equal, and smaller buffers must fail without touching the
// buffer. A read into caller storage of two 32-bit limbs must succeed exactly when the heap
// record's used-limb count is at most two.
void fuzz_bigint(const Text &t, uint8_t param) {
    // Example: param 23 gives 23 % 18 = 5, base 12.
    const uint32_t base = kBases[param % kBaseCount];
    klp_int_t *n = klp_int_alloc();
    klp_int_t *back = klp_int_alloc();
    if (!n || !back) fail("out of memory", nullptr);
    if (klp_int_from_str(n, t.c_str(), base)) {
        // The buffer is sized by the library's own bound for this bit length and base, so a
        // failure here is reported.
        const size_t need = klp_int_str_bufsize(klp_int_bitlen(n), base);
        Buf b(need);
        const uint32_t len = klp_int_to_str(n, b.get(), need, base);
        // For negative values in bases 64 and 85 neither a successful print nor a read-back is
        // required. The small-buffer check below still runs.
        const bool signed_alpha = (base == 64 || base == 85) && n->negative;
        if (!signed_alpha) {
            check(len != kFail, "integer does not print in its bufsize", t.c_str());
            check_printed(len, b, "integer printer");
            check(klp_int_from_str(back, b.p.get(), base), "printed integer does not read back", b.p.get());
            check(klp_int_cmp(n, back) == 0, "printed integer reads back to another value", b.p.get());
        }
        // Between 0 and 15 bytes, plus half the full length when the full print succeeded.
        // Example: param 0x35 and len 20 give 3 + 10 = 13 bytes.
        const size_t small = (param >> 4) + (len == kFail ? 0u : len / 2);
        Buf tiny(small);
        const uint32_t m = klp_int_to_str(n, tiny.get(), small, base);
        check_printed(m, tiny, "integer printer, small buffer");
        // A failed print must leave every byte at the 0x5A fill, including the first, so not even
        // a NUL is written.
        if (m == kFail)
            for (size_t i = 0; i < small; ++i) check(tiny.p[i] == 0x5A, "failed integer print touched the buffer");
        // A record over two limbs of caller storage never grows.
        uint32_t limbs[2] = {0, 0};
        // The record starts zeroed and borrows the stack array, so the library must work within
        // nlimbs = 2 and never free or grow it.
        klp_int_t fixed{};
        fixed.limbs = limbs;
        fixed.nlimbs = 2;
        const bool fits = klp_int_from_str(&fixed, t.c_str(), base);
        // Success must match exactly whether the heap read needed at most two limbs. Example: a
        // value using three limbs must be refused here.
        check(fits == (n->nused <= 2), "caller storage read disagrees with its capacity", t.c_str());
        if (fits) check(klp_int_cmp(&fixed, n) == 0, "caller storage read gives another value", t.c_str());
    }
    klp_int_free(n);
    klp_int_free(back);
}

// ---- Float fast paths against the general algorithms -------------------
//
// Every text is read with the fast paths on and off, at a precision they
// serve and into the IEEE images they serve, and every value read is printed
// both ways into a roomy and a small buffer: records, images, lengths and
// whole buffers must be the same bytes.

std::string float_state(const klp_float_t *f, bool ok) {
    // The record is flattened into text (success flag, sign, exponent, every limb) so that two
    // whole records compare as strings and the string can go into a failure message.
    std::string s = ok ? "ok " : "fail ";
    s += std::to_string(f->_sign) + " " + std::to_string(f->_exp);
    for (uint32_t i = 0; i < f->_nlimbs; ++i) s += " " + std::to_string(f->_d[i]);
    return s;
}

// Runs fn with the fast paths switched off.
template <typename Fn>
void general_only(Fn fn) {
    // The fast-path switch is shared state. It is turned off only for fn and turned back on
    // afterwards, so the next call in the caller runs on the fast paths again.
    klpf::set_fast_paths(false);
    fn();
    klpf::set_fast_paths(true);
}

void fast_print_matches(const klp_float_t *f, size_t small, const char *text) {
    // Each float is printed into a 96-byte buffer and into the small size chosen by the caller,
    // with fast paths on and off.
    for (size_t size : {size_t{96}, small}) {
        Buf a(size), b(size);
        const uint32_t na = klp_float_to_str(f, a.get(), size, 10);
        uint32_t nb = 0;
        general_only([&] { nb = klp_float_to_str(f, b.get(), size, 10); });
        // The whole buffers are compared, 0x5A fill included, so both printers must also leave the
        // same bytes untouched. A zero size has no storage to compare, and only the lengths are
        // checked.
        check(na == nb && (size == 0 || std::memcmp(a.p.get(), b.p.get(), size) == 0),
              "fast and general float printers differ", text);
    }
}

void fast_vs_general(const Text &t, uint8_t param) {
    const char *s = t.c_str();
    // Three fixed precisions and one from 1 to 53 taken from param.
    const int precs[] = {11, 24, 53, 1 + param % 53};
    // Bits 6 and 7 of param pick the entry. Example: param 0xC5 (197) picks index 3, the precision
    // 1 + 197 % 53 = 39.
    const int prec = precs[(param >> 6) & 3];
    klp_float_t *a = klp_float_alloc(prec);
    klp_float_t *b = klp_float_alloc(prec);
    if (!a || !b) fail("out of memory", nullptr);
    // Both records start as NaN, so a reader that fails leaves comparable states.
    klp_float_set_nan(a);
    klp_float_set_nan(b);
    const bool ra = klp_float_from_str(a, s, 10);
    bool rb = false;
    general_only([&] { rb = klp_float_from_str(b, s, 10); });
    // Success flags, signs, exponents and limbs must match byte for byte.
    check(float_state(a, ra) == float_state(b, rb), "fast and general float readers differ", s);
    // Only regular values are printed. The small buffer ranges from 1 to 32 bytes.
    if (ra && klp_float_is_regular(a)) fast_print_matches(a, (param & 31u) + 1, s);
    klp_float_free(a);
    klp_float_free(b);

    struct Geometry {
        int exp_bits, man_bits, bias;
    };
    // Four layouts given as exponent bits, mantissa bits and bias: 5/10/15, 8/23/127, 11/52/1023,
    // and an 8-bit exponent with a 7-bit mantissa.
    static const Geometry gs[] = {{5, 10, 15}, {8, 23, 127}, {11, 52, 1023}, {8, 7, 127}};
    const Geometry &g = gs[param & 3];
    // The two image arrays are seeded differently, so any word that one call leaves unwritten
    // makes them differ.
    uint32_t ia[2] = {1, 2}, ib[2] = {3, 4};
    klp_float_strtoieee_bin(s, 10, g.exp_bits, g.man_bits, g.bias, ia, 2);
    general_only([&] { klp_float_strtoieee_bin(s, 10, g.exp_bits, g.man_bits, g.bias, ib, 2); });
    check(ia[0] == ib[0] && ia[1] == ib[1], "fast and general IEEE image readers differ", s);
}

// ---- end of the float fast-path block ------------------------------------

const int kPrecisions[] = {1, 2, 11, 24, 53, 64, 113, 237, 1000};

// Reads the text as a float at a precision and base chosen by the input. The value is printed in
// decimal and hexadecimal and must read back to the same record, and smaller buffers must either
// fail with an empty text or print the same text. The double reader, the fast-path comparison and
// the rational reader then run on the same text.
void fuzz_float(const Text &t, uint8_t param) {
    // Nine precisions, from 1 bit to 1000 bits.
    const int prec = kPrecisions[param % 9u];
    // Bit 4 of param selects hexadecimal input.
    const uint32_t base = (param & 0x10) ? 16 : 10;
    klp_float_t *f = klp_float_alloc(prec);
    klp_float_t *g = klp_float_alloc(prec);
    if (!f || !g) fail("out of memory", nullptr);
    if (klp_float_from_str(f, t.c_str(), base)) {
        for (uint32_t out_base : {10u, 16u}) {
            // The library's own size bound for this precision and output base.
            const size_t need = klp_float_str_bufsize(static_cast<uint32_t>(prec), out_base);
            Buf b(need);
            const uint32_t len = klp_float_to_str(f, b.get(), need, out_base);
            if (len == kFail) {
                // Only a decimal print may fail. A hexadecimal print must always fit its bufsize.
                check(out_base == 10, "float does not print in hexadecimal", t.c_str());
                continue;  // decimal exponents beyond the printer's range
            }
            check_printed(len, b, "float printer");
            // g is reset to NaN so a reader that fails cannot leave f's value behind in it.
            klp_float_set_nan(g);
            check(klp_float_from_str(g, b.p.get(), out_base), "printed float does not read back", b.p.get());
            // Two NaNs count as the same. Otherwise sign, exponent and every 64-bit limb must
            // match.
            const bool same = (klp_float_is_nan(f) && klp_float_is_nan(g)) ||
                              (f->_sign == g->_sign && f->_exp == g->_exp &&
                               std::memcmp(f->_d, g->_d, f->_nlimbs * sizeof(uint64_t)) == 0);
            check(same, "printed float reads back to another value", b.p.get());
            // The top three bits of param plus half the full length. Example: param 0xE0 and len
            // 30 give 7 + 15 = 22 bytes.
            const size_t small = (param >> 5) + len / 2;
            Buf tiny(small);
            const uint32_t m = klp_float_to_str(f, tiny.get(), small, out_base);
            check_printed(m, tiny, "float printer, small buffer");
            // A failed print into a non-empty buffer must still leave an empty string.
            if (m == kFail && small >= 1) check(tiny.p[0] == '\0', "failed float print leaves a non-empty buffer");
            if (m != kFail) check(m == len && std::memcmp(tiny.p.get(), b.p.get(), len) == 0,
                                  "float printer gives another text in a smaller buffer", b.p.get());
        }
    }
    (void)klp_float_strtod(t.c_str());
    fast_vs_general(t, param);
    // The rational reader runs only on texts of at most 64 bytes.
    if (t.len <= 64) {
        klp_int_t *num = klp_int_alloc();
        klp_int_t *den = klp_int_alloc();
        if (!num || !den) fail("out of memory", nullptr);
        (void)klp_float_parse_rational(t.c_str(), base, num, den);
        klp_int_free(num);
        klp_int_free(den);
    }
    klp_float_free(f);
    klp_float_free(g);
}

// Writes the text as a binary image of a chosen geometry into a word array that is sometimes one
// word short. A short array must come back all zero. For binary64 decimal input, the image must
// equal the bits of the double from klp_float_strtod.
void fuzz_ieee_image(const Text &t, uint8_t param, uint8_t geom) {
    struct Geometry {
        int exp_bits, man_bits, bias;
    };
    // Twelve geometries given as exponent bits, mantissa bits and bias. They include the standard
    // widths and a few uncommon ones, among them zero-bit mantissas and negative biases.
    const Geometry gs[] = {{5, 10, 15},   {8, 23, 127},     {11, 52, 1023}, {15, 112, 16383}, {19, 236, 262143},
                           {1, 0, 0},     {31, 0, 1},       {4, 3, 7},      {8, 7, 127},      {31, 1000, -5},
                           {2, 40, -100}, {12, 32767, 2047}};
    const Geometry &g = gs[geom % 12u];
    const uint32_t base = (param & 1) ? 16 : 10;
    // Words needed for sign, exponent and mantissa, rounded up. Example: binary64 gives (11 + 52 +
    // 1 + 31) / 32 = 2, and {12, 32767, 2047} gives 1025.
    const int need = (g.exp_bits + g.man_bits + 1 + 31) / 32;
    // Sometimes a word short, to see the geometry refused.
    const int nwords = (param & 2) ? need - 1 : need + (param >> 6);
    // At least one word is allocated even when nwords is 0 or negative. In those cases the reader
    // gets a null pointer.
    std::unique_ptr<uint32_t[]> bits(new uint32_t[nwords > 0 ? nwords : 1]);
    // The 0xA5 fill makes any word the reader does not write stand out.
    if (nwords > 0) std::memset(bits.get(), 0xA5, static_cast<size_t>(nwords) * 4);
    klp_float_strtoieee_bin(t.c_str(), base, g.exp_bits, g.man_bits, g.bias, nwords > 0 ? bits.get() : nullptr,
                            nwords);
    if (nwords > 0 && nwords < need)
        for (int i = 0; i < nwords; ++i) check(bits[i] == 0, "image too small for its geometry is not +0", t.c_str());
    // The binary64 image of a decimal text is the double the decimal reader gives.
    if (g.exp_bits == 11 && g.man_bits == 52 && g.bias == 1023 && base == 10 && nwords >= 2) {
        const double d = klp_float_strtod(t.c_str());
        uint64_t want = 0;
        std::memcpy(&want, &d, sizeof want);
        // Word 0 holds the low 32 bits of the image.
        const uint64_t got = bits[0] | static_cast<uint64_t>(bits[1]) << 32;
        double gd = 0;
        std::memcpy(&gd, &got, sizeof gd);
        // Two NaNs are accepted whatever their payloads. Otherwise the bits must match exactly, so
        // 0 and -0 differ.
        check((d != d && gd != gd) || got == want, "binary64 image and decimal reader disagree", t.c_str());
    }
}

// Builds a type spec from param: family from the low three bits, width from the next bits modulo
// 12, and the caller's base.
value_type_spec_t make_spec(uint8_t param, uint32_t base) {
    static const uint32_t widths[] = {0, 1, 7, 8, 16, 31, 32, 33, 63, 64, 65, 128};
    value_type_spec_t vt{};
    // A family value of 0 is replaced by KLP_FAMILY_SINT, so a zero family never reaches the
    // parsers. Example: param 0x1A gives family 2 and widths[3] = 8.
    vt.family = param & 7u ? (param & 7u) : KLP_FAMILY_SINT;
    vt.width = widths[(param >> 3) % 12u];
    vt.base = base;
    return vt;
}

// Runs the digit validators on the text and checks the 64-bit integer parsers against printing and
// reading back. The range checks and those parsers are also checked against the big-integer
// reader. The integer and double printers get small buffers, and the double readers are compared
// with each other.
void fuzz_digits(const Text &t, uint8_t param, uint8_t extra) {
    const uint32_t base = kBases[param % kBaseCount];
    const char *s = t.c_str();
    (void)klp_validate_digits_for_base(s, base);
    (void)klp_validate_number_in_base(s, base);
    (void)klp_validate_number(s);
    (void)klp_looks_like_double(s);
    // At most the first eight bytes are converted, including any NUL bytes in the text.
    for (uint32_t i = 0; i < t.len && i < 8; ++i) (void)klp_char_to_digit(t.bytes()[i], base);
    static const uint32_t widths[] = {0, 1, 7, 8, 16, 32, 63, 64, 65, 128, 1000, 65536, 70000};
    // Thirteen widths, reaching past 64 bits and up to 70000.
    const uint32_t w = widths[extra % 13u];
    const bool urange = klp_validate_uint_range(s, w, base);
    const bool srange = klp_validate_sint_range(s, w, base);

    const value_type_spec_t vt = make_spec(extra, base);
    // The outputs start at a nonzero value, so a parser that reports success without writing shows
    // up in the read-back.
    int64_t i64 = 0x1234;
    uint64_t u64 = 0x1234;
    const bool is = klp_parse_int64(s, vt, &i64);
    const bool us = klp_parse_uint64(s, vt, &u64);
    // These families, and base 0, are printed and re-parsed in base 10. Range and parser
    // cross-checks below run only when that base equals the input base.
    const uint32_t ebase = (vt.family == KLP_FAMILY_FLOAT_FIX || vt.family == KLP_FAMILY_FLOAT_DEC ||
                            vt.family == KLP_FAMILY_DATETIME || base == 0) ? 10 : base;
    // A parsed value prints back to a text that parses to it again, and lies
    // in the range the range checks accept.
    if (is) {
        char b[80];
        // Flags of 0 give the plain form. An 80-byte buffer holds any 64-bit value in the bases
        // used.
        const uint32_t n = klp_format_int64(b, sizeof b, i64, ebase, 0);
        if (n != kFail) {
            int64_t again = 0;
            check(klp_parse_int64(b, vt, &again) && again == i64, "int64 text does not read back", b);
        }
        if (vt.width >= 1 && vt.width <= 63 && vt.family == KLP_FAMILY_SINT && ebase == base)
            check(klp_validate_sint_range(s, vt.width, ebase), "parsed int64 fails its range check", s);
    }
    if (us) {
        char b[80];
        const uint32_t n = klp_format_uint64(b, sizeof b, u64, ebase, 0);
        if (n != kFail) {
            uint64_t again = 0;
            check(klp_parse_uint64(b, vt, &again) && again == u64, "uint64 text does not read back", b);
        }
        if (vt.width >= 1 && vt.width <= 63 && vt.family == KLP_FAMILY_UINT && ebase == base)
            check(klp_validate_uint_range(s, vt.width, ebase), "parsed uint64 fails its range check", s);
    }
    // The range checks and the 64-bit parsers against the big-integer reader.
    if (base != 0 && klp_validate_digits_for_base(s, base) && !klp_is_special_number_string(s)) {
        klp_int_t *v = klp_int_alloc();
        if (!v) fail("out of memory", nullptr);
        if (klp_int_from_str(v, s, base)) {
            const uint32_t bits = klp_int_bitlen(v);
            const bool neg = v->negative && bits != 0;
            // pow2 is true when only the top bit of the magnitude is set, that is, the magnitude
            // is a power of two.
            const bool pow2 = bits != 0 && klp_int_getbit(v, static_cast<int>(bits - 1)) == 1 && [&] {
                for (uint32_t i = 0; i + 1 < bits; ++i)
                    if (klp_int_getbit(v, static_cast<int>(i))) return false;
                return true;
            }();
            if (w >= 1 && w <= 32768) {
                // A negative value fits w signed bits if its magnitude is below 2^(w-1) or exactly
                // 2^(w-1). Example: with w = 8, -128 has bitlen 8 and is a power of two, so it
                // fits; -129 does not; +128 needs bitlen ≤ 7, so it does not.
                const bool sfits = neg ? (bits <= w - 1 || (bits == w && pow2)) : bits <= w - 1;
                check(srange == sfits, "signed range check disagrees with the value", s);
                // The unsigned range check is compared only for texts without a leading minus
                // sign.
                if (s[0] != '-') check(urange == (bits <= w), "unsigned range check disagrees with the value", s);
            }
            if (vt.family == KLP_FAMILY_SINT && ebase == base && vt.width >= 1 && vt.width <= 63) {
                int64_t ref = 0;
                // Uses the same fit rule as the signed range check, at the spec's width.
                // klp_int_to_int64 supplies the reference value.
                const bool fits = (neg ? (bits <= vt.width - 1 || (bits == vt.width && pow2)) : bits <= vt.width - 1) &&
                                  klp_int_to_int64(v, &ref);
                check(is == fits, "int64 parser and big-integer reader disagree on the range", s);
                if (is) check(i64 == ref, "int64 parser and big-integer reader disagree on the value", s);
            }
            if (vt.family == KLP_FAMILY_UINT && ebase == base && vt.width >= 1 && vt.width <= 63 && s[0] != '-') {
                uint64_t ref = 0;
                // A nonnegative value fits when its bit length is at most the width. Example:
                // width 8 accepts 255 (8 bits) and rejects 256.
                const bool fits = bits <= vt.width && klp_int_to_uint64(v, &ref);
                check(us == fits, "uint64 parser and big-integer reader disagree on the range", s);
                if (us) check(u64 == ref, "uint64 parser and big-integer reader disagree on the value", s);
            }
        }
        klp_int_free(v);
    }
    // Small output buffers for the integer printers.
    {
        // Sizes 0 to 15 come from the top nibble of extra. The low seven bits of extra are passed
        // as printer flags.
        const size_t small = extra >> 4;
        Buf b(small);
        // Fixed values are used when the parse failed, so the small-buffer path runs on every
        // input.
        const uint32_t n = klp_format_int64(b.get(), small, is ? i64 : -12345, ebase, extra & 0x7F);
        check_printed(n, b, "int64 printer, small buffer");
        Buf c(small);
        const uint32_t m = klp_format_uint64(c.get(), small, us ? u64 : 12345u, ebase, extra & 0x7F);
        check_printed(m, c, "uint64 printer, small buffer");
    }

    double d = 0;
    const bool parsed = klp_parse_double_in_base(s, base, &d);
    // For decimal text, klp_float_strtod and klp_parse_double_in_base must agree, comparing
    // signbit as well so 0 and -0 are told apart.
    if (parsed && base == 10) {
        // Three correctly rounded readers of the same decimal text agree.
        const double viastrtod = klp_float_strtod(s);
        check((d != d && viastrtod != viastrtod) ||
                  (d == viastrtod && std::signbit(d) == std::signbit(viastrtod)),
              "klp_float_strtod and klp_parse_double_in_base disagree", s);
    }
    // Below the normal range the 53-bit float rounds twice on its way to a
    // double, so only normal and infinite results are compared.
    if (parsed && (base == 10 || base == 16) && (std::isnormal(d) || std::isinf(d))) {
        // A 53-bit float, whose conversion to double is compared with the double reader.
        klp_float_t *f = klp_float_alloc(53);
        if (!f) fail("out of memory", nullptr);
        double viafloat = 0;
        check(klp_float_from_str(f, s, base) && klp_float_to_double(f, &viafloat),
              "float reader refuses a text the double reader takes", s);
        check((d != d && viafloat != viafloat) || (d == viafloat && std::signbit(d) == std::signbit(viafloat)),
              "float reader at 53 bits and double reader disagree", s);
        klp_float_free(f);
    }
    if (parsed && d == d) {
        // A 64-bit float spec in the input base, used to print the double and read it back.
        value_type_spec_t fvt{KLP_FAMILY_FLOAT, 64, base};
        // Sizes 2 to 65, from the top six bits of extra.
        const size_t small = 2 + (extra >> 2);
        for (size_t size : {size_t{64}, small}) {
            Buf b(size);
            const uint32_t n = klp_format_double(b.get(), size, d, fvt);
            check_printed(n, b, "double printer");
            // Only the 64-byte print is read back. The small one is checked just for length and
            // NUL.
            if (n != kFail && size == 64) {
                double again = 0;
                check(klp_parse_double(b.p.get(), fvt, &again) && (again == d) &&
                          std::signbit(again) == std::signbit(d),
                      "printed double does not read back", b.p.get());
            }
        }
    }
    (void)klp_parse_double(s, vt, &d);
}

void fuzz_fits_fix(const Text &t, uint8_t param, uint8_t extra) {
    static const uint32_t totals[] = {0, 1, 8, 16, 32, 33, 64, 128, 255, 256, 257};
    const uint32_t total = totals[param % 11u];
    // frac ranges from 0 to total + 1 for a nonzero total and takes extra unchanged when total is
    // 0. Example: total 8 and extra 23 give 23 % 10 = 3.
    const uint32_t frac = total ? extra % (total + 2) : extra;
    const uint32_t base = (param & 0x80) ? 16 : 10;
    (void)klp_float_str_fits_fix(t.c_str(), base, total, frac);
}

void fuzz_version(const uint8_t *data, size_t size, uint8_t param) {
    uint16_t major = 0, minor = 0;
    // The bytes are copied to a heap buffer of exactly their size, so a read past the end is
    // reported. At least one byte is allocated for empty input.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    (void)klpx_peek_version(copy.get(), size, (param & 1) ? &major : nullptr, (param & 2) ? &minor : nullptr);
}

// ==== Decimal interchange images (begin) =====================================
// Text to decimal16 ... decimal256 images at every width, and arbitrary
// images decoded. An image the text reader writes is canonical: decoded at
// enough precision it encodes to itself. Any decoded image, encoded and
// decoded again at that precision, keeps its value. Decoding with the
// Karatsuba squares turned off gives the same bits.

struct DecWidth {
    // width is the format's size in bits and words the number of 32-bit words its image needs.
    // digits is used only to derive the working precision.
    uint32_t width;
    int32_t words;
    int digits;
};
const DecWidth kDecWidths[] = {{16, 1, 2}, {32, 1, 7}, {64, 2, 16}, {128, 4, 34}, {256, 8, 70}};

// Clears eight words (32 bytes) before encoding, so every caller's array must hold eight words.
// Decimal16 lands in the low half of word 0, and decimal64 is split low word first.
void dec_encode(const DecWidth &dw, const klp_float_t *f, uint32_t *w) {
    std::memset(w, 0, 32);
    switch (dw.width) {
    case 16: { uint16_t v = 0; klp_float_to_dec16(f, &v); w[0] = v; break; }
    case 32: klp_float_to_dec32(f, w); break;
    case 64: { uint64_t v = 0; klp_float_to_dec64(f, &v); w[0] = static_cast<uint32_t>(v); w[1] = static_cast<uint32_t>(v >> 32); break; }
    case 128: klp_float_to_dec128(f, w); break;
    default: klp_float_to_dec256(f, w); break;
    }
}

// Reads the image in the same word order dec_encode writes, returning the decoder's success flag.
bool dec_decode(const DecWidth &dw, klp_float_t *f, const uint32_t *w) {
    switch (dw.width) {
    case 16: return klp_float_from_dec16(f, static_cast<uint16_t>(w[0]));
    case 32: return klp_float_from_dec32(f, w[0]);
    case 64: return klp_float_from_dec64(f, w[0] | static_cast<uint64_t>(w[1]) << 32);
    case 128: return klp_float_from_dec128(f, w);
    default: return klp_float_from_dec256(f, w);
    }
}

bool same_float(const klp_float_t *a, const klp_float_t *b) {
    // Precision must also match, so the two records must have been allocated alike.
    if (a->_exp != b->_exp || a->_sign != b->_sign || a->_prec != b->_prec) return false;
    // Limbs are compared only for regular values. Zeros, infinities and NaNs are told apart by
    // sign and exponent alone.
    return !klp_float_is_regular(a) || std::memcmp(a->_d, b->_d, sizeof(uint64_t) * a->_nlimbs) == 0;
}

// A decimal256 image whose exponent lies within 20000 of the bias.
bool dec256_near_middle(const uint32_t *w) {
    // Takes the 20 bits starting at bit 11 of the top word as the biased exponent.
    const int64_t be = static_cast<int64_t>(w[7] >> 11 & 0xFFFFFu);
    return be > 611867 - 20000 && be < 611867 + 20000;
}

// Converts the text to a decimal image of a chosen width, into an array sometimes one word short.
// An accepted image must decode and re-encode to itself. The text's bytes are then decoded as an
// image at a small and a wide precision, and the result must survive an encode and decode. On
// narrower formats the decode is also compared with the Karatsuba squares turned off.
void fuzz_decimal(const Text &t, uint8_t param, uint8_t extra) {
    const DecWidth &dw = kDecWidths[param % 5u];
    // Enough bits that a canonical image survives the trip through binary.
    const int wide = 4 * dw.digits + 8;
    klp_float_t *f = klp_float_alloc(wide);
    klp_float_t *g = klp_float_alloc(wide);
    if (!f || !g) fail("out of memory", nullptr);

    // Text, sometimes with a word too few.
    const int32_t words = (param & 8) ? dw.words - 1 : dw.words + (extra & 1);
    uint32_t out[9];
    // Nine words filled with 0xA5, so a refused text can be shown to have written nothing.
    std::memset(out, 0xA5, sizeof out);
    const bool ok = klp_float_strtodec(t.c_str(), dw.width, words > 0 ? out : nullptr, words);
    if (!ok) {
        for (uint32_t x : out) check(x == 0xA5A5A5A5u, "refused decimal text wrote the image", t.c_str());
    } else {
        // Success with fewer words than the format needs is reported.
        check(words >= dw.words, "decimal image written into too few words", t.c_str());
        // Spare words beyond the image must come back zero.
        for (int32_t i = dw.words; i < words; ++i) check(out[i] == 0, "spare word not cleared", t.c_str());
        if (dw.width == 16) check(out[0] >> 16 == 0, "decimal16 image has high bits", t.c_str());
        if (dw.width == 256 && !dec256_near_middle(out)) {
            // Too costly under the fuzzer's instrumentation (see below).
        } else if (!dec_decode(dw, f, out)) {
            fail("decoder refused an encoded image", t.c_str());
        } else if (!klp_float_is_nan(f)) {
            uint32_t again[8];
            dec_encode(dw, f, again);
            check(std::memcmp(again, out, 4 * static_cast<size_t>(dw.words)) == 0,
                  "canonical decimal image does not survive decoding", t.c_str());
        }
    }

    // The text's bytes as an image (zero-padded), decoded at a precision
    // picked by the input and at the wide one.
    uint32_t img[8] = {};
    // At most 32 bytes are copied, and the rest stays zero.
    std::memcpy(img, t.bytes(), t.len < 32 ? t.len : 32);
    if (dw.width == 16) img[0] &= 0xFFFF;
    // Decimal256 exponents far from the middle cost a power of five of up to
    // 1.4 million bits (the unit tests cover them); here they stay near the
    // bias.
    if (dw.width == 256) {
        // A signed byte from bits 20 to 27 of the top word, times 64, moves the exponent off the
        // bias by -8192 to +8128.
        const uint32_t be = 611867u + static_cast<uint32_t>(static_cast<int8_t>(img[7] >> 20 & 0xFF)) * 64u;
        // The mask keeps the top bit and the low 11 bits, and the new exponent fills bits 11
        // through 30.
        img[7] = (img[7] & 0x800007FFu) | (be << 11);
    }
    // A precision from 1 to 300 bits. This decode only has to succeed.
    klp_float_t *h = klp_float_alloc(1 + extra % 300);
    if (!h) fail("out of memory", nullptr);
    check(dec_decode(dw, h, img), "decoder refused an image", t.c_str());
    check(dec_decode(dw, f, img), "decoder refused an image at the wide precision", t.c_str());
    uint32_t re[8];
    dec_encode(dw, f, re);
    check(dec_decode(dw, g, re), "decoder refused an encoded image", t.c_str());
    // Checks that the value keeps its sign, exponent, precision and, for regular values, its limbs
    // after one encode and decode.
    check(same_float(f, g), "decoded image changes value through encoding", t.c_str());
    // The schoolbook products alone need about a second for decimal256's
    // extremes; they are compared on the narrower formats.
    if ((param & 0x80) && dw.width <= 128) {
        // The Karatsuba switch is shared state. It is turned back on before the check, so a
        // failing check cannot leave it off.
        klpf_dec_karatsuba = false;
        const bool r = dec_decode(dw, g, img);
        klpf_dec_karatsuba = true;
        check(r && same_float(f, g), "schoolbook and Karatsuba powers of five disagree", t.c_str());
    }
    klp_float_free(h);
    klp_float_free(g);
    klp_float_free(f);
}
// ==== Decimal interchange images (end) =======================================

}  // namespace

// ==== Document tree: lookup by path (begin) ==================================
// Every input's text, up to its first NUL as a path arrives on a command
// line, is looked up in a fixed hand-built tree and the answer compared with
// a plain reference resolver written here over std::string.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kelpix_dom.h"

namespace {

// Builds one document tree and records every node reachable from it in nodes. That set lets a
// lookup result be checked for membership in the tree.
struct DomFixture {
    klp_dom_doc_t *doc = nullptr;
    std::set<const klp_dom_node_t *> nodes;

    // A leaf holding v.
    static klp_dom_node_t *num(int64_t v) { return klp_dom_node_from_i64(v); }
    // An array of the given items, sharing the library's constant one-dimensional dims record.
    static klp_dom_node_t *arr(std::initializer_list<klp_dom_node_t *> items) {
        klp_dom_node_t *a = klp_dom_node_alloc(KLP_DOM_ARRAY);
        for (klp_dom_node_t *e : items) klp_dom_array_append(a, e);
        a->ext.dims = const_cast<klp_dom_dims_t *>(&klp_dom_dims_1d);
        return a;
    }
    // Rows of the given lengths filled with 0, 1, 2, ... (or with `inner`
    // nodes when given).
    static klp_dom_node_t *rows(std::initializer_list<uint32_t> lens, bool nested = false) {
        // The dims record comes from calloc, so num_dims starts at 0 and unset row lengths are 0.
        klp_dom_node_t *a = klp_dom_node_alloc(KLP_DOM_ARRAY);
        auto *d = static_cast<klp_dom_dims_t *>(std::calloc(1, sizeof(klp_dom_dims_t)));
        int64_t v = 0;
        for (uint32_t len : lens) {
            // Row lengths are stored only while the record has room for them, but num_dims counts
            // every row. Example: rows({2, 2}) gives items 0, 1, 2, 3 over two rows of two.
            if (d->num_dims < KLP_DOM_MAX_ROW_LENGTHS) d->rows_per_dim[d->num_dims] = len;
            ++d->num_dims;
            for (uint32_t i = 0; i < len; ++i, ++v) klp_dom_array_append(a, nested ? arr({num(v)}) : num(v));
        }
        a->ext.dims = d;
        return a;
    }
    // Members are added without a duplicate check, so the same key may appear twice, as "a" does
    // inside "a".
    static klp_dom_node_t *strct(std::initializer_list<std::pair<const char *, klp_dom_node_t *>> members) {
        klp_dom_node_t *s = klp_dom_node_alloc(KLP_DOM_STRUCT);
        for (const auto &[k, v] : members) klp_dom_struct_add_nocheck(s, k, static_cast<uint32_t>(std::strlen(k)), v);
        return s;
    }
    // Walks arrays and struct members recursively, adding every node it reaches.
    void collect(const klp_dom_node_t *n) {
        nodes.insert(n);
        for (uint32_t i = 0; i < klp_dom_array_count(n); ++i) collect(klp_dom_array_at(n, i));
        for (uint32_t i = 0; i < klp_dom_struct_count(n); ++i) collect(klp_dom_struct_entries(n)[i].value);
    }
    DomFixture() {
        doc = klp_dom_doc_create();
        klp_dom_node_t *deep = num(33);
        // Wraps 33 in 34 levels of one-element arrays.
        for (int i = 0; i < 34; ++i) deep = arr({deep});
        const std::string long_key(255, 'k');
        // The keys include duplicates ("x"), a 255-character key, and keys holding path
        // punctuation ("a.b", "q]").
        const std::pair<std::string, klp_dom_node_t *> top[] = {
            {"a", strct({{"b", arr({strct({{"c", num(7)}})})}, {"d", rows({2, 2})}, {"a", strct({})}})},
            {"m", rows({1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
            {"u", rows({2, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
            {"n", rows({2, 2}, true)},
            {"v", arr({num(1), num(2), num(3)})},
            {"x", num(5)},
            {"x", num(6)},
            {"s", klp_dom_node_alloc(KLP_DOM_STRING)},
            {"z", klp_dom_node_alloc(KLP_DOM_NULL)},
            {"a.b", num(8)},
            {"q]", num(9)},
            {long_key, num(255)},
            {"deep", deep},
        };
        // Added without duplicate checks, so both "x" entries stay in the document.
        for (const auto &[k, v] : top) klp_dom_doc_add_nocheck(doc, k.data(), static_cast<uint32_t>(k.size()), v);
        // Collects from every top-level value, so the set covers the whole tree.
        for (uint32_t i = 0; i < klp_dom_doc_count(doc); ++i) collect(klp_dom_doc_entries(doc)[i].value);
    }
};

// Returns the first entry whose key matches, so for the duplicate "x" a lookup gives the node
// holding 5.
const klp_dom_node_t *ref_entry(const klp_dom_entry_t *e, uint32_t count, const std::string &key) {
    for (uint32_t i = 0; i < count; ++i)
        if (key == e[i].key) return e[i].value;
    return nullptr;
}

// Resolves a path of dot-separated keys, each optionally followed by bracketed decimal subscripts.
// Missing nodes, wrong types and malformed syntax return null. Since a key ends at the next '.' or
// '[', the top-level key "a.b" is read as key "a", then member "b", while "q]" is matched as a
// key.
const klp_dom_node_t *ref_lookup(const klp_dom_doc_t *doc, std::string path) {
    // A single leading dot is dropped. Example: ".x" resolves like "x".
    if (!path.empty() && path[0] == '.') path.erase(0, 1);
    const klp_dom_node_t *cur = nullptr;
    size_t pos = 0;
    for (bool first = true;; first = false) {
        const size_t end = std::min(path.find_first_of(".[", pos), path.size());
        const std::string key = path.substr(pos, end - pos);
        // Empty keys are refused, including those from a trailing or doubled dot, and so are keys
        // longer than 255 characters.
        if (key.empty() || key.size() > 255) return nullptr;
        if (first) {
            cur = ref_entry(doc->entries, doc->count, key);
        } else {
            if (cur->type != KLP_DOM_STRUCT) return nullptr;
            cur = ref_entry(cur->val.members.entries, cur->val.members.count, key);
        }
        if (cur == nullptr) return nullptr;
        pos = end;
        std::vector<unsigned __int128> idx;
        while (pos < path.size() && path[pos] == '[') {
            const size_t close = path.find(']', pos);
            if (close == std::string::npos) return nullptr;
            const std::string digits = path.substr(pos + 1, close - pos - 1);
            // A subscript must be one or more ASCII digits.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return nullptr;
            const size_t nz = digits.find_first_not_of('0');
            // At most ten digits after leading zeros are accepted, so "[00000000001]" is kept and
            // an eleven-digit number is refused before stoull.
            if (nz != std::string::npos && digits.size() - nz > 10) return nullptr;
            const unsigned __int128 v = std::stoull(digits);
            if (v > 0xFFFFFFFFu) return nullptr;
            idx.push_back(v);
            pos = close + 1;
        }
        // More than 32 subscripts after one key returns null.
        if (idx.size() > 32) return nullptr;
        for (size_t i = 0; i < idx.size();) {
            if (cur->type != KLP_DOM_ARRAY) return nullptr;
            const klp_dom_dims_t *d = cur->ext.dims;
            unsigned __int128 at;
            // An array with more than one row takes two subscripts, a row and then a column.
            if (d != nullptr && d->num_dims > 1) {
                if (i + 1 >= idx.size() || idx[i] >= d->num_dims) return nullptr;
                const unsigned __int128 row = idx[i], col = idx[i + 1];
                unsigned __int128 start = 0, len;
                if (row < 8) {
                    // For a row below 8 the start is the sum of the earlier row lengths. Example:
                    // "a.d[1][1]" gives start 2 and index 3, the leaf holding 3.
                    for (unsigned __int128 r = 0; r < row; ++r) start += d->rows_per_dim[static_cast<size_t>(r)];
                    len = d->rows_per_dim[static_cast<size_t>(row)];
                } else {
                    // For row 8 and above, the first eight row lengths must be equal and nonzero,
                    // and the start is row × len. Example: "m[9][0]" gives start 9 and the leaf
                    // holding 9, while "u[9][0]" is refused because u's first row has length 2.
                    len = d->rows_per_dim[0];
                    for (int r = 0; r < 8; ++r)
                        if (d->rows_per_dim[r] != len || len == 0) return nullptr;
                    start = row * len;
                }
                if (col >= len) return nullptr;
                at = start + col;
                i += 2;
            } else {
                // A one-dimensional array takes a single subscript as a direct index.
                at = idx[i++];
            }
            // The index is compared with the item count before any item is read.
            if (at >= cur->val.arr.count) return nullptr;
            cur = cur->val.arr.items[static_cast<size_t>(at)];
        }
        // A path that ends after a key or its subscripts returns the node reached.
        if (pos == path.size()) return cur;
        // Anything else after a subscript or key must be a dot leading to the next key.
        if (path[pos] != '.') return nullptr;
        ++pos;
    }
}

void fuzz_dom_lookup(const Text &t) {
    // The fixture is built on the first call and shared by every later input.
    static const DomFixture fixture;
    const klp_dom_node_t *got = klp_dom_lookup(fixture.doc, t.c_str());
    // Any non-null result must be a node collected from the fixture.
    check(got == nullptr || fixture.nodes.count(got) == 1, "lookup returned a node outside the tree", t.c_str());
    // The library and the reference must return the same node pointer, not just equal values.
    check(got == ref_lookup(fixture.doc, t.c_str()), "lookup disagrees with the reference resolver", t.c_str());
}

}  // namespace
// ==== Document tree: lookup by path (end) ====================================

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Inputs shorter than two bytes are ignored, since bytes 0 and 1 select the target and its
    // parameters.
    if (size < 2) return 0;
    const uint8_t which = data[0];
    const uint8_t param = data[1];
    data += 2;
    size -= 2;
    // The float and integer readers are linear-to-quadratic in the text;
    // long texts only slow the search without reaching new code.
    if (size > 4096) size = 4096;
    // The first text byte is read as a second parameter. The targets that use it get the text
    // without that byte.
    const uint8_t extra = size ? data[0] : 0;
    // The tree lookup runs on every input, whatever target byte 0 selects.
    fuzz_dom_lookup(Text(data, size));  // document tree lookup, see its block above
    // Byte 0 modulo 12 picks the target.
    switch (which % 12u) {
    case 0: fuzz_unit(Text(data, size), param); break;
    case 1: fuzz_profile_unit(data, size, param); break;
    case 2: fuzz_annotation(Text(data, size), param); break;
    case 3: fuzz_names(Text(data, size)); break;
    case 4: fuzz_bigint(Text(data, size), param); break;
    case 5: fuzz_float(Text(data, size), param); break;
    // Targets that need extra skip empty texts, so extra is always a real input byte for them.
    case 6: if (size) fuzz_ieee_image(Text(data + 1, size - 1), param, extra); break;
    case 7: if (size) fuzz_digits(Text(data + 1, size - 1), param, extra); break;
    case 8: if (size) fuzz_fits_fix(Text(data + 1, size - 1), param, extra); break;
    case 9: fuzz_version(data, size, param); break;
    case 10: fuzz_unit(Text(data, size), param); break;
    case 11: if (size) fuzz_decimal(Text(data + 1, size - 1), param, extra); break;  // see its block above
    }
    return 0;
}

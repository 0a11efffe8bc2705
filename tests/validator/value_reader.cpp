/*
 * Collects what a reader's data events deliver for one document held in memory. read_values
 * installs on_verified as the reader's callback, with the returned ValueRead as its userdata. Each
 * data event that is not an octet chunk becomes a DataSeen holding copies of its texts, its type
 * and its conversion result. The big-integer numerator and denominator of a conversion become
 * exact GMP values by way of their decimal text.
 */
#include "value_reader.h"

namespace klpx_vtest {

mpz_class to_mpz(const klp_int_t *n) {
    if (!n) return 0;
    // The buffer is sized from the bit length for base 10. The text is then cut to the length the
    // conversion reports, so unused trailing bytes never reach mpz_class.
    std::string buf(klp_int_str_bufsize(klp_int_bitlen(n), 10), '\0');
    const uint32_t len = klp_int_to_str(n, buf.data(), buf.size(), 10);
    if (len == 0xFFFFFFFFu) return -999999;
    return mpz_class(buf.substr(0, len), 10);
}

namespace {

std::string unit_text(const value_unit_t &u) {
    char buf[512];
    const uint32_t n = klp_unit_to_string(u, buf, sizeof buf);
    return n == KLP_UNIT_TEXT_FAILED ? "?" : std::string(buf, n);
}

bool on_verified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    // Other events and octet chunks are skipped, and returning true keeps the reader going.
    if (ev != KLPX_EV_DATA || d->token_type == KLP_TOKEN_OCTETS) return true;
    DataSeen s;
    s.token = d->token_type;
    s.type = d->type;
    s.text.assign(d->data, d->length);
    s.has_frac = d->frac_data != nullptr;
    if (d->frac_data) s.frac.assign(d->frac_data, d->frac_length);
    s.converted = d->converted;
    if (d->converted) {
        s.conv_has_text = d->conv.text != nullptr;
        if (d->conv.text) s.conv_text.assign(d->conv.text, d->conv.length);
        s.conv_base = d->conv.base;
        s.conv_unit = unit_text(d->conv.unit);
        const mpz_class num = to_mpz(d->conv.num), den = to_mpz(d->conv.den);
        // A zero denominator leaves conv_value at its default of zero instead of dividing.
        if (den != 0) {
            s.conv_value = mpq_class(num, den);
            s.conv_value.canonicalize();
        }
    }
    static_cast<ValueRead *>(ud)->data.push_back(std::move(s));
    return true;
}

}  // namespace

ValueRead read_values(const std::string &doc, const klpx_read_flags_t *flags) {
    ValueRead out;
    klpx_read_flags_t f{};
    // The caller's flags are copied, but userdata and on_verified are always overwritten so that
    // events land in out.
    if (flags) f = *flags;
    f.userdata = &out;
    f.on_verified = on_verified;
    klpx_reader_t *r = klpx_reader_create();
    if (klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f)) out.ok = klpx_read(r);
    out.error = klpx_reader_get_error(r);
    klpx_reader_destroy(r);
    return out;
}

}  // namespace klpx_vtest

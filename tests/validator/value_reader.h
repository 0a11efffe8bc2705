// Reads a small document and keeps what its data events delivered: the
// value text, the fraction digits, the type and the conversion result, for
// the tests of value checks, datetimes and conversions.
#ifndef KLPX_VALUE_READER_H
#define KLPX_VALUE_READER_H

#include "kelpix.h"
#include "klp_int.h"

#include <gmpxx.h>

#include <string>
#include <vector>

namespace klpx_vtest {

struct DataSeen {
    uint32_t token = 0;
    value_type_spec_t type{};
    std::string text;
    std::string frac;
    bool has_frac = false;
    bool converted = false;
    bool conv_has_text = false;
    std::string conv_text;
    uint32_t conv_base = 0;
    std::string conv_unit;  // canonical text of the target unit
    mpq_class conv_value;   // num/den as delivered
};

struct ValueRead {
    bool ok = false;
    error_code_t error = KLP_ERR_NONE;
    std::vector<DataSeen> data;  // data events of values (octet chunks left out)
};

ValueRead read_values(const std::string &doc, const klpx_read_flags_t *flags = nullptr);

// The exact value of a big integer, through its decimal text.
mpz_class to_mpz(const klp_int_t *n);

}  // namespace klpx_vtest

#endif

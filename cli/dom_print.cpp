// Document-tree values in document notation, and doubles as short text.
#include "dom_print.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "klp_datetime.h"

namespace {

void put_tabs(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) std::fputc('\t', stdout);
}

void put_bytes(const char *data, uint32_t len) {
    if (data != nullptr && len > 0) std::fwrite(data, 1, len, stdout);
}

// An integer node's value in decimal, as stored: unsigned for uint up to 64
// bits, signed for the other families up to 64 bits (unsigned when a payload
// cannot be read as signed), the big integer's text when wider.
void put_plain_integer(const klp_dom_node_t *node) {
    const value_type_spec_t vt = node->value_type;
    // Wider than 64 bits, the value comes from the library's base-10 text, which is freed after
    // printing; when no text comes back, the word null is printed instead.
    if (vt.width > 64) {
        char *text = klp_dom_int_to_str(node, 10);
        std::fputs(text != nullptr ? text : "null", stdout);
        klp_dom_free_string(text);
        return;
    }
    int64_t v = 0;
    if (vt.family != KLP_FAMILY_UINT && klp_dom_get_i64(node, &v))
        std::fprintf(stdout, "%" PRId64, v);
    else
        std::fprintf(stdout, "%" PRIu64, static_cast<uint64_t>(node->val.int_val));
}

// Datetimes on any of these four epochs keep their plain seconds count and never get ISO text.
bool is_gnss_epoch(const char *name) {
    return std::strcmp(name, "gps") == 0 || std::strcmp(name, "galileo") == 0 || std::strcmp(name, "glonass") == 0 ||
           std::strcmp(name, "beidou") == 0;
}

// A datetime with sub-second digits as ISO text in UTC. False when it is to
// print as its plain count of seconds instead.
bool put_datetime_iso(const klp_dom_node_t *node) {
    uint32_t frac_len = 0;
    const char *frac = klp_dom_get_datetime_fraction(node, &frac_len);
    // Without fraction digits there is nothing ISO would add, so the caller prints the integer.
    if (frac == nullptr || frac_len == 0) return false;
    int64_t seconds = 0;
    if (!klp_dom_get_i64(node, &seconds)) return false;
    uint32_t index = node->value_type.base;
    if (index >= KLP_EPOCH_COUNT) index = 0;  // taken as unix
    const klp_epoch_entry_t &epoch = klp_epoch_table[index];
    if (is_gnss_epoch(epoch.name)) return false;
    // TAI counts go through the library's TAI-to-UTC step; every other epoch is shifted by its
    // modified Julian day number.
    klp_datetime_t dt{};
    if (std::strcmp(epoch.name, "tai") == 0)
        klp_dt_tai_seconds_to_utc(&dt, seconds);
    else
        klp_dt_epoch_seconds_to_datetime(&dt, epoch.mjd, seconds);
    const klp_gregorian_date_t &d = dt.date;
    // Only month 1..12 and day 1..31 are checked, not the length of the month.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
    // The format below has a four-digit year, so years below 0 or above 9999 drop their fraction
    // digits, with a warning on standard error.
    if (d.year < 0 || d.year > 9999) {
        cwe("warning: sub-second digits '.%.*s' omitted: UTC year %lld has no ISO literal\n", static_cast<int>(frac_len),
            frac, static_cast<long long>(d.year));
        return false;
    }
    // The fraction digits are copied exactly as stored, with no rounding or padding, and Z marks
    // the time as UTC.
    std::fprintf(stdout, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%.*sZ", static_cast<long long>(d.year),
                 static_cast<long long>(d.month), static_cast<long long>(d.day), static_cast<long long>(dt.hour),
                 static_cast<long long>(dt.minute), static_cast<long long>(dt.second), static_cast<int>(frac_len),
                 frac);
    return true;
}

void put_string(const char *data, uint32_t len) {
    // Only tab, newline, carriage return, double quote and backslash are escaped; every other
    // byte, UTF-8 included, is written unchanged.
    std::fputc('"', stdout);
    for (uint32_t i = 0; i < len; ++i) {
        const char c = data[i];
        switch (c) {
        case '\t': std::fputs("\\t", stdout); break;
        case '\n': std::fputs("\\n", stdout); break;
        case '\r': std::fputs("\\r", stdout); break;
        case '"': std::fputs("\\\"", stdout); break;
        case '\\': std::fputs("\\\\", stdout); break;
        default: std::fputc(c, stdout); break;
        }
    }
    std::fputc('"', stdout);
}

void put_struct(const klp_dom_node_t *node, uint32_t depth) {
    const uint32_t count = node->val.members.count;
    const klp_dom_entry_t *entries = node->val.members.entries;
    // Members go one per line as ".key = value;" at depth + 1 tabs, with the closing brace back at
    // depth tabs; an empty struct prints "{}" and a null key an empty name.
    std::fputc('{', stdout);
    if (count > 0) {
        std::fputc('\n', stdout);
        for (uint32_t i = 0; i < count; ++i) {
            put_tabs(depth + 1);
            std::fprintf(stdout, ".%s = ", entries[i].key != nullptr ? entries[i].key : "");
            print_dom_node(entries[i].value, depth + 1);
            std::fputs(";\n", stdout);
        }
        put_tabs(depth);
    }
    std::fputc('}', stdout);
}

// The exponent of a "%g" text, when it has one.
bool exponent_of(const char *text, long *exp) {
    // Only 'e' is looked for; "inf" and "nan" contain none, so they count as having no exponent.
    const char *e = std::strchr(text, 'e');
    if (e == nullptr) return false;
    *exp = std::strtol(e + 1, nullptr, 10);
    return true;
}

// NaN never compares equal to itself, so its text never reads back.
bool reads_back(const char *text, double value) { return std::strtod(text, nullptr) == value; }

}  // namespace

char *klp_cli_format_double(char buf[64], double value) {
    // The loop ends with the text of precision 17 when no shorter one reads
    // back (NaN never does).
    int precision = 17;
    // Precisions 1 to 17 are tried in turn and the first that reads back is kept; for example, 0.1
    // already reads back at precision 1 as "0.1".
    for (int p = 1; p <= 17; ++p) {
        std::snprintf(buf, 64, "%.*g", p, value);
        if (reads_back(buf, value)) {
            precision = p;
            break;
        }
    }
    long exp = 0;
    // Example: 1.5e10 first reads back at precision 2 as "1.5e+10"; its exponent 10 lies in 0..16,
    // so it is retried below. Negative exponents and exponents of 17 or more keep the exponent
    // form.
    if (exponent_of(buf, &exp) && exp >= 0 && exp <= 16) {
        char plain[64];
        // With at least exp + 1 significant digits, "%g" picks fixed notation; for 1.5e10, wide =
        // max(2, 11) = 11 gives "15000000000".
        const int wide = precision > exp + 1 ? precision : static_cast<int>(exp + 1);
        std::snprintf(plain, sizeof plain, "%.*g", wide, value);
        // The fixed text replaces buf only if it has no exponent and still reads back; otherwise
        // the shortest text stays.
        if (std::strchr(plain, 'e') == nullptr && reads_back(plain, value)) std::memcpy(buf, plain, sizeof plain);
    }
    return buf;
}

void print_dom_node(const klp_dom_node_t *node, uint32_t depth) {
    if (node == nullptr) {
        std::fputs("null", stdout);
        return;
    }
    switch (node->type) {
    case KLP_DOM_NULL: std::fputs("null", stdout); break;
    case KLP_DOM_BOOL: std::fputs(node->val.int_val != 0 ? "true" : "false", stdout); break;
    case KLP_DOM_INTEGER:
        // A datetime integer tries the ISO form first; when put_datetime_iso declines, its count
        // prints as a plain integer.
        if (node->value_type.family == KLP_FAMILY_DATETIME && put_datetime_iso(node)) break;
        put_plain_integer(node);
        break;
    case KLP_DOM_FLOAT: {
        double v = 0;
        klp_dom_get_float(node, &v);
        char buf[64];
        std::fputs(klp_cli_format_double(buf, v), stdout);
        break;
    }
    case KLP_DOM_STRING:
        // A null data pointer is taken as length zero and prints "".
        put_string(node->val.str.data, node->val.str.data != nullptr ? node->val.str.len : 0);
        break;
    case KLP_DOM_SYMBOL:
    case KLP_DOM_REFERENCE: put_bytes(node->val.str.data, node->val.str.len); break;
    case KLP_DOM_STRUCT: put_struct(node, depth); break;
    // Elements are printed by this same function at the same depth, so structs inside arrays
    // indent from the array's depth.
    case KLP_DOM_ARRAY: print_array_rows(node, depth, print_dom_node); break;
    case KLP_DOM_OCTETS: {
        const uint32_t len = node->val.octets.data != nullptr ? node->val.octets.len : 0;
        // Each byte prints as \x and two lowercase hex digits: bytes 01 ff give "\x01\xff".
        if (len == 0) std::fputs("\\x", stdout);  // an empty stream still shows its form
        for (uint32_t i = 0; i < len; ++i) std::fprintf(stdout, "\\x%02x", node->val.octets.data[i]);
        break;
    }
    default: break;
    }
}

void print_array_rows(const klp_dom_node_t *node, uint32_t depth,
                      void (*print_element)(const klp_dom_node_t *, uint32_t)) {
    const uint32_t count = node->val.arr.count;
    const klp_dom_node_t *const *items = node->val.arr.items;
    const klp_dom_dims_t *dims = node->ext.dims;
    // The dimension record's num_dims serves as the row count; without dims, the array prints
    // flat.
    const uint32_t rows = dims != nullptr ? dims->num_dims : 0;
    auto put_elements = [&](const klp_dom_node_t *const *row, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) std::fputs(", ", stdout);
            print_element(row[i], depth);
        }
    };
    std::fputc('[', stdout);
    // Example: 6 items with num_dims 2 give "[[a, b, c], [d, e, f]]"; 5 items with num_dims 2 do
    // not divide evenly and print flat.
    if (rows > 1 && count % rows == 0) {
        const uint32_t per_row = count / rows;
        for (uint32_t r = 0; r < rows; ++r) {
            if (r > 0) std::fputs(", ", stdout);
            std::fputc('[', stdout);
            put_elements(items + static_cast<size_t>(r) * per_row, per_row);
            std::fputc(']', stdout);
        }
    } else {
        put_elements(items, count);
    }
    std::fputc(']', stdout);
}

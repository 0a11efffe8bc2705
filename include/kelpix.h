/*
 * kelpix.h - public interface of libklpx: value types, units, errors,
 * version, byte sources and sinks, reader, writer and unit policy.
 *
 * Compiles as C11 and as C++. Every function reports failure through its
 * return value; no exception ever leaves the library.
 */
#ifndef KELPIX_H
#define KELPIX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KLPX_API __attribute__((visibility("default")))
#else
#define KLPX_API
#endif

/* ------------------------------------------------------------------------
 * Error codes
 * ---------------------------------------------------------------------- */

/* Library-wide error codes. The numeric values are part of the interface. */
#ifdef __cplusplus
typedef enum error_code_e : uint32_t {
#else
typedef enum error_code_e {
#endif
    KLP_ERR_NONE = 0,
    KLP_ERR_UNKNOWN_TOKEN_TYPE = 1,
    KLP_ERR_ARRAY_ROW_SIZE_MISMATCH = 2,
    KLP_ERR_IDENTIFIER_TOO_LONG = 3,
    KLP_ERR_EMPTY_IDENTIFIER = 4,
    KLP_ERR_STRUCT_NESTING_TOO_HIGH = 5,
    KLP_ERR_ARRAY_NESTING_TOO_HIGH = 6,
    KLP_ERR_ILLEGAL_STRUCT_CLOSE = 7,
    KLP_ERR_STRING_TOO_LONG = 8,
    KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE = 9,
    KLP_ERR_NUMBER_TOO_LONG = 10,
    KLP_ERR_SYMBOL_TOO_LONG = 11,
    KLP_ERR_REFERENCE_TOO_LONG = 12,
    KLP_ERR_READ_COMPLETE_CHUNK_FAILED = 13,
    KLP_ERR_OCTET_STREAM_OUT_OF_SYNC = 14,
    KLP_ERR_UNEXPECTED_INPUT_BYTE = 15,
    KLP_ERR_TEXT_DATA_TOO_LONG = 16,
    KLP_ERR_READING_FROM_SOURCE_FD = 17,
    KLP_ERR_INCOMPLETE_KLPX_STREAM = 18,
    KLP_ERR_INVALID_UTF8_BYTE = 19,
    KLP_ERR_INVALID_BYTE_ORDER_MARK = 20,
    KLP_ERR_TYPE_TOO_LONG = 21,
    KLP_ERR_UNIT_TOO_LONG = 22,
    KLP_ERR_EXPECTED_STRING_IN_ARRAY = 23,
    KLP_ERR_EXPECTED_NUMBER_IN_ARRAY = 24,
    KLP_ERR_ILLEGAL_VALUE_TYPE = 25,
    KLP_ERR_SCANNER_CALLBACK_FAILED = 26,
    KLP_ERR_FILE_TOO_LONG = 27,
    KLP_ERR_INVALID_ARGUMENT = 28,
    KLP_ERR_TOO_MANY_ARRAY_ITEMS = 29,
    KLP_ERR_WRITING_TO_SINK = 30,
    KLP_ERR_SINK_BUFFER_EXHAUSTED = 31,
    KLP_ERR_UNIT_ILLEGAL = 32,
    KLP_ERR_BASE_REQUIRES_STRING_LITERAL = 33,
    KLP_ERR_TYPE_VALUE_MISMATCH = 34,
    KLP_ERR_VALUE_OUT_OF_RANGE = 35,
    KLP_ERR_DIGIT_NOT_IN_BASE = 36,
    KLP_ERR_RECOVERED = 37,
    KLP_ERR_UNIT_MISMATCH = 38,
    KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH = 39,
    KLP_ERR_STRUCT_SHAPE_MISMATCH = 40,
    KLP_ERR_DUPLICATE_STRUCT_KEY = 41,
    KLP_ERR_INVALID_SPEC_VERSION = 42,
    KLP_ERR_UNSUPPORTED_SPEC_VERSION = 43,
    KLP_ERR_INVALID_CODEPOINT = 44,
    KLP_ERR_INVALID_DATETIME_LITERAL = 45,
    KLP_ERR_DATETIME_LITERAL_UNSUPPORTED_EPOCH = 46,
    KLP_ERR_UNIT_INEXACT = 47,
    KLP_ERR_OCTET_STREAM_TRUNCATED = 48,
    KLP_ERR_UNIT_PROFILE_UNKNOWN = 49,
    KLP_ERR_UNIT_PROFILE_UNSUPPORTED = 50,
    KLP_ERR_OCTET_STREAM_FORBIDDEN = 51,
    KLP_ERR_TYPE_PARAM_WHITESPACE = 52
} error_code_t;

/* The printable name of an error code ("none", "invalid_argument", ...);
 * "unknown_error" for any value above 52. Never null; static storage. */
KLPX_API const char *klp_error_to_string(error_code_t code);

/* ------------------------------------------------------------------------
 * Version
 * ---------------------------------------------------------------------- */

/* Library version as major*10000 + minor*100 + patch (20100). */
KLPX_API uint32_t klpx_version(void);
/* Library version text "2.1.0" (static storage). */
KLPX_API const char *klpx_version_string(void);
/* Writes the notation version this library speaks (1.2) through the
 * pointers; a null pointer is skipped. */
KLPX_API void klpx_spec_version(uint16_t *major, uint16_t *minor);

/* ------------------------------------------------------------------------
 * Value types and units
 * ---------------------------------------------------------------------- */

/* Family of a declared type (unsigned 32 bits). */
typedef enum value_type_family_e {
    KLP_FAMILY_NONE = 0,
    KLP_FAMILY_UTF8 = 1,
    KLP_FAMILY_SINT = 2,
    KLP_FAMILY_UINT = 3,
    KLP_FAMILY_FLOAT = 4,
    KLP_FAMILY_FLOAT_FIX = 5,
    KLP_FAMILY_FLOAT_DEC = 6,
    KLP_FAMILY_BOOL = 7,
    KLP_FAMILY_DATETIME = 8
} value_type_family_t;

/* A declared type, passed by value. `base` is the digit base of sint, uint
 * and float values (0 meaning 10), the fraction bits of float_fix, the epoch
 * index of datetime, and 0 otherwise. */
typedef struct value_type_spec_s {
    uint32_t family; /* a value_type_family_t */
    uint32_t width;  /* bits; 0 when not given */
    uint32_t base;
} value_type_spec_t;

/* A base unit id: 0 dimensionless; 100000..100263 named units;
 * 200000..200039 UCUM arbitrary units; 300000..300024 UN/ECE count codes;
 * 900000..900215 currencies. */
typedef uint32_t value_base_unit_t;
#define KLP_UNIT_NAMED_FIRST 100000u
#define KLP_UNIT_UCUM_ARB_FIRST 200000u
#define KLP_UNIT_UNECE_FIRST 300000u
#define KLP_UNIT_CURRENCY_FIRST 900000u

/* A unit exponent, -100..100, never 0 in a valid component. */
typedef int32_t unit_exponent_t;

typedef enum prefix_system_e { KLP_PREFIX_SI = 0, KLP_PREFIX_IEC = 1 } prefix_system_t;

/* SI prefix ids: 1 q (1e-30) ... 9 micro ... 15 k ... 24 Q (1e30); 0 none. */
typedef uint32_t si_prefix_id_t;
/* IEC prefix ids: 1 Ki ... 10 Qi (factor 1024^id); 0 none. */
typedef uint32_t iec_prefix_id_t;

typedef struct value_unit_prefix_s {
    uint32_t system; /* a prefix_system_t */
    union {
        si_prefix_id_t si;
        iec_prefix_id_t iec;
    } id;            /* 0: no prefix, whatever the system */
} value_unit_prefix_t;

typedef struct value_unit_component_s {
    value_base_unit_t base;
    unit_exponent_t exponent;
    value_unit_prefix_t prefix;
} value_unit_component_t;

#define KLP_UNIT_MAX_COMPONENTS 32

/* A unit: the product of its components, kept in the order written.
 * Entries at and beyond num_components are all zero. Passed by value. */
typedef struct value_unit_s {
    uint32_t num_components;
    value_unit_component_t components[KLP_UNIT_MAX_COMPONENTS];
} value_unit_t;

/* Which prefixes a base unit takes (one byte per base unit): 0 any SI
 * prefix; 1 IEC prefixes or SI prefixes from kilo up; 2, 3 and 4 none;
 * 5 SI prefixes from yocto to yotta. */
typedef uint8_t klp_prefix_policy_t;

/* True when `prefix` may stand with the base unit `base`. No prefix (id 0) is
 * allowed everywhere except as an IEC prefix on a currency; an unknown base,
 * system or prefix id gives false. */
KLPX_API bool klp_prefix_unit_valid(value_unit_prefix_t prefix, value_base_unit_t base);

/* The product of the prefix factors of the unit's components, each raised to
 * the component's exponent (components with an exponent outside -100..100 or
 * 0 are skipped); 1.0 for a unit without components. Returns NaN when the
 * product lies outside the normal range of a double. */
KLPX_API double klp_unit_prefix_factor(value_unit_t u);

/* Failure value of klp_unit_prefix_exponent. */
#define KLP_UNIT_PREFIX_EXPONENT_INVALID INT32_MIN

/* The sum of each component's prefix exponent times its exponent: decimal
 * for SI prefixes, binary (10 per IEC step) for IEC prefixes. A unit that
 * carries both SI and IEC prefixes has no single exponent and gives
 * KLP_UNIT_PREFIX_EXPONENT_INVALID. */
KLPX_API int32_t klp_unit_prefix_exponent(value_unit_t u);

/* The number of unit profiles (7). */
KLPX_API uint32_t klp_unit_profile_count(void);
/* The namespace of profile `index` ("ucum", "unece", "qudt", "qudt-qk",
 * "udunits", "om", "cf"), or null for an index beyond them. Static storage. */
KLPX_API const char *klp_unit_profile_name(uint32_t index);

/* The canonical symbol of a base unit id: the named unit's symbol, the
 * profile code of a profile-only unit, the code of a currency (without '$');
 * "" for 0 and any other id. Never null; static storage. */
KLPX_API const char *base_unit_str(value_base_unit_t b);
/* The symbol of an SI prefix id 1..24 ("q" ... "Q", micro as U+00B5), or
 * "" for any other id. Never null; static storage. */
KLPX_API const char *si_prefix_str(si_prefix_id_t p);
/* The symbol of an IEC prefix id 1..10 ("Ki" ... "Qi"), or "" for any other
 * id. Never null; static storage. */
KLPX_API const char *iec_prefix_str(iec_prefix_id_t p);

/* True when the two units are the same: equal component counts and every
 * component of `a` matched to a distinct component of `b` with the same base,
 * exponent and prefix (order does not matter; no reduction takes place, so
 * N differs from k~g*m/s^2). The kelvin interval stands for the kelvin
 * inside a larger unit. An empty unit equals only an empty unit, so the two
 * stored forms of "no unit" (the empty unit and klp_unit_no_unit) differ:
 * test for "no unit" with u.num_components == 0 || (u.num_components == 1 &&
 * u.components[0].base == 0). */
KLPX_API bool klp_unit_equal(value_unit_t a, value_unit_t b);

/* True when the unit value is well formed: at most 32 components, each with
 * an exponent in -100..100 other than 0, a known base id and a prefix that
 * the base takes. A unit without components is valid. */
KLPX_API bool klp_unit_valid(value_unit_t u);

/* Unit text writers. Each writes a NUL-terminated text into buf of bufsize
 * bytes and returns its length without the NUL, or KLP_UNIT_TEXT_FAILED when
 * the text does not fit or the input is refused (buf is then unspecified).
 * Flag bits (klp_unit_flags_t): KLP_UNIT_FLAG_REDUCE writes the reduced form
 * (a product equal to a named SI unit becomes that unit with an SI prefix);
 * KLP_UNIT_FLAG_ASCII writes '*' and '^n' instead of the middle dot and
 * superscripts. Other bits are ignored here. */
#define KLP_UNIT_TEXT_FAILED 0xFFFFFFFFu
typedef uint32_t klp_unit_flags_t;
#define KLP_UNIT_FLAG_REDUCE 1u
#define KLP_UNIT_FLAG_ASCII 2u
#define KLP_UNIT_FLAG_CANONICAL 4u

/* The unit in its canonical text ('k~m/s', "no_unit" for no unit). Refuses
 * a null buf, bufsize 0, an invalid unit and a dimensionless component other
 * than the lone no-unit constant. */
KLPX_API uint32_t klp_unit_to_string(value_unit_t u, char *buf, uint32_t bufsize);
/* The same under a flag word; with KLP_UNIT_FLAG_REDUCE a unit whose
 * reduction loses a base is refused. */
KLPX_API uint32_t klp_unit_to_string_ex(value_unit_t u, char *buf, uint32_t bufsize, klp_unit_flags_t flags);
/* One component: prefix and '~', '$' for a currency, the symbol, the
 * exponent. Refuses a null buf and a text that does not fit. */
KLPX_API uint32_t klp_write_unit_component(char *buf, uint32_t bufsize, value_unit_component_t c);
KLPX_API uint32_t klp_write_unit_component_ex(char *buf, uint32_t bufsize, value_unit_component_t c,
                                              klp_unit_flags_t flags);
/* The superscript suffix of exponent e: nothing for 1, otherwise an optional
 * superscript minus and superscript digits. Refuses e of 0 or outside
 * -100..100, a null buf and a text that does not fit. */
KLPX_API uint32_t klp_write_exponent_suffix(char *buf, uint32_t bufsize, int32_t e);
/* The ASCII suffix of exponent e: "" for 1, else '^', '-' when negative and
 * the decimal digits. Refuses what klp_write_exponent_suffix refuses. */
KLPX_API uint32_t klp_write_exponent_suffix_ascii(char *buf, uint32_t bufsize, int32_t e);

/* `u` written as a code of the unit profile named by the NUL-terminated
 * `ns` ("ucum", "unece", "qudt", "qudt-qk", "udunits", "om", "cf"), without
 * the namespace ("km.s-2" in "ucum"), into buf of bufsize bytes with a NUL.
 * Returns the length, or KLP_UNIT_TEXT_FAILED for a null or unknown `ns`,
 * an invalid unit, a unit the profile cannot spell so that it reads back as
 * the same unit, or a text that does not fit. */
KLPX_API uint32_t klp_unit_to_profile(const char *ns, value_unit_t u, char *buf, uint32_t bufsize);
/* The same for the "ucum" profile. */
KLPX_API uint32_t klp_unit_to_ucum(value_unit_t u, char *buf, uint32_t bufsize);
/* True when one of the first 32 components has a profile-only base (a UCUM
 * arbitrary unit or a UN/ECE count code), so the unit can only be written
 * as a profile code. */
KLPX_API bool klp_unit_is_profile_only(value_unit_t u);

/* The "no unit" constant: one dimensionless component, exponent 1, no
 * prefix. Prints like the empty unit but is a different stored form; the
 * reader gives it to values without annotation or inline unit, and the
 * empty unit to those annotated without a unit (klp_unit_equal). */
KLPX_API extern const value_unit_t klp_unit_no_unit;

/* Parses `len` bytes of unit text (no NUL needed): the native syntax
 * ("k~m*s^-2", "m/s^2", "k$USD", "no_unit") or, after a profile namespace
 * ("ucum:..."), a profile code. `ok` may be null; it receives true on
 * success. Every failure returns the empty unit (zero components). Allocates
 * nothing. */
KLPX_API value_unit_t klp_parse_unit_n(const char *unit, uint32_t len, bool *ok);
/* The same for a NUL-terminated text; a null text fails. */
KLPX_API value_unit_t klp_parse_unit(const char *unit, bool *ok);
/* The error a unit text deserves: KLP_ERR_NONE when it parses,
 * KLP_ERR_UNIT_PROFILE_UNKNOWN for a namespace no profile has,
 * KLP_ERR_UNIT_PROFILE_UNSUPPORTED for a profile code that cannot be
 * expressed, KLP_ERR_UNIT_ILLEGAL for anything else (null or empty too). */
KLPX_API error_code_t klp_unit_error_code(const char *unit, uint32_t len);

/* `v` when it is a valid exponent magnitude (-100..100), else 0. */
KLPX_API unit_exponent_t klp_int_to_exponent(int32_t v);
/* `e` when it lies within -100..100, else 0. */
KLPX_API int32_t klp_exponent_to_int(unit_exponent_t e);

/* ------------------------------------------------------------------------
 * Identifiers, symbols and references
 * ---------------------------------------------------------------------- */

/* True when the NUL-terminated text is an identifier: a start byte (letter,
 * '_' or a UTF-8 lead byte from 0xC3), then name bytes, all well-formed
 * UTF-8. False for null and empty texts. No length limit is applied. */
KLPX_API bool klp_validate_identifier(const char *id);
/* A symbol is exactly an identifier (false for null and empty texts). */
KLPX_API bool klp_validate_symbol(const char *surr);
/* True when the NUL-terminated text is a reference such as ".a.b[2][0].c":
 * '.'-separated identifier segments, each optionally ending in bracketed
 * decimal indexes. False for null. */
KLPX_API bool klp_validate_reference(const char *link);
/* The 256-byte table of simple string escapes: entry b is the byte that a
 * backslash followed by b stands for, or 0. Never null; static storage. */
KLPX_API const uint8_t *klp_get_escape_repl_table(void);

/* ------------------------------------------------------------------------
 * Numbers in digit bases
 *
 * Bases 2..36 use '0'-'9' then letters of either case; 37..62 use '0'-'9',
 * 'a'-'z', 'A'-'Z' (case-sensitive); 64 the Base64 alphabet (no padding);
 * 85 the bytes '!'..'u'. Bases 64 and 85 have no sign: '+' and '-' are
 * digits there. Every other base is refused by every function below. The
 * texts "nan", "inf" and "ninf" are special numbers, not digits.
 * ---------------------------------------------------------------------- */

/* True when s is exactly "nan", "inf" or "ninf"; false for null. */
KLPX_API bool klp_is_special_number_string(const char *s);
/* The value of byte c as a digit of base, or base itself when c is no digit
 * of it (also for a refused base). */
KLPX_API uint32_t klp_char_to_digit(char c, uint32_t base);
/* True for a non-empty string of digits of base; outside bases 64 and 85 one
 * leading '-' may precede at least one digit. False for null. */
KLPX_API bool klp_validate_digits_for_base(const char *s, uint32_t base);
/* Number syntax in base: optional sign, digits with at most one '.', then an
 * optional exponent ('e'/'E' in bases up to 14, 'p'/'P' in bases 2, 4, 8 and
 * 16; none elsewhere) with an optional sign and decimal digits. Bases 64 and
 * 85 take digits only. False for null or empty text. */
KLPX_API bool klp_validate_number_in_base(const char *s, uint32_t base);
/* Decimal number syntax: optional '-', digits with at most one '.', then an
 * optional 'e'/'E' exponent with optional sign and digits. False for null. */
KLPX_API bool klp_validate_number(const char *s);
/* Whether the integer literal s in base lies in 0..2^w - 1 (uint) or
 * -2^(w-1)..2^(w-1) - 1 (sint), exactly for any width. True for a null s,
 * w 0 or a special number text; false for a refused base, a non-digit, or a
 * literal too close to a bound beyond 65536 bits to be decided. */
KLPX_API bool klp_validate_uint_range(const char *s, uint32_t w, uint32_t base);
KLPX_API bool klp_validate_sint_range(const char *s, uint32_t w, uint32_t base);
/* Writes value in base into buf (bufsize bytes with the NUL), left-padded
 * with the zero digit to min_digits (at most 64) digits. Returns the length
 * without the NUL, or 0xFFFFFFFF for a null buf, bufsize < 2, a refused base
 * or a buffer too small (buf's contents then unspecified). */
KLPX_API uint32_t klp_format_uint64(char *buf, size_t bufsize, uint64_t value, uint32_t base, uint32_t min_digits);
/* The same for a signed value: '-' then the padded magnitude; a negative
 * value fails in bases 64 and 85. The length counts the '-'. */
KLPX_API uint32_t klp_format_int64(char *buf, size_t bufsize, int64_t value, uint32_t base, uint32_t min_digits);
/* Digits of the largest value of an integer type of width 1..64 (sint,
 * uint, float in the spec's base; float_fix and float_dec in base 10); 0 for
 * other families and widths, or a refused base. */
KLPX_API uint32_t klp_min_digits_for_type(value_type_spec_t vt);
/* Parses s as an integer in the spec's base (10 for float_fix, float_dec,
 * datetime and base 0) and checks widths 1..63. No blanks, no '+', no "0x"
 * or "0b" prefix; the signed parser takes one '-' outside bases 64 and 85.
 * Writes *out only on success; false for null arguments. */
KLPX_API bool klp_parse_int64(const char *s, value_type_spec_t vt, int64_t *out);
KLPX_API bool klp_parse_uint64(const char *s, value_type_spec_t vt, uint64_t *out);
/* True when s contains '.', 'e', 'E', 'p' or 'P'; false for null or empty. */
KLPX_API bool klp_looks_like_double(const char *s);
/* Parses a decimal (base 10, 'e' exponent) or hexadecimal (base 16, 'p'
 * exponent, no "0x") number, or "nan", "inf", "ninf", into the nearest
 * double (ties to even) at *out. False, nothing written, for null arguments,
 * another base or invalid text. */
KLPX_API bool klp_parse_double_in_base(const char *s, uint32_t base, double *out);
/* The same with the base taken from a type spec (10 for float_fix,
 * float_dec, datetime and base 0). */
KLPX_API bool klp_parse_double(const char *s, value_type_spec_t vt, double *out);
/* Writes value as the shortest text that reads back at the type's precision
 * (width 1..53, else 53), after rounding to binary16/binary32 for float:16
 * and float:32. Returns the length, or 0xFFFFFFFF for a null buf, bufsize
 * < 2, a finite value that overflows float:16/32, a base the float printer
 * does not write, or a buffer too small. */
KLPX_API uint32_t klp_format_double(char *buf, size_t bufsize, double value, value_type_spec_t vt);

/* ------------------------------------------------------------------------
 * Type annotations and datetime epochs
 * ---------------------------------------------------------------------- */

/* An epoch as the Modified Julian Day of its first day. */
typedef uint32_t klp_epoch_t;

/* One named datetime epoch. */
typedef struct klp_epoch_entry_s {
    const char *name;
    uint32_t len;
    klp_epoch_t mjd;
} klp_epoch_entry_t;

#define KLP_EPOCH_COUNT 9u

/* The nine named epochs in index order: unix, tai, gps, mjd, ntp, galileo,
 * glonass, y2000, beidou. Index 0 (unix) is the default epoch. */
KLPX_API extern const klp_epoch_entry_t klp_epoch_table[KLP_EPOCH_COUNT];

/* Parses an annotation body (the text between '<' and '>', `len` bytes, no
 * NUL needed) into a type spec. On entry sets *type_ok and *unit_ok true,
 * *unit_too_long false, *unit_buf_len 0 and *out_unit empty. A unit text is
 * copied NUL-terminated into `unit_buf` (at least 256 bytes) and parsed into
 * *out_unit; a refused unit clears *unit_ok (and sets *unit_too_long when it
 * was 256 bytes or longer) without clearing *type_ok. When *type_ok is false
 * the width and base of the result are meaningless. Null out-parameters are
 * skipped. */
KLPX_API value_type_spec_t klp_parse_type_annotation(const char *str, uint32_t len, bool *type_ok, bool *unit_ok,
                                                     bool *unit_too_long, value_unit_t *out_unit, char *unit_buf,
                                                     uint8_t *unit_buf_len);

/* The epoch name of a datetime type spec (family 8, base below 9), else
 * "unix". Never null; static storage. */
KLPX_API const char *klpx_datetime_epoch_name(value_type_spec_t vt);
/* The epoch's Modified Julian Day under the same rule, else 40587 (unix). */
KLPX_API klp_epoch_t klpx_datetime_epoch_mjd(value_type_spec_t vt);
/* The index (0..8) of the epoch named exactly `name`, -1 when none matches,
 * 0 (the default epoch) for a null or empty text. */
KLPX_API int32_t klpx_datetime_epoch_index(const char *name);

/* ------------------------------------------------------------------------
 * Tokens, events and the event data record
 * ---------------------------------------------------------------------- */

/* The kind of token behind an event (klpx_data_t.token_type). */
typedef enum token_type_e {
    KLP_TOKEN_IDENTIFIER = 0, /* also every structural event */
    KLP_TOKEN_STRING = 1,
    KLP_TOKEN_NUMBER = 2,
    KLP_TOKEN_SYMBOL = 3,
    KLP_TOKEN_REFERENCE = 4,
    KLP_TOKEN_ARR_NUMBER = 5, /* a number inside an array */
    KLP_TOKEN_ARR_STRING = 6, /* a string inside an array */
    KLP_TOKEN_TYPE = 7,       /* type_start, type_family, type_end */
    KLP_TOKEN_OCTETS = 8,     /* a chunk of an octet stream */
    KLP_TOKEN_NULL = 9,
    KLP_TOKEN_STRUCTURE = 10,
    KLP_TOKEN_UNIT = 11,       /* type_param: a unit or a datetime epoch */
    KLP_TOKEN_TYPE_WIDTH = 12, /* type_param: the width */
    KLP_TOKEN_TYPE_BASE = 13,  /* type_param: the digit base */
    KLP_TOKEN_TYPE_Q = 14,     /* type_param: the fraction bits of float_fix */
    KLP_TOKEN_BOOL = 15,
    KLP_TOKEN_UNKNOWN = 16
} token_type_t;

/*
 * The event protocol
 *
 * A reader hands a document to its caller as a sequence of events: calls
 * of the callbacks on_verified and on_unverified of the read options, each
 * with the event kind and one klpx_data_t record. Most callers set
 * on_verified only; with no callback at all the reader still checks the
 * whole document. The data event of a value that fails a check reaches
 * neither callback (its assign_start and type events came before).
 *
 * Sequences ("T" stands for the type events of a value, described below):
 *
 *   the document     stream_start, the statements, stream_end. A read that
 *                    stops on an error delivers nothing after it (no
 *                    stream_end).
 *   .k=<uint:8>5;    assign_start [data "k"], T [data "uint:8"],
 *                    data [token number, data "5", type {uint, 8, 0}]
 *   .k=5;            assign_start, then T of the inferred type uint:64 and
 *                    directly after it data [token number, data "5"]
 *   .k=;             assign_start, data [token null, type family none]
 *   .k=<uint:8>;     assign_start, T, data [token null, type {uint, 8, 0}]
 *   .a={.b=5;};      assign_start [data "a"], struct_open, the events of the
 *                    member statements, struct_close
 *   .d=[1,2]/[3,4];  assign_start [data "d"], array_row_start, T, data
 *                    [token arr_number], data, array_row_end,
 *                    array_dim_start (the '/'), array_row_start, data, data,
 *                    array_row_end
 *   .n=[[1,2],[3]];  rows nest: array_row_start, array_row_start, T, data,
 *                    data, array_row_end, array_row_start, data,
 *                    array_row_end, array_row_end
 *   octet stream     assign_start, octet_start, one data [token octets]
 *                    per chunk, in order, octet_end. (In the document: after
 *                    '=' the byte 00, chunks of the byte 01, a 16-bit
 *                    little-endian length (0 for 65536) and the bytes, then
 *                    the byte 00; ';' follows.)
 *
 * No event marks the end of a statement or of a value. A struct value takes
 * no annotation; an annotation before '[' gives its T before the first
 * array_row_start and every element is checked against it.
 *
 * T is type_start, type_family, a type_param for each parameter, type_end.
 * type_start, type_family and type_end carry token_type `type`, the type
 * and unit being declared in `type` and `value_unit`, and as `data` the
 * annotation as written between '<' and '>' ("float:64,m/s") or, for an
 * inferred type, the family word ("uint"). Each type_param carries the same
 * type and unit and, in token_type, what it gives:
 *   type_width   the width, read from type.width; data empty
 *   type_base    the digit base, read from type.base; data empty
 *   type_q       the fraction bits of float_fix, read from type.base
 *   unit         data = the unit as written ("k~m", "no_unit"), or for a
 *                datetime the epoch name ("gps"; none for unix)
 * An annotation gives the parameters it writes. A value without one gets
 * an inferred type: a string utf8, true/false/on/off bool (no parameters),
 * a number uint, sint (a leading '-') or float ('.', an exponent, nan,
 * inf, ninf) of width 64 with width, base and unit events (the unit event
 * holds the inline unit as written, or "no_unit"), float_dec with width
 * and unit when the inline unit is a currency, datetime:64 with a width
 * event for a datetime literal. Inside one array an inferred T is repeated
 * only when an element's inferred type changes ([1,-2,3] gives uint, sint,
 * uint). Symbols, references and untyped nulls have no type: no T, family
 * none.
 *
 * The data event of a value (arr_number and arr_string inside an array):
 *   written              token_type                data
 *   a number             number, arr_number        the number as written
 *   a datetime literal   number                    the seconds since the
 *                        type's epoch; its fraction digits in frac_data
 *   nan, inf, ninf       number                    the word
 *   a string             string, arr_string        its contents, escapes
 *                                                  resolved, adjacent
 *                                                  strings joined
 *   true, on / false, off  bool                    "true" / "false"
 *   null, or nothing     null                      empty
 *   another symbol       symbol                    the symbol
 *   a reference &.a.b    reference                 ".a.b" (without '&')
 * `type` and `value_unit` are the value's type and unit (annotated or
 * inferred; an inline unit included), `unit_source` the unit as written,
 * `converted` and `conv` a conversion asked for by want_unit or made by the
 * unit policy. assign_start carries the key without its '.' in `data`.
 * stream_start, stream_end, struct_open, struct_close, array_row_start,
 * array_dim_start, octet_start and octet_end carry token 0, empty data and
 * the type and unit in force (array_row_start of an annotated array: the
 * annotation's). array_row_end carries family none and a unit without
 * components. A chunk's data event carries the chunk bytes, family none
 * and a unit without components, also in an annotated statement.
 *
 * With continue_on_error an error drops the rest of its statement (the
 * events already delivered for it, such as its assign_start, stand) and the
 * reader closes the rows and structs that the dropped text left open with
 * array_row_end (carrying the type and unit in force) and struct_close
 * events, so opening and closing events always pair up; the read then goes
 * on with the next statement.
 *
 * The record:
 * - `data` is never null; `length` is its size in bytes. Every text is
 *   NUL-terminated except an octet chunk, whose bytes may hold NULs: rely
 *   on `length`.
 * - Every pointer in it (data, frac_data, unit_source, conv.text, conv.num,
 *   conv.den) is valid only until the callback returns: the next event
 *   reuses the storage. Copy what you keep.
 * - Fields an event does not fill are zero (null pointers, family none, a
 *   unit without components, converted false).
 * - "No unit" has two stored forms: no component (an annotation without a
 *   unit or with "no_unit") and one dimensionless component, the constant
 *   klp_unit_no_unit (a value without annotation or inline unit).
 *   klp_unit_equal tells them apart; the test for "no unit" is
 *   u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0).
 *   unit_source is null for both.
 *
 * on_unverified receives each event just before on_verified, with the same
 * record, except type_start: it comes before the type is parsed and
 * checked, with `type` all zero, `value_unit` klp_unit_no_unit and the
 * annotation (or the family word) as data, so it also announces an
 * annotation that then fails. A callback must not read, feed, reopen or set
 * the unit policy of its own reader: such calls are refused, return false
 * and change nothing (see the reader below).
 */
typedef enum klpx_event_e {
    KLPX_EV_STREAM_START = 0,
    KLPX_EV_ASSIGN_START = 1,
    KLPX_EV_OCTET_START = 2,
    KLPX_EV_OCTET_END = 3,
    KLPX_EV_STRUCT_OPEN = 4,
    KLPX_EV_STRUCT_CLOSE = 5,
    KLPX_EV_ARRAY_ROW_START = 6,
    KLPX_EV_ARRAY_ROW_END = 7,
    KLPX_EV_ARRAY_DIM_START = 8,
    KLPX_EV_DATA = 9,
    KLPX_EV_TYPE_START = 10,
    KLPX_EV_TYPE_END = 11,
    KLPX_EV_TYPE_FAMILY = 12,
    KLPX_EV_TYPE_PARAM = 13,
    KLPX_EV_STREAM_END = 14
} klpx_event_t;

typedef struct klp_int_s klp_int_t;

/* The result of a unit conversion delivered with a data event. */
typedef struct klpx_converted_s {
    value_unit_t unit;  /* the target unit */
    const char *text;   /* the converted number in `base`, NUL-terminated;
                           null when the exact value has no terminating
                           expansion in the base */
    uint32_t length;    /* 0 without text */
    uint32_t base;      /* 2..62, 64 or 85 */
    klp_int_t *num;     /* the exact value num/den (den positive, no common */
    klp_int_t *den;     /* factor; klp_int.h), owned by the reader */
} klpx_converted_t;

/* The event data record handed to event callbacks (the event protocol
 * above). Owned by the reader; every pointer in it is valid only during the
 * callback. */
typedef struct klpx_data_s {
    uint32_t token_type;        /* a token_type_t; 0 for structural events */
    value_type_spec_t type;     /* the value type in force */
    value_unit_t value_unit;    /* the unit in force ("no unit": two forms) */
    const char *data;           /* never null; NUL-terminated except octets */
    uint32_t length;
    const char *frac_data;      /* datetime fraction digits, or null */
    uint32_t frac_length;
    const char *unit_source;    /* the unit as written; null without a unit */
    uint32_t unit_source_length;
    bool converted;
    klpx_converted_t conv;      /* meaningful only when converted */
} klpx_data_t;

/* Event callbacks; returning false stops the read with
 * "scanner_callback_failed". */
typedef bool (*klpx_event_fn)(void *userdata, klpx_event_t ev, const klpx_data_t *d);
/* Asks for a unit conversion. Called before the data event of each string or
 * number value of the families sint, uint, float, float_fix and float_dec
 * (with or without a unit), with the record as it stands (converted false),
 * *want a copy of the value's unit and *want_base 0. Return false for no
 * conversion (a unit policy may still convert). Return true to have the
 * value converted exactly into *want, written in base *want_base (0: the
 * value's own base; 10 for float_fix, float_dec and base 0); the data event
 * then carries converted and conv. The conversion is strict: units that do
 * not convert are "unit_mismatch", an inexact result "unit_inexact" (a
 * result without terminating expansion too, unless
 * want_unit_allow_nonterminating is set: then conv.text is null), a text
 * longer than max_conversion_length "value_out_of_range". The words nan,
 * inf and ninf are never converted. */
typedef bool (*klpx_want_unit_fn)(void *userdata, const klpx_data_t *d, value_unit_t *want,
                                  uint32_t *want_base);

/* ------------------------------------------------------------------------
 * Byte sources and sinks
 *
 * Sources and sinks are 64-byte caller-owned records filled by the
 * constructors below and copied by value into the reader or writer that
 * uses them. They own nothing: no descriptor is closed and no buffer freed
 * on their account.
 * ---------------------------------------------------------------------- */

typedef struct klpx_source_s klpx_source_t;
typedef struct klpx_sink_s klpx_sink_t;

/* Fills at most `want` bytes into buf. true with *got > 0 delivers bytes,
 * true with *got == 0 is the end of input, false is a failure. */
typedef bool (*klpx_pull_fn)(klpx_source_t *s, void *buf, uint32_t want, uint32_t *got);
/* Writes all `len` bytes or fails. */
typedef bool (*klpx_push_fn)(klpx_sink_t *s, const void *buf, uint32_t len);
typedef bool (*klpx_flush_fn)(klpx_sink_t *s);

struct klpx_source_s {
    union {
        unsigned char _opaque[64];
        uint64_t _u64[8];
        void *_ptr[8];
    } _reserved;
};

struct klpx_sink_s {
    union {
        unsigned char _opaque[64];
        uint64_t _u64[8];
        void *_ptr[8];
    } _reserved;
};

/* Source over a POSIX descriptor: EINTR is retried, EAGAIN waited on with
 * poll (no time-out). Does nothing for a null record. */
KLPX_API void klpx_source_from_fd(klpx_source_t *s, int fd);
/* Source over len bytes at buf (not copied; must outlive the reader).
 * A null buf with a non-zero len is refused when the source is used. */
KLPX_API void klpx_source_from_mem(klpx_source_t *s, const void *buf, uint64_t len);
/* Source over a caller's pull function; userdata is read back with
 * klpx_source_get_userdata from the pointer the function receives. */
KLPX_API void klpx_source_from_callback(klpx_source_t *s, klpx_pull_fn pull, void *userdata);

/* Sink over a POSIX descriptor: writes everything or fails; a write that
 * transfers nothing fails with errno ENOSPC. */
KLPX_API void klpx_sink_to_fd(klpx_sink_t *s, int fd);
/* Sink into cap bytes at buf. A push that does not fit whole is refused and
 * writes nothing. A null buf with a non-zero cap refuses every push. */
KLPX_API void klpx_sink_to_mem(klpx_sink_t *s, void *buf, uint64_t cap);
/* Sink over a caller's push and flush functions. The library object that
 * pushes counts the bytes in its own copy of the record. */
KLPX_API void klpx_sink_to_callback(klpx_sink_t *s, klpx_push_fn push, klpx_flush_fn flush,
                                    void *userdata);

/* The userdata of a callback source or sink; null for a null record. */
KLPX_API void *klpx_source_get_userdata(const klpx_source_t *s);
KLPX_API void *klpx_sink_get_userdata(const klpx_sink_t *s);
/* Bytes written through this record (memory and descriptor sinks count
 * themselves; callback sinks are counted by the pushing object). 0 for a
 * null record. */
KLPX_API uint64_t klpx_sink_bytes_written(const klpx_sink_t *s);

/* ------------------------------------------------------------------------
 * Reader
 *
 * A reader is created once, opened on a pull source, in feed mode or on a
 * memory buffer, driven (one klpx_read, or feeds followed by a finish) and
 * may be reopened for the next document. Events go to the callbacks of the
 * read options; errors to on_error and into the reader's error fields.
 *
 * Calls from inside the reader's own callbacks (any event, want_unit,
 * on_error): an open, a read, a feed, a finish or a policy change made there
 * is refused. The refused call returns false and changes nothing, neither
 * the reader's state nor its stored error, and the running read goes on as
 * if it had not been made. So in pull and in feed mode alike, klpx_read,
 * klpx_read_feed and klpx_read_finish return true exactly when they would
 * without the nested call.
 * ---------------------------------------------------------------------- */

typedef struct klpx_reader_s klpx_reader_t;

/* Called once for every error the reader reports, also for errors it then
 * recovers from: the code, its line and column (from 1; the column counts
 * characters and a TAB counts up to the next multiple of 4, so a character
 * after a TAB at the start of a line is in column 5; an error at the end of
 * input after a line break has column 0), the offending byte (0 when the
 * error is not tied to a byte) and its 0-based input offset. */
typedef void (*klpx_on_error_fn)(void *userdata, error_code_t code, uint64_t line, uint64_t column,
                                 uint32_t byte, uint64_t offset);

/* Read options, caller-owned and copied at open. A null pointer means all
 * defaults; a zero field means that field's default. */
typedef struct klpx_read_flags_s {
    uint16_t max_identifier_length;  /* bytes of a key; default 255 */
    uint16_t max_string_length;      /* bytes of a string after escapes; 65535 */
    uint16_t max_number_length;      /* bytes of a number or datetime; 65535 */
    uint16_t max_symbol_length;      /* bytes of a symbol; 255 */
    uint16_t max_reference_length;   /* bytes of a reference; 65535 */
    uint64_t max_array_items;        /* array openers and separators per value; 2147483647 */
    uint64_t max_text_bytes;         /* bytes outside octet-stream chunks; 2147483647 */
    uint64_t max_file_size;          /* all input bytes; 0: no limit */
    uint8_t max_struct_nesting;      /* open braces; 64 */
    uint8_t max_array_nesting;       /* open brackets; 64 */
    void *userdata;                  /* first argument of every callback */
    klpx_event_fn on_unverified;     /* each event; type_start before its checks */
    klpx_event_fn on_verified;       /* each event after its checks */
    bool continue_on_error;          /* report, resynchronise and go on */
    klpx_on_error_fn on_error;       /* every reported error */
    bool strict_version;             /* refuse versions other than 1.0 to 1.2 */
    bool text_only;                  /* refuse octet streams */
    bool want_unit_allow_nonterminating;
    uint32_t max_conversion_length;  /* default 1024 */
    klpx_want_unit_fn want_unit;     /* asks for unit conversions */
} klpx_read_flags_t;

/* A new, unopened reader; null when out of memory. Free it with
 * klpx_reader_destroy. */
KLPX_API klpx_reader_t *klpx_reader_create(void);
/* Frees the reader and every buffer it owns. A null reader is accepted. */
KLPX_API void klpx_reader_destroy(klpx_reader_t *r);

/* Opens the reader on a pull source (copied; a null source or one without a
 * pull function fails). dbg_sink (may be null) receives a copy of every
 * consumed input byte. options may be null. Returns false on a null reader,
 * a refused source, when out of memory (the reader is then unopened) and,
 * changing nothing, for a call from inside one of the reader's callbacks. */
KLPX_API bool klpx_open_read_source(klpx_reader_t *r, const klpx_source_t *src,
                                    const klpx_sink_t *dbg_sink, const klpx_read_flags_t *options);
/* Opens the reader in feed mode: bytes then arrive through klpx_read_feed
 * and the end through klpx_read_finish. Failures as klpx_open_read_source. */
KLPX_API bool klpx_open_read_feed(klpx_reader_t *r, const klpx_sink_t *dbg_sink,
                                  const klpx_read_flags_t *options);
/* Opens the reader on len bytes at buf (not copied; they must outlive the
 * read). A null buf with a nonzero len fails; len 0 is an empty document.
 * When dbg_buf and dbg_cap are both nonzero the consumed bytes are copied
 * there; a copy that no longer fits fails the read with "writing_to_sink".
 * A debug buffer that shares a byte with the input fails with
 * "invalid_argument" (the reader is then unopened). */
KLPX_API bool klpx_open_read_mem(klpx_reader_t *r, const void *buf, uint64_t len, void *dbg_buf,
                                 uint64_t dbg_cap, const klpx_read_flags_t *options);

/* Reads the whole document from the source given at open (a descriptor, a
 * pull callback or a memory buffer). True when it was read to the end and
 * stream_end delivered, also after errors recovered under
 * continue_on_error: count the on_error calls or read
 * klpx_reader_get_recovery_count to learn of those. False on an error (see
 * the getters), and "invalid_argument" for a reader in feed mode, never
 * opened, or already read (open it again). */
KLPX_API bool klpx_read(klpx_reader_t *r);
/* Scans len more bytes of a feed-mode reader (buf may be null when len is
 * 0). True when they were consumed without a fatal error; false on an
 * error, after the end, or on misuse ("invalid_argument"). */
KLPX_API bool klpx_read_feed(klpx_reader_t *r, const void *buf, uint64_t len);
/* Ends the input of a feed-mode reader. True when the document is complete
 * and stream_end was delivered. */
KLPX_API bool klpx_read_finish(klpx_reader_t *r);

/* The last error's code (0 after a clean read or for a null reader), line,
 * column, offending byte and byte offset. A read that recovered from errors
 * under continue_on_error ends with code 0 and no position: the recovered
 * errors are seen only through on_error and the recovery count. */
KLPX_API error_code_t klpx_reader_get_error(const klpx_reader_t *r);
KLPX_API uint64_t klpx_reader_get_error_line(const klpx_reader_t *r);
KLPX_API uint64_t klpx_reader_get_error_column(const klpx_reader_t *r);
KLPX_API uint32_t klpx_reader_get_error_byte(const klpx_reader_t *r);
KLPX_API uint64_t klpx_reader_get_error_offset(const klpx_reader_t *r);
/* Bytes skipped and recoveries made under continue_on_error; 0 for null. */
KLPX_API uint64_t klpx_reader_get_skipped_bytes(const klpx_reader_t *r);
KLPX_API uint64_t klpx_reader_get_recovery_count(const klpx_reader_t *r);
/* True when the document declared its notation version; the version is then
 * written through the non-null pointers. False for a null reader. */
KLPX_API bool klpx_reader_get_declared_version(const klpx_reader_t *r, uint16_t *major,
                                               uint16_t *minor);

/* Reads the version directive ("#!kelpix 1.2") from the first comment line
 * of a document in memory (after an optional byte order mark and blanks).
 * True and the version written through the non-null pointers when the line
 * is a well-formed directive; false otherwise and for a null buf or len 0. */
KLPX_API bool klpx_peek_version(const void *buf, uint64_t len, uint16_t *major, uint16_t *minor);

/* True when the len bytes at data are well-formed UTF-8 (no overlong forms,
 * surrogates or code points above 10FFFF). A null data is valid only with
 * len 0. */
KLPX_API bool klp_validate_string(const void *data, uint64_t len);

/* ------------------------------------------------------------------------
 * Unit policy
 *
 * A unit policy states what units numeric values must have and into which
 * units they are converted, for the whole document or per member addressed
 * by a dotted key path (".a.b", or ".a.*" for everything below .a). The
 * records are caller-owned; their texts need to stay valid only during the
 * call that installs the policy, which validates and copies everything.
 * ---------------------------------------------------------------------- */

/* The three policy enumerations are 32 bits wide; a value outside their
 * names is refused when the policy is installed. */

/* Normalisation of values that no rule or target converts. */
#ifdef __cplusplus
typedef enum klpx_unit_normalise_e : uint32_t {
#else
typedef enum klpx_unit_normalise_e {
#endif
    KLPX_UNIT_NORMALISE_NONE = 0,
    KLPX_UNIT_NORMALISE_SI = 1 /* coherent SI units */
} klpx_unit_normalise_t;

/* What an inexact lenient conversion (target list, SI normalisation) does. */
#ifdef __cplusplus
typedef enum klpx_unit_inexact_policy_e : uint32_t {
#else
typedef enum klpx_unit_inexact_policy_e {
#endif
    KLPX_UNIT_INEXACT_REFUSE = 0, /* the value fails with "unit_inexact" */
    KLPX_UNIT_INEXACT_LEAVE = 1   /* the value is delivered unconverted */
} klpx_unit_inexact_policy_t;

/* What a per-field rule does with the values at its path. */
#ifdef __cplusplus
typedef enum klpx_unit_rule_mode_e : uint32_t {
#else
typedef enum klpx_unit_rule_mode_e {
#endif
    KLPX_UNIT_RULE_CONVERT = 0, /* convertible to the unit, and converted */
    KLPX_UNIT_RULE_REQUIRE = 1  /* convertible to the unit, left as written */
} klpx_unit_rule_mode_t;

/* A per-field rule. Digit bases are 0 (the value's own), 2..62, 64 or 85. */
typedef struct klpx_unit_rule_s {
    const char *path;           /* ".a.b" or ".a.*", at most 96 bytes */
    const char *unit;           /* unit text */
    uint32_t base;              /* digit base of converted values */
    klpx_unit_rule_mode_t mode;
} klpx_unit_rule_t;

/* A conversion target, tried in order of preference. */
typedef struct klpx_unit_target_s {
    const char *unit; /* unit text */
    uint32_t base;    /* digit base of converted values */
} klpx_unit_target_t;

#define KLPX_UNIT_POLICY_MAX_RULES 8
#define KLPX_UNIT_POLICY_MAX_TARGETS 8
#define KLPX_UNIT_POLICY_MAX_REQUIRE 8

/* A unit policy. All-zero is the policy without effect. */
typedef struct klpx_unit_policy_s {
    const klpx_unit_rule_t *rules;       /* num_rules entries */
    uint32_t num_rules;                  /* 0..8 */
    const klpx_unit_target_t *targets;   /* num_targets entries */
    uint32_t num_targets;                /* 0..8 */
    uint32_t normalise_base;             /* base of SI-normalised values */
    klpx_unit_normalise_t normalise;
    klpx_unit_inexact_policy_t on_inexact;
    bool require_unit;                   /* every numeric value has a unit */
    const char *const *require_dimension_of; /* unit texts */
    uint32_t num_require_dimension_of;   /* 0..8 */
} klpx_unit_policy_t;

/* Installs a unit policy on the reader: validates and copies it (a null
 * policy removes any policy). The policy stays for every later open. False,
 * with the previous policy kept, for a null reader or a policy that is not
 * valid; false when called from inside one of the reader's callbacks, and
 * then the stored error stays as it is and the running read goes on as
 * before. */
KLPX_API bool klpx_reader_set_unit_policy(klpx_reader_t *r, const klpx_unit_policy_t *policy);

/* ------------------------------------------------------------------------
 * Writer
 * ---------------------------------------------------------------------- */

/* Writer: writes a document event by event (the events and records a
 * reader delivers), checking every event against everything written before
 * so that the text reads back as the same events. An event that fails a
 * check writes nothing and leaves a sticky error: every later event,
 * octet chunk, version or flush call returns false and the getter keeps the
 * first code. Finish after an error still pushes what is buffered and calls
 * the sink's flush (except after a sink failure) and returns false. */
typedef struct klpx_writer_s klpx_writer_t;

/* Write options; a null pointer means all defaults, a zero field its
 * default. The length limits are those of the read options and are not
 * read by the writer. */
typedef struct klpx_write_flags_s {
    uint16_t max_identifier_length, max_string_length, max_number_length, max_symbol_length,
        max_reference_length;         /* not read */
    uint64_t max_array_items, max_text_bytes, max_file_size; /* not read */
    uint8_t max_struct_nesting;       /* open structs; 0: 64 */
    uint8_t max_array_nesting;        /* open rows; 0: 64 */
    void *userdata;                   /* first argument of on_event */
    klpx_event_fn on_event;           /* each event as written; false fails the
                                         write with "scanner_callback_failed" */
    bool continue_on_error;           /* not read */
    klpx_on_error_fn on_error;        /* stored, never called */
    klp_unit_flags_t unit_flags;      /* KLP_UNIT_FLAG_*: 1 reduce units and
                                         rescale values exactly, 2 plain-ASCII
                                         unit text, 4 canonical annotations */
    bool emit_version;                /* write "#!kelpix 1.2" at open */
    uint64_t _reserved;               /* not read */
} klpx_write_flags_t;

/* A new writer without a sink; null when out of memory. */
KLPX_API klpx_writer_t *klpx_writer_create(void);
/* Frees the writer and everything it owns. Null is accepted. */
KLPX_API void klpx_writer_destroy(klpx_writer_t *w);
/* Starts a new document on a copy of *sink (compact or pretty), whatever
 * the writer did before; the unit policy stays. A null sink or one without
 * a push function fails without any effect. With opts->emit_version the
 * version directive 1.2 is written, and its failure is the result. */
KLPX_API bool klpx_open_write_sink(klpx_writer_t *w, const klpx_sink_t *sink, bool pretty,
                                   const klpx_write_flags_t *opts);
/* The same on a memory sink over cap bytes at buf (a null buf fails without
 * effect; a capacity of 0 makes every write "sink_buffer_exhausted"). */
KLPX_API bool klpx_open_write_mem(klpx_writer_t *w, void *buf, uint64_t cap, bool pretty,
                                  const klpx_write_flags_t *opts);
/* Writes "#!kelpix <major>.<minor>" and a line feed; only before the first
 * event and once ("invalid_argument" otherwise). The declared version gates
 * datetimes (1.1), indexed references (1.1) and profile units (1.2). */
KLPX_API bool klpx_write_version(klpx_writer_t *w, uint16_t major, uint16_t minor);
/* Checks one event, writes it and hands it to on_event. */
KLPX_API bool klpx_write_event(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d);
/* Pushes what is buffered and calls the sink's flush. */
KLPX_API bool klpx_write_flush(klpx_writer_t *w);
/* Ends the document: "incomplete_klpx_stream" with anything open, and
 * "unit_mismatch" for a stored unit spelling no value used; writes the owed
 * ';', pushes and flushes. Finishing again succeeds and writes nothing. */
KLPX_API bool klpx_write_finish(klpx_writer_t *w);
/* The first error (0 none; "invalid_argument" for a null writer), the
 * output offset recorded with it, the bytes written so far (sink bytes and
 * buffered bytes) and the unit flag word. */
KLPX_API error_code_t klpx_writer_get_error(const klpx_writer_t *w);
KLPX_API uint64_t klpx_writer_get_error_offset(const klpx_writer_t *w);
KLPX_API uint64_t klpx_writer_bytes_written(const klpx_writer_t *w);
KLPX_API klp_unit_flags_t klpx_writer_unit_flags(const klpx_writer_t *w);
/* Installs a unit policy that only states requirements (require_unit,
 * required dimensions, require rules of base 0; no targets, normalisation
 * or inexact setting). A null policy removes it. False, with the installed
 * policy kept, for a null writer or any other policy. It stays for every
 * later open. */
KLPX_API bool klpx_writer_set_unit_policy(klpx_writer_t *w, const klpx_unit_policy_t *policy);
/* The caller's spelling of the unit of the next typed value (at most 255
 * bytes; null or length 0 clears it). A longer text clears it and sets
 * "unit_too_long" over any earlier error. A spelling must be used by the
 * value of the next key: a second key, or finish, before that fails with
 * "unit_mismatch". */
KLPX_API bool klpx_writer_set_unit_source(klpx_writer_t *w, const char *text, uint32_t len);

/* Typed writes: one call writes one assignment (key, annotation, value),
 * as the events a reader reports for it, each through klpx_write_event, so
 * they are checked, written and observed like any other events and mix
 * freely with them. The ';' follows with the next statement or finish.
 * Every call returns false for a null writer or on failure (the writer's
 * error is then set). Refusals of the arguments that come before the key
 * write nothing and set their code over an earlier one; a refusal after the
 * key leaves the key written and the document can only fail.
 *
 * A width of 0 writes no width (the type's default, 64 bits), a base of 0
 * or 10 no base. The "_unit" forms write the unit in the annotation: the
 * empty unit and klp_unit_no_unit mean no unit; any other lone
 * dimensionless component is refused after the key with "unit_illegal". A
 * spelling stored with klpx_writer_set_unit_source is taken by the next
 * annotation: with unit flags 0 it is checked and written instead of the
 * rendering; an annotation without unit refuses it with "unit_mismatch".
 *
 *   uint, sint     decimal digits; after the key "number_too_long" when
 *                  the text cannot be made
 *   datetime       seconds since the named epoch (null or "" is unix, which
 *                  writes no epoch; an unknown name: "invalid_argument"
 *                  after the key); needs a declared version of 1.1
 *   float          width 0, 16, 32, 64, 128 or 256 (else "invalid_argument"
 *                  after the key); the shortest text that reads back as the
 *                  value (binary16 and binary32 values rounded to that
 *                  format first, printed at the width as precision); a
 *                  finite value that overflows binary16/32:
 *                  "value_out_of_range"
 *   float_fix      width as float, q fraction bits
 *   float_dec      width as float
 *   klpf           a big float (klp_float.h) at its own precision; width 0
 *                  takes the interchange width of the precision (11, 24, 53,
 *                  113, 237 bits: 16, 32, 64, 128, 256), any other precision
 *                  needs a width; a width other than 16 or a multiple of 32
 *                  up to 32768 is "illegal_value_type" before the key
 *   klpf_base      the same in base 10 or 16 (0 means 10; another base:
 *                  "invalid_argument" before the key); base 16 writes the
 *                  exact hexadecimal text as a string under the base 16
 *   klpi           a big integer (klp_int.h): uint, or sint when negative,
 *                  in base 2..62, 64 or 85 (0 means 10); digits of a base
 *                  other than 10 as a string; before the key a negative
 *                  value in base 64 or 85 is "illegal_value_type" and,
 *                  with width 0, a value outside -2^63..2^64-1
 *                  "value_out_of_range"
 */
KLPX_API bool klpx_write_type_annotation(klpx_writer_t *w, value_type_spec_t vt, value_unit_t unit);
KLPX_API bool klpx_write_uint(klpx_writer_t *w, const char *key, uint32_t width, uint64_t value);
KLPX_API bool klpx_write_uint_unit(klpx_writer_t *w, const char *key, uint32_t width, uint64_t value,
                                   value_unit_t unit);
KLPX_API bool klpx_write_sint(klpx_writer_t *w, const char *key, uint32_t width, int64_t value);
KLPX_API bool klpx_write_sint_unit(klpx_writer_t *w, const char *key, uint32_t width, int64_t value,
                                   value_unit_t unit);
KLPX_API bool klpx_write_datetime(klpx_writer_t *w, const char *key, uint32_t width, const char *epoch,
                                  int64_t seconds);
KLPX_API bool klpx_write_float(klpx_writer_t *w, const char *key, uint32_t width, double value);
KLPX_API bool klpx_write_float_unit(klpx_writer_t *w, const char *key, uint32_t width, double value,
                                    value_unit_t unit);
KLPX_API bool klpx_write_float_fix(klpx_writer_t *w, const char *key, uint32_t width, uint32_t q, double value);
KLPX_API bool klpx_write_float_fix_unit(klpx_writer_t *w, const char *key, uint32_t width, uint32_t q,
                                        double value, value_unit_t unit);
KLPX_API bool klpx_write_float_dec(klpx_writer_t *w, const char *key, uint32_t width, double value);
KLPX_API bool klpx_write_float_dec_unit(klpx_writer_t *w, const char *key, uint32_t width, double value,
                                        value_unit_t unit);
typedef struct klp_float_s klp_float_t;
KLPX_API bool klpx_write_klpf(klpx_writer_t *w, const char *key, const klp_float_t *f, uint32_t width);
KLPX_API bool klpx_write_klpf_unit(klpx_writer_t *w, const char *key, const klp_float_t *f, uint32_t width,
                                   value_unit_t unit);
KLPX_API bool klpx_write_klpf_base(klpx_writer_t *w, const char *key, const klp_float_t *f, uint32_t width,
                                   uint32_t base);
KLPX_API bool klpx_write_klpf_base_unit(klpx_writer_t *w, const char *key, const klp_float_t *f,
                                        uint32_t width, uint32_t base, value_unit_t unit);
KLPX_API bool klpx_write_klpi(klpx_writer_t *w, const char *key, const klp_int_t *n, uint32_t width,
                              uint32_t base);
KLPX_API bool klpx_write_klpi_unit(klpx_writer_t *w, const char *key, const klp_int_t *n, uint32_t width,
                                   uint32_t base, value_unit_t unit);
/* A string (null text: "invalid_argument" after the key), a symbol, null
 * and a bool, all without annotation. */
KLPX_API bool klpx_write_string(klpx_writer_t *w, const char *key, const char *text);
KLPX_API bool klpx_write_plain(klpx_writer_t *w, const char *key, const char *text);
KLPX_API bool klpx_write_null(klpx_writer_t *w, const char *key);
KLPX_API bool klpx_write_bool(klpx_writer_t *w, const char *key, bool value);
/* A struct as the value of key, and the close of the innermost struct. */
KLPX_API bool klpx_write_struct_start(klpx_writer_t *w, const char *key);
KLPX_API bool klpx_write_struct_end(klpx_writer_t *w);

/* Canonical observer: re-serialises events without checking them. Its event
 * function has the shape of a reader's event callback (pass the observer as
 * the read options' userdata), so a reader's events can be echoed as text:
 * the observer's output is the document text of the events in the order
 * given. It has no error getter; failures show in the return values. */
typedef struct klpx_canon_observer_s klpx_canon_observer_t;

/* A new observer writing to a copy of *sink, compact or pretty. Null for a
 * null sink, a sink without a push function or when out of memory. */
KLPX_API klpx_canon_observer_t *klpx_canon_observer_create(const klpx_sink_t *sink, bool pretty);
/* Frees the observer without flushing anything. Null is accepted. */
KLPX_API void klpx_canon_observer_destroy(klpx_canon_observer_t *o);
/* Arms the version line "#!kelpix <major>.<minor>" to be written before the
 * first event's text. Ignored for a null observer, for 0.0, once output has
 * begun and once a version line was written. */
KLPX_API void klpx_canon_observer_set_version(klpx_canon_observer_t *o, uint16_t major, uint16_t minor);
/* Writes the text of one event (o is the observer). A null observer accepts
 * every event. False when the text cannot be written (the sink refused it,
 * an annotation body of 256 bytes or more, a datetime without a civil form,
 * a struct close without a struct, a row deeper than 255). */
KLPX_API bool klpx_canon_observer_on_event(void *o, klpx_event_t ev, const klpx_data_t *d);
/* Writes the statement's owed ';' and pushes what is buffered to the sink;
 * the sink's flush function is not called. True for a null observer. */
KLPX_API bool klpx_canon_observer_finish(klpx_canon_observer_t *o);

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(error_code_t) == 4, "error_code_t is 32 bits");
static_assert(sizeof(klpx_source_t) == 64, "klpx_source_t is 64 bytes");
static_assert(sizeof(klpx_sink_t) == 64, "klpx_sink_t is 64 bytes");
static_assert(sizeof(value_type_family_t) == 4 && sizeof(token_type_t) == 4 && sizeof(klpx_event_t) == 4,
              "enumerations are 32 bits");
static_assert(sizeof(klpx_unit_normalise_t) == 4 && sizeof(klpx_unit_inexact_policy_t) == 4 &&
                  sizeof(klpx_unit_rule_mode_t) == 4,
              "policy enumerations are 32 bits");
#else
_Static_assert(sizeof(error_code_t) == 4, "error_code_t is 32 bits");
_Static_assert(sizeof(klpx_source_t) == 64, "klpx_source_t is 64 bytes");
_Static_assert(sizeof(klpx_sink_t) == 64, "klpx_sink_t is 64 bytes");
_Static_assert(sizeof(klpx_unit_normalise_t) == 4 && sizeof(klpx_unit_inexact_policy_t) == 4 &&
                   sizeof(klpx_unit_rule_mode_t) == 4,
               "policy enumerations are 32 bits");
#endif

#endif /* KELPIX_H */

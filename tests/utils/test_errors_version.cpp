// Error names and version queries.
#include "kelpix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The full table, as users and the program see it.
const char *const kNames[53] = {
    "none", "unknown_token_type", "array_row_size_mismatch", "identifier_too_long", "empty_identifier",
    "struct_nesting_too_high", "array_nesting_too_high", "illegal_struct_close", "string_too_long",
    "illegal_escape_sequence", "number_too_long", "symbol_too_long", "reference_too_long",
    "read_complete_chunk_failed", "octet_stream_out_of_sync", "unexpected_input_byte", "text_data_too_long",
    "reading_from_source_fd", "incomplete_klpx_stream", "invalid_utf8_byte", "invalid_byte_order_mark",
    "type_too_long", "unit_too_long", "expected_string_in_array", "expected_number_in_array",
    "illegal_value_type", "scanner_callback_failed", "file_too_long", "invalid_argument",
    "too_many_array_items", "writing_to_sink", "sink_buffer_exhausted", "unit_illegal",
    "base_requires_string_literal", "type_value_mismatch", "value_out_of_range", "digit_not_in_base",
    "recovered", "unit_mismatch", "array_element_type_mismatch", "struct_shape_mismatch",
    "duplicate_struct_key", "invalid_spec_version", "unsupported_spec_version", "invalid_codepoint",
    "invalid_datetime_literal", "datetime_literal_unsupported_epoch", "unit_inexact",
    "octet_stream_truncated", "unit_profile_unknown", "unit_profile_unsupported", "octet_stream_forbidden",
    "type_param_whitespace"};

// Codes 0 to 52 map, in order, to the entries of kNames, which fixes the names users see.
TEST(ErrorNames, EveryCodeHasItsName) {
    for (uint32_t c = 0; c < 53; ++c) {
        EXPECT_STREQ(klp_error_to_string(static_cast<error_code_t>(c)), kNames[c]) << "code " << c;
    }
}

// These spot checks tie the enumerators to fixed numbers, so table positions keep matching the
// codes.
TEST(ErrorNames, EnumeratorsMatchTheirCodes) {
    EXPECT_EQ(KLP_ERR_NONE, 0u);
    EXPECT_EQ(KLP_ERR_INCOMPLETE_KLPX_STREAM, 18u);
    EXPECT_EQ(KLP_ERR_INVALID_ARGUMENT, 28u);
    EXPECT_EQ(KLP_ERR_RECOVERED, 37u);
    EXPECT_EQ(KLP_ERR_TYPE_PARAM_WHITESPACE, 52u);
    EXPECT_STREQ(klp_error_to_string(KLP_ERR_UNIT_PROFILE_UNSUPPORTED), "unit_profile_unsupported");
    // The enumeration is 4 bytes, which is why the out-of-range values below reach 0xFFFFFFFF.
    EXPECT_EQ(sizeof(error_code_t), 4u);
}

// The set has 53 entries only if no two codes share a name.
TEST(ErrorNames, NamesAreDistinct) {
    std::set<std::string> seen;
    for (uint32_t c = 0; c < 53; ++c) seen.insert(klp_error_to_string(static_cast<error_code_t>(c)));
    EXPECT_EQ(seen.size(), 53u);
}

// Any code from 53 upward, up to the largest 32-bit value, is unknown.
TEST(ErrorNames, OutOfRangeIsUnknown) {
    for (uint32_t c : {53u, 54u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(klp_error_to_string(static_cast<error_code_t>(c)), "unknown_error") << c;
    }
    // A negative int passed as the enumeration is a large unsigned value.
    EXPECT_STREQ(klp_error_to_string(static_cast<error_code_t>(-1)), "unknown_error");
}

TEST(Version, NumberAndTextAgree) {
    const uint32_t v = klpx_version();
    // The number packs major·10000 + minor·100 + patch, so 20100 is "2.1.0".
    EXPECT_EQ(v, 20100u);
    char text[32];
    // The expected text is built from the number, so the two queries must agree.
    std::snprintf(text, sizeof text, "%u.%u.%u", v / 10000, v / 100 % 100, v % 100);
    EXPECT_STREQ(klpx_version_string(), text);
}

TEST(Version, SpecVersionSkipsNullPointers) {
    // Sentinel values show which outputs are left untouched.
    uint16_t major = 0xAAAA, minor = 0xBBBB;
    klpx_spec_version(&major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 2);

    major = 0xAAAA;
    minor = 0xBBBB;
    // A null pointer is skipped while the other output is still written.
    klpx_spec_version(&major, nullptr);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0xBBBB);
    klpx_spec_version(nullptr, &minor);
    EXPECT_EQ(minor, 2);
    klpx_spec_version(nullptr, nullptr);  // must not crash
}

}  // namespace

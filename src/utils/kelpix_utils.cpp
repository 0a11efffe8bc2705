// Error names and version queries.
#include "kelpix.h"

#include <array>

namespace {

// klp_error_to_string indexes this table by numeric code, so each name's position is its code.
// Code 0 reads "none" and code 52 reads "type_param_whitespace". A new code's name must sit at the
// position equal to its value, and the array size must grow with it.
constexpr std::array<const char *, 53> kErrorNames = {
    "none",
    "unknown_token_type",
    "array_row_size_mismatch",
    "identifier_too_long",
    "empty_identifier",
    "struct_nesting_too_high",
    "array_nesting_too_high",
    "illegal_struct_close",
    "string_too_long",
    "illegal_escape_sequence",
    "number_too_long",
    "symbol_too_long",
    "reference_too_long",
    "read_complete_chunk_failed",
    "octet_stream_out_of_sync",
    "unexpected_input_byte",
    "text_data_too_long",
    "reading_from_source_fd",
    "incomplete_klpx_stream",
    "invalid_utf8_byte",
    "invalid_byte_order_mark",
    "type_too_long",
    "unit_too_long",
    "expected_string_in_array",
    "expected_number_in_array",
    "illegal_value_type",
    "scanner_callback_failed",
    "file_too_long",
    "invalid_argument",
    "too_many_array_items",
    "writing_to_sink",
    "sink_buffer_exhausted",
    "unit_illegal",
    "base_requires_string_literal",
    "type_value_mismatch",
    "value_out_of_range",
    "digit_not_in_base",
    "recovered",
    "unit_mismatch",
    "array_element_type_mismatch",
    "struct_shape_mismatch",
    "duplicate_struct_key",
    "invalid_spec_version",
    "unsupported_spec_version",
    "invalid_codepoint",
    "invalid_datetime_literal",
    "datetime_literal_unsupported_epoch",
    "unit_inexact",
    "octet_stream_truncated",
    "unit_profile_unknown",
    "unit_profile_unsupported",
    "octet_stream_forbidden",
    "type_param_whitespace",
};

constexpr uint32_t kVersionMajor = 2;
constexpr uint32_t kVersionMinor = 1;
constexpr uint32_t kVersionPatch = 0;
// The version is packed as major·10000 + minor·100 + patch, here 20100. Minor and patch must stay
// below 100 for the packing to be read back unambiguously, and the static_assert checks the
// result.
constexpr uint32_t kVersionNumber = kVersionMajor * 10000 + kVersionMinor * 100 + kVersionPatch;
static_assert(kVersionNumber == 20100);

}  // namespace

extern "C" const char *klp_error_to_string(error_code_t code) {
    // Compared as unsigned: anything past the table, including values that
    // a caller cast from a negative int, is unknown.
    const auto index = static_cast<uint32_t>(code);
    if (index >= kErrorNames.size()) return "unknown_error";
    return kErrorNames[index];
}

extern "C" uint32_t klpx_version(void) { return kVersionNumber; }

// The version text is a separate literal and has to be changed together with the constants above.
extern "C" const char *klpx_version_string(void) { return "2.1.0"; }

// The format specification version 1.2 is separate from the library version. Either out-pointer
// may be null, and that part is then skipped.
extern "C" void klpx_spec_version(uint16_t *major, uint16_t *minor) {
    if (major) *major = 1;
    if (minor) *minor = 2;
}

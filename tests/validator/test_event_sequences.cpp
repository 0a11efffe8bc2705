// The exact events a document produces and what each record carries: every
// value kind, annotations and inferred types, structs, rows of arrays,
// octet streams, typed nulls and annotated arrays.
#include "event_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using klpx_vtest::verified_body;

namespace {

using namespace std::string_literals;
using Events = std::vector<std::string>;

// Header needed by the cases that use datetime annotations or literals.
const std::string V11 = "#!kelpix 1.1\n";

// The events of an inferred type that carries width, base and unit
// parameters (sint, uint, float), the record holding `fwb` and `unit`.
Events inferred_number(const std::string &word, const std::string &fwb, const std::string &unit_param = "no_unit",
                       const std::string &unit = "u=no_unit") {
    // Shared tail of the start, family and end records: the inferred type word in brackets
    // followed by the unit field. Only these three records carry the word.
    const std::string tail = " 7 " + fwb + " [" + word + "] " + unit;
    // An inferred number always emits three param records, in the fixed order 12, 13, 11. Only the
    // last one carries a bracketed value: unit_param, which is no_unit unless a unit is written
    // inline. An annotation emits only the params it writes (see kUint8).
    return {"type_start" + tail, "type_family" + tail, "type_param 12 " + fwb + " " + unit,
            "type_param 13 " + fwb + " " + unit, "type_param 11 " + fwb + " [" + unit_param + "] " + unit,
            "type_end" + tail};
}

// Joins event lists in order, so a case can splice the shared type blocks between its own records.
Events cat(std::initializer_list<Events> parts) {
    Events out;
    // Parts are appended in the order given, which is the order the events must arrive in.
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Block for an unannotated non-negative integer. It appears again each time inference needs a new
// type, for example after a sint element.
const Events kUint = inferred_number("uint", "3/64/0");
// Inferred strings emit no param records at all.
const Events kUtf8 = {"type_start 7 1/0/0 [utf8] u=no_unit", "type_family 7 1/0/0 [utf8] u=no_unit",
                      "type_end 7 1/0/0 [utf8] u=no_unit"};
// Booleans, like strings, infer a type with no params.
const Events kBool = {"type_start 7 7/0/0 [bool] u=no_unit", "type_family 7 7/0/0 [bool] u=no_unit",
                      "type_end 7 7/0/0 [bool] u=no_unit"};
// The annotation <uint:8> differs from the inferred uint in two ways: it emits only the params
// written, and its unit field is "-" rather than no_unit. The data records under it show "-" as
// well.
const Events kUint8 = {"type_start 7 3/8/0 [uint:8] u=-", "type_family 7 3/8/0 [uint:8] u=-",
                       "type_param 12 3/8/0 u=-", "type_end 7 3/8/0 [uint:8] u=-"};

struct SequenceCase {
    // Used as the gtest case name.
    const char *name;
    // Whole document text; it may contain NUL bytes, so cases build it with the "s" suffix.
    std::string doc;
    // The complete expected event list, in order.
    Events events;
};

// Makes a parameter print as its name in failure output instead of its document and event list.
std::ostream &operator<<(std::ostream &os, const SequenceCase &c) { return os << c.name; }

// Fixture with no state of its own; every case runs on its parameter alone.
class Sequence : public ::testing::TestWithParam<SequenceCase> {};

// Compares the whole list, so a missing, extra or reordered event fails the case.
TEST_P(Sequence, IsExactly) { EXPECT_EQ(verified_body(GetParam().doc), GetParam().events); }

// The cases show when type blocks appear. A block comes before the first value that needs a new
// type, and again whenever the inferred family changes, as in uint, sint, uint. Nulls, symbols and
// references emit no block. An annotated array emits its block once, before the row start, which
// carries that type. A unit on an annotated element ends with that element. Datetime plain counts
// reuse the literal's inferred type, or keep an annotated epoch. Inference restarts in each
// assignment. Rows separated by "/" are joined by array_dim_start, and each octet chunk becomes
// its own data record.
INSTANTIATE_TEST_SUITE_P(
    Values, Sequence,
    ::testing::Values(
        SequenceCase{"annotated_number", ".k=<uint:8>5;",
                     cat({{"assign_start 0 0/0/0 [k] u=no_unit"}, kUint8, {"data 2 3/8/0 [5] u=-"}})},
        SequenceCase{"inferred_uint", ".k=5;",
                     cat({{"assign_start 0 0/0/0 [k] u=no_unit"}, kUint, {"data 2 3/64/0 [5] u=no_unit"}})},
        SequenceCase{"inferred_float_with_unit", ".k=1.5 m;",
                     cat({{"assign_start 0 0/0/0 [k] u=no_unit"}, inferred_number("float", "4/64/0", "m", "u=m {m}"),
                          {"data 2 4/64/0 [1.5] u=m {m}"}})},
        SequenceCase{"inferred_sint_and_float", ".a=-0;.b=1e3;.c=-2.5;",
                     cat({{"assign_start 0 0/0/0 [a] u=no_unit"}, inferred_number("sint", "2/64/0"),
                          {"data 2 2/64/0 [-0] u=no_unit", "assign_start 0 0/0/0 [b] u=no_unit"},
                          inferred_number("float", "4/64/0"),
                          {"data 2 4/64/0 [1e3] u=no_unit", "assign_start 0 0/0/0 [c] u=no_unit"},
                          inferred_number("float", "4/64/0"), {"data 2 4/64/0 [-2.5] u=no_unit"}})},
        SequenceCase{"currency_is_float_dec", ".p=5 $EUR;",
                     {"assign_start 0 0/0/0 [p] u=no_unit", "type_start 7 6/64/0 [float_dec] u=$EUR {$EUR}",
                      "type_family 7 6/64/0 [float_dec] u=$EUR {$EUR}", "type_param 12 6/64/0 u=$EUR {$EUR}",
                      "type_param 11 6/64/0 [$EUR] u=$EUR {$EUR}", "type_end 7 6/64/0 [float_dec] u=$EUR {$EUR}",
                      "data 2 6/64/0 [5] u=$EUR {$EUR}"}},
        SequenceCase{"string", ".s=\"x\";",
                     cat({{"assign_start 0 0/0/0 [s] u=no_unit"}, kUtf8, {"data 1 1/0/0 [x] u=no_unit"}})},
        SequenceCase{"string_with_unit", ".s=\"5\" m;",
                     cat({{"assign_start 0 0/0/0 [s] u=no_unit"}, kUtf8, {"data 1 1/0/0 [5] u=m {m}"}})},
        SequenceCase{"booleans", ".t=on;.f=off;",
                     cat({{"assign_start 0 0/0/0 [t] u=no_unit"}, kBool,
                          {"data 15 7/0/0 [true] u=no_unit", "assign_start 0 0/0/0 [f] u=no_unit"}, kBool,
                          {"data 15 7/0/0 [false] u=no_unit"}})},
        SequenceCase{"number_words", ".n=nan;.i=ninf;",
                     cat({{"assign_start 0 0/0/0 [n] u=no_unit"}, inferred_number("float", "4/64/0"),
                          {"data 2 4/64/0 [nan] u=no_unit", "assign_start 0 0/0/0 [i] u=no_unit"},
                          inferred_number("float", "4/64/0"), {"data 2 4/64/0 [ninf] u=no_unit"}})},
        SequenceCase{"nulls", ".a=null;.b=;",
                     {"assign_start 0 0/0/0 [a] u=no_unit", "data 9 0/0/0 u=no_unit",
                      "assign_start 0 0/0/0 [b] u=no_unit", "data 9 0/0/0 u=no_unit"}},
        SequenceCase{"symbol_and_reference_infer_nothing", ".s=True;.r=&.a;",
                     {"assign_start 0 0/0/0 [s] u=no_unit", "data 3 0/0/0 [True] u=no_unit",
                      "assign_start 0 0/0/0 [r] u=no_unit", "data 4 0/0/0 [.a] u=no_unit"}},
        SequenceCase{"typed_null", ".k=<uint:8>;",
                     cat({{"assign_start 0 0/0/0 [k] u=no_unit"}, kUint8, {"data 9 3/8/0 u=-"}})},
        SequenceCase{"struct", ".a={.b=\"s\";};",
                     cat({{"assign_start 0 0/0/0 [a] u=no_unit", "struct_open 0 0/0/0 u=no_unit",
                           "assign_start 0 0/0/0 [b] u=no_unit"},
                          kUtf8, {"data 1 1/0/0 [s] u=no_unit", "struct_close 0 0/0/0 u=no_unit"}})},
        SequenceCase{"rows", ".d=[1,2]/[3,4];",
                     cat({{"assign_start 0 0/0/0 [d] u=no_unit", "array_row_start 0 0/0/0 u=no_unit"}, kUint,
                          {"data 5 3/64/0 [1] u=no_unit", "data 5 3/64/0 [2] u=no_unit", "array_row_end 0 0/0/0 u=-",
                           "array_dim_start 0 0/0/0 u=no_unit", "array_row_start 0 0/0/0 u=no_unit",
                           "data 5 3/64/0 [3] u=no_unit", "data 5 3/64/0 [4] u=no_unit",
                           "array_row_end 0 0/0/0 u=-"}})},
        SequenceCase{"nested_rows", ".n=[[1,2],[3]];",
                     cat({{"assign_start 0 0/0/0 [n] u=no_unit", "array_row_start 0 0/0/0 u=no_unit",
                           "array_row_start 0 0/0/0 u=no_unit"},
                          kUint,
                          {"data 5 3/64/0 [1] u=no_unit", "data 5 3/64/0 [2] u=no_unit", "array_row_end 0 0/0/0 u=-",
                           "array_row_start 0 0/0/0 u=no_unit", "data 5 3/64/0 [3] u=no_unit",
                           "array_row_end 0 0/0/0 u=-", "array_row_end 0 0/0/0 u=-"}})},
        SequenceCase{"element_types_change", ".a=[1,-2,3];",
                     cat({{"assign_start 0 0/0/0 [a] u=no_unit", "array_row_start 0 0/0/0 u=no_unit"}, kUint,
                          {"data 5 3/64/0 [1] u=no_unit"}, inferred_number("sint", "2/64/0"),
                          {"data 5 2/64/0 [-2] u=no_unit"}, kUint,
                          {"data 5 3/64/0 [3] u=no_unit", "array_row_end 0 0/0/0 u=-"}})},
        SequenceCase{"annotated_element_then_inferred", ".a=[<uint:8>1,2];",
                     cat({{"assign_start 0 0/0/0 [a] u=no_unit", "array_row_start 0 0/0/0 u=no_unit"}, kUint8,
                          {"data 5 3/8/0 [1] u=-"}, kUint,
                          {"data 5 3/64/0 [2] u=no_unit", "array_row_end 0 0/0/0 u=-"}})},
        SequenceCase{"annotated_array", ".a=<uint:8>[1,2];",
                     cat({{"assign_start 0 0/0/0 [a] u=no_unit"}, kUint8,
                          {"array_row_start 0 3/8/0 u=-", "data 5 3/8/0 [1] u=-", "data 5 3/8/0 [2] u=-",
                           "array_row_end 0 0/0/0 u=-"}})},
        SequenceCase{"annotated_array_with_unit", ".a=<float:64,m>[1,2];",
                     {"assign_start 0 0/0/0 [a] u=no_unit", "type_start 7 4/64/0 [float:64,m] u=m {m}",
                      "type_family 7 4/64/0 [float:64,m] u=m {m}", "type_param 12 4/64/0 u=m {m}",
                      "type_param 11 4/64/0 [m] u=m {m}", "type_end 7 4/64/0 [float:64,m] u=m {m}",
                      "array_row_start 0 4/64/0 u=m {m}", "data 5 4/64/0 [1] u=m {m}", "data 5 4/64/0 [2] u=m {m}",
                      "array_row_end 0 0/0/0 u=-"}},
        SequenceCase{"unit_of_an_annotated_element_ends_with_it", ".a=[<float:64,m>1, 2];",
                     cat({{"assign_start 0 0/0/0 [a] u=no_unit", "array_row_start 0 0/0/0 u=no_unit",
                           "type_start 7 4/64/0 [float:64,m] u=m {m}", "type_family 7 4/64/0 [float:64,m] u=m {m}",
                           "type_param 12 4/64/0 u=m {m}", "type_param 11 4/64/0 [m] u=m {m}",
                           "type_end 7 4/64/0 [float:64,m] u=m {m}", "data 5 4/64/0 [1] u=m {m}"},
                          kUint, {"data 5 3/64/0 [2] u=no_unit", "array_row_end 0 0/0/0 u=-"}})},
        SequenceCase{"octets", ".o=\0\x01\x02\0ab\x01\x01\0c\0;"s,
                     {"assign_start 0 0/0/0 [o] u=no_unit", "octet_start 0 0/0/0 u=no_unit", "data 8 0/0/0 [ab] u=-",
                      "data 8 0/0/0 [c] u=-", "octet_end 0 0/0/0 u=no_unit"}},
        SequenceCase{"annotated_octets", ".o=<uint:8>\0\x01\x01\0a\0;"s,
                     cat({{"assign_start 0 0/0/0 [o] u=no_unit"}, kUint8,
                          {"octet_start 0 3/8/0 u=-", "data 8 0/0/0 [a] u=-", "octet_end 0 3/8/0 u=-"}})},
        SequenceCase{"fixed_point_and_base_parameters", ".f=<float_fix:16,q8>1;.u=<uint:_16>1;",
                     {"assign_start 0 0/0/0 [f] u=no_unit", "type_start 7 5/16/8 [float_fix:16,q8] u=-",
                      "type_family 7 5/16/8 [float_fix:16,q8] u=-", "type_param 12 5/16/8 u=-",
                      "type_param 14 5/16/8 u=-", "type_end 7 5/16/8 [float_fix:16,q8] u=-", "data 2 5/16/8 [1] u=-",
                      "assign_start 0 0/0/0 [u] u=no_unit", "type_start 7 3/0/16 [uint:_16] u=-",
                      "type_family 7 3/0/16 [uint:_16] u=-", "type_param 13 3/0/16 u=-",
                      "type_end 7 3/0/16 [uint:_16] u=-", "data 2 3/0/16 [1] u=-"}},
        SequenceCase{"no_unit_written", ".x=<float:64,no_unit>1;",
                     {"assign_start 0 0/0/0 [x] u=no_unit", "type_start 7 4/64/0 [float:64,no_unit] u=-",
                      "type_family 7 4/64/0 [float:64,no_unit] u=-", "type_param 12 4/64/0 u=-",
                      "type_param 11 4/64/0 [no_unit] u=-", "type_end 7 4/64/0 [float:64,no_unit] u=-",
                      "data 2 4/64/0 [1] u=-"}},
        SequenceCase{"same_inline_unit_as_annotation", ".x=<float:64,m>5 m;",
                     {"assign_start 0 0/0/0 [x] u=no_unit", "type_start 7 4/64/0 [float:64,m] u=m {m}",
                      "type_family 7 4/64/0 [float:64,m] u=m {m}", "type_param 12 4/64/0 u=m {m}",
                      "type_param 11 4/64/0 [m] u=m {m}", "type_end 7 4/64/0 [float:64,m] u=m {m}",
                      "data 2 4/64/0 [5] u=m {m}"}},
        SequenceCase{"datetime_epochs", V11 + ".t=<datetime>0;.g=<datetime:gps>0;",
                     {"assign_start 0 0/0/0 [t] u=no_unit", "type_start 7 8/0/0 [datetime] u=-",
                      "type_family 7 8/0/0 [datetime] u=-", "type_end 7 8/0/0 [datetime] u=-", "data 2 8/0/0 [0] u=-",
                      "assign_start 0 0/0/0 [g] u=no_unit", "type_start 7 8/0/2 [datetime:gps] u=-",
                      "type_family 7 8/0/2 [datetime:gps] u=-", "type_param 11 8/0/2 [gps] u=-",
                      "type_end 7 8/0/2 [datetime:gps] u=-", "data 2 8/0/2 [0] u=-"}},
        SequenceCase{"datetimes_share_one_inferred_type", V11 + ".d=[2020-01-01, 5];",
                     {"assign_start 0 0/0/0 [d] u=no_unit", "array_row_start 0 0/0/0 u=no_unit",
                      "type_start 7 8/64/0 [datetime] u=no_unit", "type_family 7 8/64/0 [datetime] u=no_unit",
                      "type_param 12 8/64/0 u=no_unit", "type_end 7 8/64/0 [datetime] u=no_unit",
                      "data 5 8/64/0 [1577836800] u=no_unit", "data 5 8/64/0 [5] u=no_unit",
                      "array_row_end 0 0/0/0 u=-"}},
        SequenceCase{"plain_count_keeps_an_annotated_epoch", V11 + ".d=[<datetime:32,tai>0, 5];",
                     {"assign_start 0 0/0/0 [d] u=no_unit", "array_row_start 0 0/0/0 u=no_unit",
                      "type_start 7 8/32/1 [datetime:32,tai] u=-", "type_family 7 8/32/1 [datetime:32,tai] u=-",
                      "type_param 12 8/32/1 u=-", "type_param 11 8/32/1 [tai] u=-",
                      "type_end 7 8/32/1 [datetime:32,tai] u=-", "data 5 8/32/1 [0] u=-",
                      "data 5 8/32/1 [5] u=no_unit", "array_row_end 0 0/0/0 u=-"}},
        SequenceCase{"inference_starts_afresh_in_each_value", ".a=[1];.b=2;",
                     cat({{"assign_start 0 0/0/0 [a] u=no_unit", "array_row_start 0 0/0/0 u=no_unit"}, kUint,
                          {"data 5 3/64/0 [1] u=no_unit", "array_row_end 0 0/0/0 u=-",
                           "assign_start 0 0/0/0 [b] u=no_unit"},
                          kUint, {"data 2 3/64/0 [2] u=no_unit"}})}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

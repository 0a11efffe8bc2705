// The JSON conformance table of convert's reader: accepted and refused
// texts per grammar rule, with the reader's own deviations (vertical tab and
// form feed as whitespace; a byte order mark, the NUL escape, lone
// surrogates and numbers beyond the double range refused; underflow read as
// zero; duplicate keys kept; nesting bounded). Run in-process on the reader
// and through the program.
#ifndef KLPX_TEST_CLI_JSON_CONFORMANCE_H
#define KLPX_TEST_CLI_JSON_CONFORMANCE_H

#include <string>
#include <vector>

namespace json_conformance {

// One row: a name for the trace, the input text, whether the reader accepts it, and on refusal the
// standard error expected.
struct Case {
    const char *name;
    std::string text;
    bool accepted;
    std::string err;  // the exact standard error of a refusal
};

// Wraps inner in levels opening and as many closing brackets: nested(2, "1") is "[[1]]", and
// nested(513, "") is 513 empty arrays one inside another.
inline std::string nested(int levels, const std::string &inner) {
    return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

inline std::vector<Case> cases() {
    // The generic refusal line, expected alone by most rows and ending each specific message below
    // except the trailing-content ones, which carry no such line.
    const std::string failed = "Failed to parse JSON\n";
    const std::string trailing = "convert: trailing content after JSON value\n";
    // Malformed numbers get a specific line first: a minus without digits, a dot without fraction
    // digits, an exponent without digits. A leading dot or a plus sign starts no number, so those
    // rows get the generic failure.
    const std::string malformed = "convert: malformed JSON number\n" + failed;
    // Per the rows below, 512 levels and 513 empty containers are accepted while a value inside
    // 513 containers is refused with this message.
    const std::string nesting = "convert: JSON nesting exceeds limit (512)\n" + failed;
    const std::string nul_msg =
        "convert: JSON string contains a NUL (\\u0000), which kelpix cannot represent in a string\n" + failed;
    // Overflow to infinity names the key holding the number; a number at the root is reported
    // under the label '(top level)'. Underflow, by contrast, is accepted.
    const std::string inf_msg =
        "convert: the JSON number under key 'x' is too large for a 64-bit float (it would become infinity)\n" +
        failed;
    const std::string inf_top =
        "convert: the JSON number under key '(top level)' is too large for a 64-bit float (it would become "
        "infinity)\n" +
        failed;
    // A complete value followed by more text gives the trailing message: "01" reads 0 and then
    // finds 1, "nullx" reads null, "0x10" reads 0. Inside an array the same leftover is a missing
    // comma, so "[01]" gets the generic failure. A NUL after the value is named in the message.
    return {
        // values
        {"empty object", "{}", true, ""},
        {"empty object with blanks", "{ \t\n\r }", true, ""},
        {"empty array", "[]", true, ""},
        {"array with blanks", "[ 1 , 2 ]", true, ""},
        {"object", "{\"a\":1,\"b\":[true,false,null],\"c\":{}}", true, ""},
        {"scalar roots", "\"s\"", true, ""},
        {"null root", "null", true, ""},
        {"number root", " 12 ", true, ""},
        {"vertical tab and form feed as whitespace", "\v\f{\v\"a\"\f:\v1\f}\v", true, ""},
        {"empty text", "", false, failed},
        {"only whitespace", " \n ", false, failed},
        {"unknown start", "@", false, failed},
        {"single quotes", "{'a':1}", false, failed},
        {"byte order mark", "\xEF\xBB\xBF{}", false, failed},
        {"NaN", "NaN", false, failed},
        {"Infinity", "Infinity", false, failed},
        {"trailing value", "{} {}", false, trailing},
        {"trailing bracket", "[1]]", false, trailing},
        {"trailing NUL byte", std::string("{}\0 ", 4),
         false, "convert: trailing content after JSON value (a NUL byte)\n"},
        // literals
        {"true", "[true]", true, ""},
        {"short literal", "[tru]", false, failed},
        {"literal prefix", "nullx", false, trailing},
        {"capital literal", "[True]", false, failed},
        // arrays and objects
        {"array trailing comma", "[1,]", false, failed},
        {"array leading comma", "[,1]", false, failed},
        {"array missing comma", "[1 2]", false, failed},
        {"unclosed array", "[1", false, failed},
        {"object trailing comma", "{\"a\":1,}", false, failed},
        {"object missing value", "{\"a\":}", false, failed},
        {"object missing colon", "{\"a\" 1}", false, failed},
        {"object key alone", "{\"a\"}", false, failed},
        {"number key", "{1:2}", false, failed},
        {"bare key", "{a:2}", false, failed},
        {"unclosed object", "{\"a\":1", false, failed},
        {"comma only", "{,}", false, failed},
        {"duplicate keys kept", "{\"a\":1,\"a\":2}", true, ""},
        // numbers
        {"zero", "0", true, ""},
        {"negative zero", "-0", true, ""},
        {"fraction", "1.5", true, ""},
        {"exponent forms", "[1e5,1E5,1e+5,1e-5,-1.25E-3]", true, ""},
        {"leading zero", "01", false, trailing},
        {"leading zero in array", "[01]", false, failed},
        {"plus sign", "+1", false, failed},
        {"minus alone", "-", false, malformed},
        {"minus then letter", "-a", false, malformed},
        {"dot without digits", "1.", false, malformed},
        {"dot then exponent", "1.e5", false, malformed},
        {"leading dot", ".5", false, failed},
        {"exponent without digits", "1e", false, malformed},
        {"signed exponent without digits", "1e+", false, malformed},
        {"hexadecimal", "0x10", false, trailing},
        {"infinity", "{\"x\":1e400}", false, inf_msg},
        {"negative infinity", "-1e400", false, inf_top},
        {"underflow", "1e-400", true, ""},
        {"huge integer", "123456789012345678901234567890", true, ""},
        // strings
        {"escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true, ""},
        {"unicode escape", "\"\\u00e9\\u20AC\"", true, ""},
        {"surrogate pair", "\"\\ud83d\\ude00\"", true, ""},
        {"raw UTF-8", "\"h\xC3\xA9\"", true, ""},
        {"unterminated", "\"abc", false, failed},
        {"unterminated escape", "\"abc\\", false, failed},
        {"cut unicode escape", "\"\\u12", false, failed},
        {"unknown escape", "\"\\x41\"", false, failed},
        {"bad hex digit", "\"\\u00g0\"", false, failed},
        {"raw control byte", "\"a\tb\"", false, failed},
        {"raw line feed", "\"a\nb\"", false, failed},
        {"lone high surrogate", "\"\\ud800\"", false, failed},
        {"high surrogate then text", "\"\\ud800abcdef\"", false, failed},
        {"high surrogate then non-surrogate", "\"\\ud800\\u0041\"", false, failed},
        {"two high surrogates", "\"\\ud800\\ud800\"", false, failed},
        {"lone low surrogate", "\"\\udc00\"", false, failed},
        {"escaped NUL", "\"\\u0000\"", false, nul_msg},
        {"raw NUL in string", std::string("\"a\0b\"", 5), false, failed},
        // nesting
        {"512 levels", nested(512, ""), true, ""},
        {"513 containers, empty", nested(513, ""), true, ""},
        {"value inside 513 containers", nested(513, "1"), false, nesting},
        {"100000 opening brackets", std::string(100000, '['), false, nesting},
        {"100000 opening braces", [] {
             // 100000 object openers, each a key awaiting its value and none closed; the expected
             // error is the nesting limit, not an unterminated object.
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "{\"a\":";
             return s;
         }(),
         false, nesting},
    };
}

}  // namespace json_conformance

#endif

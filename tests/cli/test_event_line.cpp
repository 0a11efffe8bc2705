// The events command's display line, in-process: what each kind of event
// shows, and the caps that keep every line inside its 512-byte buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "event_line.h"

namespace {

// A record as the reader hands it over: the given token kind and text, no
// type, no unit.
klpx_data_t record(uint32_t token) {
    // Zero-initialised, so type, unit and converted are all empty. data points at a literal ""
    // with length 0.
    klpx_data_t d{};
    d.token_type = token;
    d.data = "";
    return d;
}

// The same with `text` (which must outlive the record) as its data.
klpx_data_t record(uint32_t token, const std::string &text) {
    klpx_data_t d = record(token);
    // Only points into text, so the string must outlive the record.
    d.data = text.data();
    d.length = static_cast<uint32_t>(text.size());
    return d;
}

// The same with a static text.
klpx_data_t record(uint32_t token, const char *text) {
    klpx_data_t d = record(token);
    d.data = text;
    d.length = static_cast<uint32_t>(std::strlen(text));
    return d;
}

std::string line_of(const klpx_data_t &d, klpx_event_t ev) {
    // evt_format_token writes a NUL-terminated line into the evt_line_size buffer; the std::string
    // copy is made before the buffer goes out of scope.
    char out[evt_line_size];
    evt_format_token(&d, ev, out);
    return out;
}

value_unit_t unit_of(const char *text) {
    bool ok = false;
    value_unit_t u = klp_parse_unit(text, &ok);
    // A unit the parser rejects fails the test but still returns whatever u holds.
    EXPECT_TRUE(ok) << text;
    return u;
}

// The event and token columns: "%-15s %-13s".
std::string head(const std::string &ev, const std::string &tok) {
    // resize pads to 15 and 13 bytes. Unlike printf it would also cut a longer name, but every
    // event and token name here fits its column.
    std::string s = ev;
    s.resize(15, ' ');
    s += ' ';
    std::string t = tok;
    t.resize(13, ' ');
    return s + t;
}

TEST(EventLine, NamesEveryEventAndTokenKind) {
    const char *events[] = {"stream_start", "assign_start", "octet_start",     "octet_end", "struct_open",
                            "struct_close", "array_row_start", "array_row_end", "array_dim_start", "data",
                            "type_start",   "type_end",     "type_family",     "type_param", "stream_end"};
    // Event names are indexed 0 to 14 in enum order. Index 15 and the wrapped -1 both give "?", as
    // do token 17 and 0xFFFFFFFF below.
    for (uint32_t i = 0; i < 15; ++i) EXPECT_STREQ(evt_ev_str(static_cast<klpx_event_t>(i)), events[i]);
    EXPECT_STREQ(evt_ev_str(static_cast<klpx_event_t>(15)), "?");
    EXPECT_STREQ(evt_ev_str(static_cast<klpx_event_t>(-1)), "?");
    const char *tokens[] = {"identifier", "string", "number",     "symbol",    "reference", "arr_number",
                            "arr_string", "type",   "octets",     "null",      "structure", "unit",
                            "type_width", "type_base", "type_q", "bool",      "unknown"};
    for (uint32_t i = 0; i < 17; ++i) EXPECT_STREQ(evt_tok_str(i), tokens[i]);
    EXPECT_STREQ(evt_tok_str(17), "?");
    EXPECT_STREQ(evt_tok_str(0xFFFFFFFFu), "?");
}

struct TextCase {
    const char *label;
    std::string text;
    std::string shown;  // between the quotes
};

TEST(EventLine, TextIsEscapedAndCappedAtSixtyBytes) {
    const std::string sixty(60, 'a');
    // Each input byte outside blank to tilde is shown as a lowercase "\xNN"; backslash and quote
    // pass unescaped. At most 60 input bytes are shown, then "…". The cap counts input bytes, so
    // sixty 0x01 bytes show as 240 characters before the ellipsis.
    const TextCase cases[] = {
        {"empty text shows nothing", "", ""},
        {"plain", "abc", "abc"},
        {"blank and tilde stay", " ~", " ~"},
        {"line feed", "a\nb", "a\\x0ab"},
        {"tab, DEL and a high byte", "\t\x7f\x80", "\\x09\\x7f\\x80"},
        {"a UTF-8 letter byte by byte", "\xc3\xa9t\xc3\xa9", "\\xc3\\xa9t\\xc3\\xa9"},
        {"a NUL byte", std::string("a\0b", 3), "a\\x00b"},
        {"backslash and quote stay", "\\\"", "\\\""},
        {"sixty bytes", sixty, sixty},
        {"sixty-one bytes", sixty + "b", sixty + "\u2026"},
        {"long text", std::string(70000, 'z'), std::string(60, 'z') + "\u2026"},
        {"sixty escaped bytes", std::string(61, '\x01'), [] {
             std::string s;
             for (int i = 0; i < 60; ++i) s += "\\x01";
             return s + "\u2026";
         }()},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.label);
        const klpx_data_t d = record(KLP_TOKEN_STRING, c.text);
        // Empty text shows no quotes at all, not "".
        const std::string quoted = c.text.empty() ? "" : "\"" + c.shown + "\"";
        EXPECT_EQ(line_of(d, KLPX_EV_DATA), head("data", "string") + quoted);
        // A unit token's text is shown the same way.
        const klpx_data_t u = record(KLP_TOKEN_UNIT, c.text);
        EXPECT_EQ(line_of(u, KLPX_EV_TYPE_PARAM), head("type_param", "unit") + quoted);
    }
}

TEST(EventLine, WhatEachTokenShows) {
    struct Case {
        const char *label;
        klpx_data_t d;
        klpx_event_t ev;
        std::string rest;  // after the two name columns
    };
    const std::string key = "name";
    // width and base carry misleading text. The expected line shows 16 taken from the type's width
    // field and from its third field, not from the token text.
    klpx_data_t width = record(KLP_TOKEN_TYPE_WIDTH, "16");
    width.type = {KLP_FAMILY_UINT, 16, 0};
    klpx_data_t base = record(KLP_TOKEN_TYPE_BASE, "_16");
    base.type = {KLP_FAMILY_UINT, 16, 16};
    klpx_data_t unit = record(KLP_TOKEN_UNIT, "km");
    unit.type = {KLP_FAMILY_FLOAT, 64, 0};
    unit.value_unit = unit_of("km");
    klpx_data_t start = record(KLP_TOKEN_TYPE, "uint:8");
    klpx_data_t family = record(KLP_TOKEN_TYPE, "uint:8");
    family.type = {KLP_FAMILY_UINT, 8, 0};
    klpx_data_t octets = record(KLP_TOKEN_OCTETS, "abc");
    // The data is only the empty literal while length says 65536; the expected line shows just the
    // count. A length of 0 shows 65536 as well.
    klpx_data_t full_chunk = record(KLP_TOKEN_OCTETS);
    full_chunk.length = 65536;
    klpx_data_t empty_chunk = record(KLP_TOKEN_OCTETS);
    const Case cases[] = {
        {"a key", record(KLP_TOKEN_IDENTIFIER, key), KLPX_EV_ASSIGN_START, "\"name\""},
        {"a structural event", record(KLP_TOKEN_IDENTIFIER), KLPX_EV_STRUCT_OPEN, ""},
        {"null", record(KLP_TOKEN_NULL), KLPX_EV_DATA, ""},
        {"the width, not its text", width, KLPX_EV_TYPE_PARAM, "16"},
        {"the base, not its text", base, KLPX_EV_TYPE_PARAM, "16"},
        {"a unit token: its text, no annotation", unit, KLPX_EV_TYPE_PARAM, "\"km\""},
        {"type_start: neither text nor an annotation before its type", start, KLPX_EV_TYPE_START, ""},
        {"type_family: no text, the annotation", family, KLPX_EV_TYPE_FAMILY, " <uint:8,_10,no_unit>"},
        {"type_end: the same", family, KLPX_EV_TYPE_END, " <uint:8,_10,no_unit>"},
        {"an octet chunk: its length", octets, KLPX_EV_DATA, "<3 bytes>"},
        {"a chunk of 65536 bytes", full_chunk, KLPX_EV_DATA, "<65536 bytes>"},
        {"a chunk length of 0 stands for 65536", empty_chunk, KLPX_EV_DATA, "<65536 bytes>"},
        {"an octets token on a type event shows nothing", octets, KLPX_EV_TYPE_END, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Building the head from evt_ev_str and evt_tok_str leaves only the tail after the name
        // columns to differ between cases.
        EXPECT_EQ(line_of(c.d, c.ev), head(evt_ev_str(c.ev), evt_tok_str(c.d.token_type)) + c.rest);
    }
}

TEST(EventLine, AnnotationsShowTheirDefaultsWrittenOut) {
    struct Case {
        value_type_spec_t type;
        const char *unit;  // parsed, or null for a record without unit components
        const char *shown;
    };
    // utf8, bool and datetime show the family alone. Numeric families show family, width, base and
    // unit, with 0 written out as width 64 and base _10, and a missing unit as no_unit. The unit
    // is re-rendered, so "km" comes back as "k~m". Families 9 and 0xFFFFFFFF show "<ILLEGAL>".
    const Case cases[] = {
        {{KLP_FAMILY_UTF8, 0, 0}, nullptr, " <utf8>"},
        {{KLP_FAMILY_BOOL, 0, 0}, nullptr, " <bool>"},
        {{KLP_FAMILY_DATETIME, 64, 3}, nullptr, " <datetime>"},
        {{KLP_FAMILY_SINT, 0, 0}, nullptr, " <sint:64,_10,no_unit>"},
        {{KLP_FAMILY_UINT, 8, 16}, nullptr, " <uint:8,_16,no_unit>"},
        {{KLP_FAMILY_UINT, 8, 16}, "no_unit", " <uint:8,_16,no_unit>"},
        {{KLP_FAMILY_FLOAT, 32, 0}, "m/s", " <float:32,_10,m/s>"},
        {{KLP_FAMILY_FLOAT, 0, 2}, "km", " <float:64,_2,k~m>"},
        // The third field of a fixed-point or decimal type is no base.
        {{KLP_FAMILY_FLOAT_FIX, 32, 16}, nullptr, " <float_fix:32,_10,no_unit>"},
        {{KLP_FAMILY_FLOAT_DEC, 128, 7}, "$EUR", " <float_dec:128,_10,$EUR>"},
        {{9, 8, 0}, nullptr, " <ILLEGAL>"},
        {{0xFFFFFFFFu, 8, 0}, nullptr, " <ILLEGAL>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        klpx_data_t d = record(KLP_TOKEN_NUMBER, "1");
        d.type = c.type;
        if (c.unit != nullptr) d.value_unit = unit_of(c.unit);
        EXPECT_EQ(line_of(d, KLPX_EV_DATA), head("data", "number") + "\"1\"" + c.shown);
    }
    // A unit the printer refuses (an unknown base unit).
    klpx_data_t d = record(KLP_TOKEN_NUMBER, "1");
    // Base 123 is no unit the printer knows, so the unit slot reads "<unprintable unit>" while the
    // rest of the annotation stays.
    d.type = {KLP_FAMILY_FLOAT, 64, 0};
    d.value_unit.num_components = 1;
    d.value_unit.components[0].base = 123;
    d.value_unit.components[0].exponent = 1;
    EXPECT_EQ(line_of(d, KLPX_EV_DATA), head("data", "number") + "\"1\" <float:64,_10,<unprintable unit>>");
    // A hostile component count reads no further than the record.
    d.value_unit.num_components = 1000;
    EXPECT_EQ(line_of(d, KLPX_EV_DATA), head("data", "number") + "\"1\" <float:64,_10,<unprintable unit>>");
}

TEST(EventLine, ConversionsShowTheirTextUnitAndBase) {
    struct Case {
        const char *label;
        const char *text;  // null: no terminating expansion
        const char *unit;
        uint32_t base;
        std::string shown;
    };
    const std::string forty(40, '7');
    const Case cases[] = {
        {"text, unit and base", "2904", "m", 16, " \u2192 \"2904\" m _16"},
        {"base 0 is not shown", "1.5", "m", 0, " \u2192 \"1.5\" m"},
        {"no terminating expansion", nullptr, "s", 10, " \u2192 <non-terminating> s _10"},
        {"forty bytes", forty.c_str(), "m", 10, " \u2192 \"" + forty + "\" m _10"},
        {"forty-one bytes", "77777777777777777777777777777777777777771", "m", 10,
         " \u2192 \"" + forty + "\u2026\" m _10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The annotation always shows the record's own unit ft. The conversion follows as an
        // arrow, its quoted text, its unit, and "_base" unless the base is 0. Null text shows
        // "<non-terminating>", and text past 40 bytes is cut with "…" inside the quotes.
        klpx_data_t d = record(KLP_TOKEN_NUMBER, "9");
        d.type = {KLP_FAMILY_UINT, 16, 0};
        d.value_unit = unit_of("ft");
        d.converted = true;
        d.conv.text = c.text;
        d.conv.length = c.text != nullptr ? static_cast<uint32_t>(std::strlen(c.text)) : 0;
        d.conv.unit = unit_of(c.unit);
        d.conv.base = c.base;
        EXPECT_EQ(line_of(d, KLPX_EV_DATA), head("data", "number") + "\"9\" <uint:16,_10,ft>" + c.shown);
    }
}

// A unit of `n` components whose text is long: the named units from
// 100000 on, each with exponent -77.
value_unit_t long_unit(uint32_t n) {
    // Component i uses base KLP_UNIT_NAMED_FIRST + 1 + i with exponent -77. After each addition
    // the unit is rendered into a 4096-byte probe, and the component is dropped again if
    // klp_unit_to_string fails. So the result always renders, and n is only an upper bound on its
    // component count.
    value_unit_t u{};
    for (uint32_t i = 0; i < n; ++i) {
        u.components[u.num_components].base = KLP_UNIT_NAMED_FIRST + 1 + i;
        u.components[u.num_components].exponent = -77;
        char probe[4096];
        ++u.num_components;
        if (klp_unit_to_string(u, probe, sizeof probe) == KLP_UNIT_TEXT_FAILED) --u.num_components;
    }
    return u;
}

bool ends_inside_a_character(const std::string &s) {
    // Walk back over continuation bytes to the lead byte of the last character.
    size_t k = s.size();
    // Counts trailing bytes of the form 10xxxxxx, then checks that the lead byte before them wants
    // exactly that many. A line ending in 0xE2 0x80 has one continuation where the lead wants two,
    // so it is cut. A string of only continuation bytes, or one after an ASCII byte, also counts
    // as cut.
    size_t cont = 0;
    while (k > 0 && (static_cast<unsigned char>(s[k - 1]) & 0xC0) == 0x80) {
        --k;
        ++cont;
    }
    if (k == 0) return cont != 0;
    const unsigned char lead = static_cast<unsigned char>(s[k - 1]);
    const size_t need = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    return need != cont;
}

// Lines made long by their annotation: the line never passes 511 bytes,
// never writes past its buffer, never ends inside a character, and a
// converted value is copied only while the line is shorter than 504 bytes.
TEST(EventLine, LongLinesStopAtTheirCaps) {
    const std::string converted(100, '5');
    int near_stop = 0, cut = 0;
    // Sweeps 32 unit lengths, 63 text lengths and two fills: 'a' shows as one byte and 0x01 as
    // four. Together these push the part before the conversion past both the 504-byte copy stop
    // and the 511-byte limit.
    for (uint32_t comps = 1; comps <= 32; ++comps) {
        const value_unit_t unit = long_unit(comps);
        for (uint32_t text_len = 0; text_len <= 62; ++text_len) {
            for (const char fill : {'a', '\x01'}) {
                const std::string text(text_len, fill);
                klpx_data_t d = record(KLP_TOKEN_NUMBER, text);
                d.type = {KLP_FAMILY_FLOAT, 64, 0};
                d.value_unit = unit;
                // The line up to where the conversion begins.
                char plain[evt_line_size];
                // The same record without conversion gives the prefix length before, which the
                // converted line must reproduce byte for byte.
                evt_format_token(&d, KLPX_EV_DATA, plain);
                const size_t before = std::strlen(plain);

                d.converted = true;
                d.conv.text = converted.c_str();
                d.conv.length = static_cast<uint32_t>(converted.size());
                d.conv.unit = unit_of("m");
                d.conv.base = 10;
                // The buffer is twice the line size and pre-filled with '#', so any write beyond
                // evt_line_size shows up in the second half.
                std::vector<char> buf(2 * evt_line_size, '#');
                evt_format_token(&d, KLPX_EV_DATA, buf.data());
                for (size_t i = evt_line_size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "wrote past the line";
                const std::string line(buf.data());
                ASSERT_LE(line.size(), evt_line_size - 1);
                ASSERT_EQ(line.compare(0, before, plain), 0);
                EXPECT_FALSE(ends_inside_a_character(line)) << comps << " " << text_len;

                // " → \"" precedes the digits.
                const std::string intro = " \u2192 \"";
                // The intro is 6 bytes, because the arrow takes 3 in UTF-8. With before = 490,
                // digits start at 496 and 504 - 496 = 8 digits are expected. With before = 450
                // they start at 456 and the 40-digit cap applies.
                const size_t digits_at = before + intro.size();
                size_t expect_digits = 0;
                if (digits_at < 504) expect_digits = std::min<size_t>(40, 504 - digits_at);
                if (digits_at > evt_line_size - 1) expect_digits = 0;
                size_t got = 0;
                while (digits_at + got < line.size() && line[digits_at + got] == '5') ++got;
                // The intro and digit count are checked only when the whole intro fits within 511
                // bytes; otherwise the line may end partway through the arrow.
                if (before + intro.size() <= evt_line_size - 1) {
                    EXPECT_EQ(line.compare(before, intro.size(), intro), 0);
                    EXPECT_EQ(got, expect_digits) << "line of " << before << " bytes before the conversion";
                }
                // near_stop counts prefixes where the 504-byte stop cuts the digits. cut counts
                // lines that hit 511 bytes or whose full conversion would not fit in the line.
                if (before >= 450 && before < 504) ++near_stop;
                if (line.size() == evt_line_size - 1 || before + intro.size() + 40 + 3 + 1 + 5 > evt_line_size - 1)
                    ++cut;
            }
        }
    }
    // The sweep reached the stop and the end of the buffer.
    EXPECT_GT(near_stop, 20);
    // Both counts above 20 show that the sweep actually reached the copy stop and the buffer end,
    // so the caps were exercised.
    EXPECT_GT(cut, 20);
}

TEST(EventLine, NullRecordIsAnEmptyRecord) {
    char out[evt_line_size];
    // A null record formats like the zeroed record: token kind 0 names "identifier", and nothing
    // follows the columns.
    evt_format_token(nullptr, KLPX_EV_STREAM_END, out);
    EXPECT_EQ(std::string(out), head("stream_end", "identifier"));
}

}  // namespace

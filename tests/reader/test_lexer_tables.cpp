// The lexer's tables: the run tables and accepting-blank states derived from
// the state table, and spot checks of the state table itself.
#include "klp_lexer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Collects every byte value whose entry in a 256-entry table is nonzero. Tables can then be
// compared with one EXPECT_EQ against an expected set, and a mismatch prints both sets. The table
// must have at least 256 entries.
std::set<unsigned> bytes_of(const unsigned char *lut) {
    std::set<unsigned> s;
    for (unsigned b = 0; b < 256; ++b)
        if (lut[b]) s.insert(b);
    return s;
}

// Byte set from ranges "lo-hi" and single bytes, in hex.
std::set<unsigned> range_set(std::initializer_list<std::pair<unsigned, unsigned>> ranges) {
    // Both ends of each range are included, so {'+', '+'} adds the single byte '+'. b is an
    // unsigned int, so a range ending at 0xFF stops at 0x100 instead of wrapping around.
    std::set<unsigned> s;
    for (auto [lo, hi] : ranges)
        for (unsigned b = lo; b <= hi; ++b) s.insert(b);
    return s;
}

// Identifier bytes are ASCII letters, digits, '+', '-' and '_', plus every high byte except 0xC2.
// This matches the spot check below, where ST_KEY rejects 0xC2 but copies 0xC3.
const std::set<unsigned> kIdent = range_set({{'+', '+'}, {'-', '-'}, {'0', '9'}, {'A', 'Z'}, {'_', '_'},
                                              {'a', 'z'}, {0x80, 0xC1}, {0xC3, 0xFF}});
const std::set<unsigned> kDigits = range_set({{'0', '9'}});
// Base set shared by the inline-unit and type run tables; each of those tests adds its own span of
// '-' through digits on top.
const std::set<unsigned> kUnitLike = range_set({{0x24, 0x25}, {0x27, 0x2B}, {0x41, 0x5B}, {0x5D, 0x5F},
                                                 {0x61, 0x7B}, {0x7D, 0x7E}, {0x80, 0xBF}, {0xC2, 0xF4}});

TEST(LexerTables, RunTablesMatchTheirCopyActions) {
    klp_init_run_luts();
    ASSERT_TRUE(klp_run_luts_inited);
    // The string run covers 0x20–0x7E except '"' (0x22) and '\\' (0x5C), plus all high bytes. Tab
    // and the other control bytes are left out, even though the spot check shows ST_STRING copying
    // a tab on the single-byte path.
    EXPECT_EQ(bytes_of(klp_run_lut_string), range_set({{0x20, 0x21}, {0x23, 0x5B}, {0x5D, 0x7E}, {0x80, 0xFF}}));
    EXPECT_EQ(bytes_of(klp_run_lut_ident), kIdent);
    EXPECT_EQ(bytes_of(klp_run_lut_symbol), kIdent);
    EXPECT_EQ(bytes_of(klp_run_lut_reference), kIdent);
    EXPECT_EQ(bytes_of(klp_run_lut_number), kDigits);
    EXPECT_EQ(bytes_of(klp_run_lut_fraction), kDigits);
    EXPECT_EQ(bytes_of(klp_run_lut_exp), kDigits);
    auto unit = kUnitLike;
    // 0x2D–0x3A adds '-', '.', '/', the digits and ':'. The type table below takes 0x2D–0x39,
    // which is the same span without ':'.
    for (unsigned b = 0x2D; b <= 0x3A; ++b) unit.insert(b);
    EXPECT_EQ(bytes_of(klp_run_lut_inline_unit), unit);
    auto type = kUnitLike;
    for (unsigned b = 0x2D; b <= 0x39; ++b) type.insert(b);
    EXPECT_EQ(bytes_of(klp_run_lut_type), type);
    // Tab, LF, VT, FF, CR and space: the same six bytes that the blank-run test checks against the
    // state table.
    EXPECT_EQ(bytes_of(klp_run_lut_ws), (std::set<unsigned>{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}));
}

TEST(LexerTables, BlankRunsOnlyWhereEveryBlankIsIgnored) {
    klp_init_run_luts();
    // A pinned list of the states flagged in klp_ws_accepting_state. Adding or renumbering states
    // changes it.
    const std::set<unsigned> expected = {0,  1,  12, 13, 14, 15, 16, 18, 41, 42, 43,
                                         44, 45, 52, 74, 80, 89, 91, 92, 93, 94, 97};
    std::set<unsigned> got;
    for (unsigned s = 0; s < KLP_STATE_COUNT; ++s)
        if (klp_ws_accepting_state[s]) got.insert(s);
    EXPECT_EQ(got, expected);
    // A bulk blank run must do what the single-byte path does for every blank.
    for (unsigned s : expected)
        for (unsigned b : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u})
            EXPECT_EQ(klp_after_state_idx_table[s][b], KLP_ACT_IGNORE_WHITESPACE) << "state " << s << " byte " << b;
}

TEST(LexerTables, ActionTableShape) {
    // These counts bound every loop over the action and state tables in this file.
    EXPECT_EQ(KLP_STATE_COUNT, 103u);
    EXPECT_EQ(KLP_ACTION_COUNT, 113u);
    // Action 0 has no function.
    EXPECT_EQ(klp_action_table[0], nullptr);
    // Plain state changes and datetime bytes carry their targets.
    const std::vector<std::pair<unsigned, unsigned>> set_state = {
        {3, 4},   {8, 12},  {23, 52}, {25, 19}, {26, 24}, {27, 27}, {28, 34}, {30, 20},
        {31, 22}, {32, 31}, {47, 88}, {50, 82}, {60, 74}, {67, 80}, {96, 89}};
    // Each pair is (action, target state). A plain state-change action must be flagged as such and
    // carry its target.
    for (auto [a, target] : set_state) {
        EXPECT_TRUE(klp_action_is_set_state[a]) << a;
        EXPECT_EQ(klp_action_target_state[a], target) << a;
    }
    // Actions 97–112 are sixteen datetime byte actions. Action 97+k targets state 56+k, so 97 → 56
    // and 112 → 71, and all of them share klp_action_dtlit_byte.
    for (unsigned k = 0; k < 16; ++k) {
        EXPECT_EQ(klp_action_target_state[97 + k], 56 + k);
        EXPECT_EQ(klp_action_table[97 + k], &klp_action_dtlit_byte);
    }
    // The count of actions with a function must be 113 − 1 − 15 = 97. So, apart from action 0, as
    // many actions lack a function as there are plain state changes listed above.
    unsigned functions = 0;
    for (unsigned a = 1; a < KLP_ACTION_COUNT; ++a) functions += klp_action_table[a] != nullptr;
    EXPECT_EQ(functions, 113u - 1 - set_state.size());
}

TEST(LexerTables, SpotChecksOfTheStateTable) {
    struct Case {
        unsigned state, byte, action;
    };
    // Neighbouring states can differ on the same byte: '#' is an error in ST_TYPE_PARAM but starts
    // a comment in ST_TYPE_PARAMS.
    const Case cases[] = {
        {ST_DOC_START, 0xEF, KLP_ACT_COPY_UTF8BOM_BYTE}, {ST_TOP, 0xEF, KLP_ACT_ERROR},
        {ST_KEY, 0xC2, KLP_ACT_ERROR},                   {ST_KEY, 0xC3, KLP_ACT_COPY_IDENTIFIER_BYTE},
        {ST_KEY, ' ', KLP_ACT_TO_ST_KEY_END},            {ST_KEY, '=', KLP_ACT_VALUE_INTRO},
        {ST_KEY_START, '5', KLP_ACT_ERROR},              {ST_TYPE_PARAMS, '|', KLP_ACT_ERROR},
        {ST_TYPE_PARAM, '#', KLP_ACT_ERROR},             {ST_TYPE_PARAMS, '#', KLP_ACT_COMMENT_INTRO},
        {ST_TYPE_PARAM, ' ', KLP_ACT_TYPE_WS_BYTE},      {ST_TYPE_PARAM_BLANK, 'x', KLP_ACT_TYPE_PARAM_WHITESPACE},
        {ST_NUM_INT, '-', KLP_ACT_DTLIT_TO_ST_DT_MONTH_START},
        {ST_DT_SEC, 'Z', KLP_ACT_DTLIT_TO_ST_DT_ZULU},   {ST_STRING, '\t', KLP_ACT_COPY_STRING_BYTE},
        {ST_STRING, 0x1F, KLP_ACT_ERROR},                {ST_STRING, '\\', KLP_ACT_TO_ST_STRING_ESC},
        {ST_SYMBOL, '^', KLP_ACT_ERROR},                 {ST_SYMBOL, '+', KLP_ACT_COPY_SYMBOL_BYTE},
        {ST_REF, '[', KLP_ACT_REFERENCE_INDEX_OPEN},     {ST_INLINE_UNIT, '#', KLP_ACT_COMMENT_INTRO},
        {ST_NUM_END, 0xC2, KLP_ACT_INLINE_UNIT_INTRO},   {ST_OCTETS, 0x01, KLP_ACT_ERROR},
        {ST_RESYNC_DOT, 'a', KLP_ACT_RESYNC_RESUME_IDENTIFIER},
        {ST_VALUE, 0x00, KLP_ACT_OCTET_STREAM_INTRO},    {ST_ARRAY_FIRST, ']', KLP_ACT_ARRAY_OUTRO_EMPTY},
    };
    // The table is indexed [state][byte], and a failure names both.
    for (const Case &c : cases)
        EXPECT_EQ(klp_after_state_idx_table[c.state][c.byte], c.action) << "state " << c.state << " byte " << c.byte;
}

TEST(LexerTables, ReservedStatesAreNeverEntered) {
    // Gathers every state an action or a keyword advance can lead to. A zero entry is skipped as
    // "no target", so state 0 is never checked here.
    std::set<unsigned> targets;
    for (unsigned a = 0; a < KLP_ACTION_COUNT; ++a)
        if (klp_action_target_state[a]) targets.insert(klp_action_target_state[a]);
    for (unsigned s = 0; s < KLP_STATE_COUNT; ++s)
        if (klp_kw_advance_state[s]) targets.insert(klp_kw_advance_state[s]);
    // None of these states may appear as a target.
    for (unsigned s : {5u, 9u, 14u, 72u, 95u}) EXPECT_EQ(targets.count(s), 0u) << s;
}

TEST(LexerTables, EscapeTable) {
    // Each pair is an escape letter and the byte it stands for.
    const std::pair<unsigned char, unsigned char> escapes[] = {{'"', 0x22}, {'\\', 0x5C}, {'f', 0x0C}, {'n', 0x0A},
                                                               {'r', 0x0D}, {'t', 0x09},  {'v', 0x0B}};
    unsigned nonzero = 0;
    // Exactly the seven listed letters may have entries; every other byte maps to 0.
    for (unsigned b = 0; b < 256; ++b) nonzero += klp_escape_lut[b] != 0;
    EXPECT_EQ(nonzero, 7u);
    // The 0x100 bit marks a valid escape, so an entry is nonzero exactly when the byte is an
    // escape letter, whatever its replacement byte.
    for (auto [c, rep] : escapes) EXPECT_EQ(klp_escape_lut[c], 0x100u | rep);
}

}  // namespace

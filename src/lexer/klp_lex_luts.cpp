// The lexer's run tables: for each state that collects token text, the
// bytes its copy action takes, so that runs of them are consumed in bulk;
// and the states in which a run of blanks is skipped in bulk.
//
// They are derived from the constant state table only, once per process: a
// load-time hook builds them before any reader exists, and every open calls
// the builder again, which returns at once when the tables are built. The
// build itself runs under a thread-safe one-time initialisation, so two
// readers opened at once on two threads never see a half-built table.
#include "klp_lexer.h"

#include <cstring>
#include <initializer_list>

extern "C" {

unsigned char klp_run_lut_string[256], klp_run_lut_ident[256], klp_run_lut_number[256], klp_run_lut_fraction[256],
    klp_run_lut_exp[256], klp_run_lut_symbol[256], klp_run_lut_inline_unit[256], klp_run_lut_reference[256],
    klp_run_lut_type[256], klp_run_lut_ws[256];
unsigned char klp_ws_accepting_state[KLP_STATE_COUNT];
unsigned char klp_run_luts_inited;
const char klp_empty_sentinel[1] = {0};

}

namespace {

void build_run_lut(unsigned char *lut, state_t state, uint8_t action) {
    for (unsigned b = 0; b < 256; ++b) {
        const bool text_byte = (b >= 0x20 && b <= 0x7E) || b >= 0x80;
        lut[b] = (text_byte && klp_after_state_idx_table[state][b] == action) ? 1 : 0;
    }
}

bool build_all() {
    build_run_lut(klp_run_lut_string, ST_STRING, KLP_ACT_COPY_STRING_BYTE);
    build_run_lut(klp_run_lut_ident, ST_KEY, KLP_ACT_COPY_IDENTIFIER_BYTE);
    build_run_lut(klp_run_lut_number, ST_NUM_INT, KLP_ACT_COPY_NUMBER_BYTE);
    build_run_lut(klp_run_lut_fraction, ST_NUM_FRAC, KLP_ACT_COPY_FRACTION_BYTE);
    build_run_lut(klp_run_lut_exp, ST_NUM_EXP, KLP_ACT_COPY_EXP_BYTE);
    build_run_lut(klp_run_lut_symbol, ST_SYMBOL, KLP_ACT_COPY_SYMBOL_BYTE);
    build_run_lut(klp_run_lut_inline_unit, ST_INLINE_UNIT, KLP_ACT_COPY_INLINE_UNIT_BYTE);
    build_run_lut(klp_run_lut_reference, ST_REF, KLP_ACT_COPY_REFERENCE_BYTE);
    build_run_lut(klp_run_lut_type, ST_TYPE_PARAM, KLP_ACT_COPY_TYPE_BYTE);
    std::memset(klp_run_lut_ws, 0, sizeof klp_run_lut_ws);
    for (unsigned b : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u}) klp_run_lut_ws[b] = 1;
    for (state_t s = 0; s < KLP_STATE_COUNT; ++s) {
        klp_ws_accepting_state[s] = (klp_after_state_idx_table[s][0x20] == KLP_ACT_IGNORE_WHITESPACE &&
                                     klp_after_state_idx_table[s][0x0A] == KLP_ACT_IGNORE_WHITESPACE)
                                        ? 1
                                        : 0;
    }
    return true;
}

}  // namespace

extern "C" void klp_init_run_luts(void) {
    if (__atomic_load_n(&klp_run_luts_inited, __ATOMIC_ACQUIRE)) return;
    // A function-local static is initialised exactly once, and concurrent
    // callers wait until that initialisation has finished.
    static const bool built = build_all();
    (void)built;
    __atomic_store_n(&klp_run_luts_inited, 1, __ATOMIC_RELEASE);
}

namespace {
// The library's load-time hook.
__attribute__((constructor)) void klpi_build_run_luts_at_load() { klp_init_run_luts(); }
}  // namespace

extern "C" {

// Next state of kw_advance while a type keyword is matched letter by letter
// (states 20 to 39; every other entry is unused).
const uint32_t klp_kw_advance_state[KLP_STATE_COUNT] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0-19
    21, 0,  23, 0,  25, 26, 0,  28, 29, 30, 0,  32, 33, 0,  35, 36, 37, 38, 39, 40,  // 20-39
};

// The byte after a backslash: 0x100 plus the byte it stands for (\" \\ \f \n
// \r \t \v), 0 when the escape is not allowed.
const uint16_t klp_escape_lut[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                // 00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                // 10
    0, 0, 0x122, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                            // 20 '"'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                // 30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                // 40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15C, 0, 0, 0,                            // 50 '\\'
    0, 0, 0, 0, 0, 0, 0x10C, 0, 0, 0, 0, 0, 0, 0, 0x10A, 0,                        // 60 f n
    0, 0, 0x10D, 0, 0x109, 0, 0x10B, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // 70 r t v
};

}

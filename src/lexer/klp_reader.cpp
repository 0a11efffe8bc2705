// The reader object: creation, the three ways of opening it, pull and feed
// reads, the getters, and the lexer context's reset, buffers and limits.
#include "klp_lexer.h"

#include "klp_alloc.h"
#include "klp_fast_paths.h"
#include "klp_io_impl.h"

#include <cstring>

namespace {

template <class T>
T or_default(T v, T def) {
    return v ? v : def;
}

void free_buffers(klpx_lexer_t *lex) {
    klpi::xfree(lex->arr_frames);
    lex->arr_frames = nullptr;
    lex->arr_frames_cap = 0;
    lex->arr_frames_dirty = 0;
    klpi::xfree(lex->str_data);
    lex->str_data = nullptr;
    lex->type_data = nullptr;
    lex->inline_unit_data = nullptr;
    lex->pull_buf = nullptr;
}

void apply_options(klpx_lexer_t *lex, const klpx_read_flags_t *o) {
    const klpx_read_flags_t none{};
    if (!o) o = &none;
    lex->max_identifier_length = or_default<uint16_t>(o->max_identifier_length, 255);
    lex->max_string_length = or_default<uint16_t>(o->max_string_length, 65535);
    lex->max_number_length = or_default<uint16_t>(o->max_number_length, 65535);
    lex->max_symbol_length = or_default<uint16_t>(o->max_symbol_length, 255);
    lex->max_reference_length = or_default<uint16_t>(o->max_reference_length, 65535);
    lex->max_array_items = or_default<uint64_t>(o->max_array_items, 2147483647);
    lex->max_text_bytes = or_default<uint64_t>(o->max_text_bytes, 2147483647);
    lex->max_file_size = o->max_file_size;
    lex->max_struct_nesting = or_default<uint8_t>(o->max_struct_nesting, 64);
    lex->max_array_nesting = or_default<uint8_t>(o->max_array_nesting, 64);
    lex->continue_on_error = o->continue_on_error;
    lex->strict_version = o->strict_version;
    lex->text_only = o->text_only;
}

// The misuse check every open, read and policy change starts with: a call
// from inside one of this reader's own callbacks is refused. The refused
// call returns false and changes nothing (neither the reader's state nor its
// stored error), so the running read goes on as if it had not been made.
bool refuse_reentry(const klpx_reader_t *r) { return r->lex.feed_busy; }

// Whether the n bytes at a and the m bytes at b share a byte.
bool ranges_overlap(const void *a, uint64_t n, const void *b, uint64_t m) {
    if (n == 0 || m == 0) return false;
    const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return pa <= pb ? pb - pa < n : pa - pb < m;
}

bool open_common(klpx_reader_t *r, const klpx_source_t *src, const klpx_sink_t *dbg,
                 const klpx_read_flags_t *options) {
    if (!klp_lex_init(&r->lex, src, dbg, options)) return false;
    klp_val_init(&r->val, options);
    return true;
}

bool has_source(const klpx_lexer_t &lx) { return klpi::source_view(&lx.src).pull != nullptr; }

}  // namespace

extern "C" {

void klp_lex_set_fast_paths(bool on) { klpi::set_fast_paths(on); }
bool klp_lex_fast_paths(void) { return klpi::fast_paths_on(); }

void klp_lex_reset(klpx_lexer_t *lex) {
    klp_array_frame_t *frames = lex->arr_frames;
    const uint16_t cap = lex->arr_frames_cap;
    const uint16_t dirty = lex->arr_frames_dirty;
    char *text = lex->str_data;
    unsigned char *pull = lex->pull_buf;
    std::memset(lex, 0, sizeof *lex);
    lex->arr_frames = frames;
    lex->arr_frames_cap = cap;
    lex->arr_frames_dirty = dirty;
    lex->str_data = text;
    if (text) {
        lex->type_data = text + KLP_TOKEN_TEXT_SIZE;
        lex->inline_unit_data = text + KLP_TOKEN_TEXT_SIZE + KLP_TYPE_TEXT_SIZE;
    }
    lex->pull_buf = pull;
    lex->token_type = KLP_TOKEN_IDENTIFIER;
    lex->next_state = ST_DOC_START;
    lex->line = 1;
    lex->column = 0;
}

bool klp_lex_init(klpx_lexer_t *lex, const klpx_source_t *src, const klpx_sink_t *dbg_sink,
                  const klpx_read_flags_t *options) {
    klp_lex_reset(lex);
    klp_init_run_luts();
    if (src) std::memcpy(&lex->src, src, sizeof lex->src);
    if (dbg_sink && klpi::sink_view(dbg_sink).push) {
        std::memcpy(&lex->src_dbg, dbg_sink, sizeof lex->src_dbg);
        lex->use_dbg = true;
    }
    apply_options(lex, options);
    lex->fast = klp_lex_fast_paths();

    const uint32_t need = uint32_t{lex->max_array_nesting} + 1;
    if (lex->arr_frames && lex->arr_frames_cap >= need) {
        const uint32_t dirty = lex->arr_frames_dirty < lex->arr_frames_cap ? lex->arr_frames_dirty
                                                                           : lex->arr_frames_cap;
        std::memset(lex->arr_frames, 0, sizeof(klp_array_frame_t) * dirty);
    } else {
        klpi::xfree(lex->arr_frames);
        lex->arr_frames = static_cast<klp_array_frame_t *>(klpi::xcalloc(need, sizeof(klp_array_frame_t)));
        lex->arr_frames_cap = lex->arr_frames ? static_cast<uint16_t>(need) : 0;
    }
    lex->arr_frames_dirty = 0;
    if (!lex->str_data && lex->arr_frames) {
        auto *block = static_cast<char *>(klpi::xmalloc(KLP_TEXT_BLOCK_SIZE + KLP_PULL_BUFFER_SIZE));
        if (block) {
            lex->str_data = block;
            lex->type_data = block + KLP_TOKEN_TEXT_SIZE;
            lex->inline_unit_data = block + KLP_TOKEN_TEXT_SIZE + KLP_TYPE_TEXT_SIZE;
            lex->pull_buf = reinterpret_cast<unsigned char *>(block + KLP_TEXT_BLOCK_SIZE);
        }
    }
    if (!lex->arr_frames || !lex->str_data) {
        // Never leave a half-opened reader: no buffers, no source.
        free_buffers(lex);
        std::memset(&lex->src, 0, sizeof lex->src);
        std::memset(&lex->src_dbg, 0, sizeof lex->src_dbg);
        lex->use_dbg = false;
        return false;
    }
    return true;
}

void klp_lex_destroy(klpx_lexer_t *lex) {
    if (lex) free_buffers(lex);
}

klpx_reader_t *klpx_reader_create(void) {
    return static_cast<klpx_reader_t *>(klpi::xcalloc(1, sizeof(klpx_reader_t)));
}

void klpx_reader_destroy(klpx_reader_t *r) {
    if (!r) return;
    klp_val_free(&r->val);
    klp_lex_destroy(&r->lex);
    klpi::xfree(r);
}

bool klpx_open_read_source(klpx_reader_t *r, const klpx_source_t *src, const klpx_sink_t *dbg_sink,
                           const klpx_read_flags_t *options) {
    if (!r || refuse_reentry(r)) return false;
    klp_lex_reset(&r->lex);
    if (!src) return false;
    const klp_source_impl_t v = klpi::source_view(src);
    if (!v.pull) return false;
    if (v.pull == klp_pull_mem && v.mem_ptr == nullptr && v.mem_left > 0) {
        // A memory source over no memory is never read from.
        r->val.last_error = KLP_ERR_INVALID_ARGUMENT;
        return false;
    }
    return open_common(r, src, dbg_sink, options);
}

bool klpx_open_read_feed(klpx_reader_t *r, const klpx_sink_t *dbg_sink, const klpx_read_flags_t *options) {
    if (!r || refuse_reentry(r)) return false;
    if (!open_common(r, nullptr, dbg_sink, options)) return false;
    r->lex.feed_mode = true;
    return true;
}

bool klpx_open_read_mem(klpx_reader_t *r, const void *buf, uint64_t len, void *dbg_buf, uint64_t dbg_cap,
                        const klpx_read_flags_t *options) {
    if (!r || refuse_reentry(r) || (buf == nullptr && len != 0)) return false;
    const bool with_dbg = dbg_buf != nullptr && dbg_cap != 0;
    if (with_dbg && ranges_overlap(buf, len, dbg_buf, dbg_cap)) {
        // Copies of consumed bytes would overwrite bytes not yet scanned.
        klp_lex_reset(&r->lex);
        r->val.last_error = KLP_ERR_INVALID_ARGUMENT;
        return false;
    }
    klpx_source_t src;
    klpx_source_from_mem(&src, buf, len);
    klpx_sink_t dbg;
    if (with_dbg) klpx_sink_to_mem(&dbg, dbg_buf, dbg_cap);
    return open_common(r, &src, with_dbg ? &dbg : nullptr, options);
}

bool klpx_read(klpx_reader_t *r) {
    if (!r || refuse_reentry(r)) return false;
    klpx_lexer_t &lx = r->lex;
    if (!has_source(lx)) {
        if (lx.feed_mode && lx.feed_ended) return false;
        r->val.last_error = KLP_ERR_INVALID_ARGUMENT;
        if (lx.feed_mode) lx.feed_ended = true;
        return false;
    }
    // A pull read marks itself busy like a feed, so that a nested open, read
    // or feed from one of its callbacks is refused instead of pulling the
    // buffers from under the running scan.
    lx.feed_busy = true;
    const bool ok = klp_lex_run(r);
    lx.feed_busy = false;
    // A source is read once; the next read needs a new open.
    lx.src = klpx_source_t{};
    return ok;
}

bool klpx_read_feed(klpx_reader_t *r, const void *buf, uint64_t len) {
    if (!r || refuse_reentry(r)) return false;
    klpx_lexer_t &lx = r->lex;
    if (!lx.feed_mode) return klpi_fail(r, KLP_ERR_INVALID_ARGUMENT);
    if (lx.feed_ended) return false;
    if (buf == nullptr && len != 0) {
        lx.feed_ended = true;
        return klpi_fail(r, KLP_ERR_INVALID_ARGUMENT);
    }
    if (lx.feed_left || lx.win_left || lx.win_over_cap) {
        lx.feed_ended = true;
        return klpi_fail(r, KLP_ERR_INVALID_ARGUMENT);
    }
    klp_lex_feed_attach(r, buf, len);
    lx.feed_busy = true;
    const int res = klp_lex_feed_run(r);
    lx.feed_busy = false;
    if (res < 0 || lx.feed_ended) {
        lx.feed_ended = true;
        return false;
    }
    return true;
}

bool klpx_read_finish(klpx_reader_t *r) {
    if (!r || refuse_reentry(r)) return false;
    klpx_lexer_t &lx = r->lex;
    if (!lx.feed_mode) return klpi_fail(r, KLP_ERR_INVALID_ARGUMENT);
    if (lx.feed_ended) return false;
    lx.feed_ended = true;
    if (lx.feed_left || lx.win_left || lx.win_over_cap) return klpi_fail(r, KLP_ERR_INVALID_ARGUMENT);
    lx.feed_busy = true;
    const bool ok = klp_lex_feed_end(r);
    lx.feed_busy = false;
    return ok;
}

bool klpx_reader_set_unit_policy(klpx_reader_t *r, const klpx_unit_policy_t *policy) {
    // A policy swapped under a running scan would judge half a document by
    // one policy and half by another.
    if (!r || refuse_reentry(r)) return false;
    klpx_lexer_t &lx = r->lex;
    klp_unit_policy_state_t parsed;
    if (!klp_unit_policy_parse(policy, &parsed)) return false;
    klpx_validator_t &v = r->val;
    // Between two feeds of a document the key path was followed only if the
    // old policy had rules; a path started in the middle of a document would
    // name the wrong member, so it stays unusable to the document's end.
    const bool mid_document = lx.feed_mode && lx.feed_begun && !lx.feed_ended;
    if (mid_document && v.policy.num_rules == 0 && parsed.num_rules != 0) klp_path_disable(&v.key_path);
    std::memcpy(&v.policy, &parsed, sizeof parsed);
    return true;
}

error_code_t klpx_reader_get_error(const klpx_reader_t *r) { return r ? r->val.last_error : KLP_ERR_NONE; }
uint64_t klpx_reader_get_error_line(const klpx_reader_t *r) { return r ? r->val.error_line : 0; }
uint64_t klpx_reader_get_error_column(const klpx_reader_t *r) { return r ? r->val.error_column : 0; }
uint32_t klpx_reader_get_error_byte(const klpx_reader_t *r) { return r ? r->val.error_byte : 0; }
uint64_t klpx_reader_get_error_offset(const klpx_reader_t *r) { return r ? r->val.error_offset : 0; }
uint64_t klpx_reader_get_skipped_bytes(const klpx_reader_t *r) { return r ? r->lex.skipped_bytes : 0; }
uint64_t klpx_reader_get_recovery_count(const klpx_reader_t *r) { return r ? r->lex.recovery_count : 0; }

bool klpx_reader_get_declared_version(const klpx_reader_t *r, uint16_t *major, uint16_t *minor) {
    if (!r || !r->lex.has_declared_version) return false;
    if (major) *major = r->lex.declared_major;
    if (minor) *minor = r->lex.declared_minor;
    return true;
}

}  // extern "C"

// Document trees: reading a whole document from memory or a descriptor.
#include <cerrno>
#include <cstring>

#include "klp_alloc.h"
#include "klp_dom_arena.h"
#include "klp_dom_impl.h"
#include "klp_io_impl.h"
#include "klp_validator.h"

using namespace klpi;

namespace {

constexpr uint32_t kFirstBuffer = 65536;
// The document's entries are first given room for one per this many bytes
// of input (a flat document of short statements; a document of fewer,
// longer statements gives the unused room back at the end), at most
// kMostFirstEntries of them; more grow the array as usual.
constexpr uint32_t kBytesPerEntry = 12;
constexpr uint32_t kMostFirstEntries = 1u << 20;
constexpr uint32_t kFewEntries = 8;  // as many as the array's first growth makes room for

struct ReaderDeleter {
    void operator()(klpx_reader_t *r) const noexcept { klpx_reader_destroy(r); }
};

// klp_dom_keys_unique of the document's entries, from the hashes the
// builder took of the keys when it has them all.
error_code_t doc_keys_unique(const klp_builder_t &b, const klp_dom_doc_t *doc) noexcept {
    const bool have = b.hash_doc_keys && !b.doc_hashes_lost;
    return dom_keys_unique_from(doc->entries, doc->count, have ? b.doc_hashes : nullptr, b.doc_hash_count);
}

// Parses into doc; false when memory ran short or the reader could not be
// made or opened (doc then holds whatever was built). check_each: no value
// is kept; the checks run over the values as they are read.
// src: read from it instead of the len bytes at data.
bool parse_into(klp_dom_doc_t *doc, DomArena *arena, const void *data, uint32_t len, const klpx_unit_policy_t *policy,
                bool check_each, const klpx_source_t *src = nullptr) noexcept {
    klp_builder_t b;
    if (!klp_builder_init(&b, doc, arena)) return false;
    struct Cleanup {
        klp_builder_t *b;
        ~Cleanup() { klp_builder_cleanup(b); }
    } cleanup{&b};
    if (check_each && !klp_builder_check_only(&b)) return false;
    // The tree's values are checked as they close (without the memory for
    // that, after the read).
    if (!check_each && fast_paths_on() && dom_check_one_walk) b.tree_check = dom_tree_check_create();
    b.hash_doc_keys = !check_each && fast_paths_on();

    klpx_read_flags_t flags{};
    flags.userdata = &b;
    flags.on_verified = klp_builder_on_verified;
    flags.max_file_size = 0xFFFFFFFFu;
    flags.max_struct_nesting = 255;
    flags.max_array_nesting = 255;

    std::unique_ptr<klpx_reader_t, ReaderDeleter> r(klpx_reader_create());
    if (!r) return false;
    if (policy != nullptr && !klpx_reader_set_unit_policy(r.get(), policy)) {
        doc->parse_error = KLP_ERR_INVALID_ARGUMENT;
        return true;
    }
    if (src != nullptr ? !klpx_open_read_source(r.get(), src, nullptr, &flags)
                       : !klpx_open_read_mem(r.get(), data, len, nullptr, 0, &flags))
        return false;
    // The builder takes nothing from type events.
    klp_val_type_events_unused(r.get());
    // ... and takes runs of array elements whole: a tree runs that span
    // rows, with the turns between them (its nodes are the most work; the
    // checks alone do best with a row at a time).
    static constexpr klp_row_hooks_t kTreeHooks{klp_builder_on_row, klp_builder_on_turn, false, klp_builder_on_rows};
    static constexpr klp_row_hooks_t kCheckHooks{klp_builder_on_row, klp_builder_on_turn, false};
    klp_val_set_row_hooks(r.get(), check_each ? &kCheckHooks : &kTreeHooks);
    // ... and the value of a typed statement's integer as the reader found it.
    b.typed_digits = klp_val_typed_digits(r.get());
    // Room for the document's entries from the input's size, taken only once
    // the read is sure to run (a refused policy returns the document empty).
    if (const uint32_t guess = len / kBytesPerEntry; !check_each && src == nullptr && guess > kFewEntries) {
        // Without the room the array grows as it goes.
        (void)dom_doc_reserve(doc, guess < kMostFirstEntries ? guess : kMostFirstEntries);
    }
    const bool read = klpx_read(r.get());
    // The tree holds what was read, also up to an error.
    if (!klp_builder_finish(&b) || b.out_of_memory) return false;
    if (!check_each) dom_doc_fit(doc);
    if (!read) {
        error_code_t e = klpx_reader_get_error(r.get());
        // The reader reports its own memory shortage as invalid_argument:
        // nothing else about this call is an invalid argument.
        if (e == KLP_ERR_INVALID_ARGUMENT) return false;
        if (e == KLP_ERR_SCANNER_CALLBACK_FAILED && b.last_error != KLP_ERR_NONE) e = b.last_error;
        doc->parse_error = e;
        return true;
    }
    error_code_t e = check_each ? static_cast<error_code_t>(dom_stream_doc_keys_unique(b.check))
                                : doc_keys_unique(b, doc);
    if (e == KLP_ERR_NONE)
        e = static_cast<error_code_t>(check_each              ? dom_stream_error(b.check)
                                      : b.tree_check != nullptr ? b.tree_error
                                                                : dom_check_entries(doc->entries, doc->count));
    if (e == KLP_ERR_INVALID_ARGUMENT) return false;  // the checks ran out of memory
    doc->parse_error = e;
    return true;
}

uint64_t fd_limit(uint64_t max_bytes) noexcept {
    return max_bytes >= 1 && max_bytes <= KLP_DOM_FD_MAX_BYTES ? max_bytes : KLP_DOM_FD_MAX_BYTES;
}

// A descriptor read piece by piece as read_fd reads it whole: at most the
// limit plus the one byte that tells a longer input, EINTR repeated, any
// other failure or a longer input recorded in err.
struct FdPieces {
    int fd;
    uint64_t limit;
    uint64_t held = 0;
    bool end = false;
    error_code_t err = KLP_ERR_NONE;

    bool pull(void *buf, uint32_t want, uint32_t *got) noexcept {
        *got = 0;
        if (err != KLP_ERR_NONE) return false;
        if (end) return true;
        if (want > limit + 1 - held) want = static_cast<uint32_t>(limit + 1 - held);
        ssize_t n;
        while ((n = klpi_sys.read(fd, buf, want)) < 0) {
            if (errno != EINTR) {
                err = KLP_ERR_READING_FROM_SOURCE_FD;
                return false;
            }
        }
        if (n == 0) {
            end = true;
            return true;
        }
        held += static_cast<uint64_t>(n);
        if (held > limit) {
            err = KLP_ERR_FILE_TOO_LONG;
            return false;
        }
        *got = static_cast<uint32_t>(n);
        return true;
    }
    // Reads what the reader left, to the end (or a failure).
    void drain() noexcept {
        char scratch[16384];
        uint32_t got = 0;
        while (!end && pull(scratch, sizeof scratch, &got)) {
        }
    }
    static bool pull_fn(klpx_source_t *s, void *buf, uint32_t want, uint32_t *got) {
        return static_cast<FdPieces *>(klpx_source_get_userdata(s))->pull(buf, want, got);
    }
};

// Reads fd to its end, at most max_bytes (1..256 MiB, else 256 MiB);
// false with err the cause when that fails.
bool read_fd(int fd, uint64_t max_bytes, unique_free<char> &buf, uint64_t &held, error_code_t &err) noexcept {
    err = KLP_ERR_INVALID_ARGUMENT;
    const uint64_t limit = fd_limit(max_bytes);
    uint64_t cap = kFirstBuffer < limit + 1 ? kFirstBuffer : limit + 1;
    buf.reset(static_cast<char *>(xmalloc(cap)));
    if (!buf) return false;
    held = 0;
    for (;;) {
        if (held == cap) {
            // Full: grow, but never beyond the limit plus the one byte that
            // tells a longer input.
            const uint64_t want = limit + 1 < cap * 2 ? limit + 1 : cap * 2;
            if (want <= cap) {
                err = KLP_ERR_FILE_TOO_LONG;
                return false;
            }
            auto *p = static_cast<char *>(xrealloc(buf.get(), want));
            if (p == nullptr) return false;
            (void)buf.release();
            buf.reset(p);
            cap = want;
        }
        const ssize_t got = klpi_sys.read(fd, buf.get() + held, cap - held);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = KLP_ERR_READING_FROM_SOURCE_FD;
            return false;
        }
        if (got == 0) break;
        held += static_cast<uint64_t>(got);
        if (held > limit) {
            err = KLP_ERR_FILE_TOO_LONG;
            return false;
        }
    }
    err = KLP_ERR_NONE;
    return true;
}

}  // namespace

extern "C" {

klp_dom_doc_t *klp_dom_parse_policy(const void *data, uint32_t len, const klpx_unit_policy_t *policy) {
    // The document record lives in the arena of its tree and holds it (the
    // arena's first reference).
    DomArena *arena = dom_arena_create();
    if (arena == nullptr) return nullptr;
    auto *doc = static_cast<klp_dom_doc_t *>(dom_alloc(arena, sizeof(klp_dom_doc_t)));
    if (doc == nullptr) {
        dom_arena_release(arena, 1);
        return nullptr;
    }
    std::memset(doc, 0, sizeof *doc);
    if (!parse_into(doc, arena, data, len, policy, false)) {
        klp_dom_doc_destroy(doc);
        return nullptr;
    }
    return doc;
}

klp_dom_doc_t *klp_dom_parse(const void *data, uint32_t len) { return klp_dom_parse_policy(data, len, nullptr); }

klp_dom_doc_t *klp_dom_parse_fd_policy_ex(int fd, uint64_t max_bytes, const klpx_unit_policy_t *policy,
                                          error_code_t *out_error) {
    error_code_t scratch;
    error_code_t &err = out_error != nullptr ? *out_error : scratch;
    unique_free<char> buf;
    uint64_t held = 0;
    if (!read_fd(fd, max_bytes, buf, held, err)) return nullptr;
    klp_dom_doc_t *doc = klp_dom_parse_policy(buf.get(), static_cast<uint32_t>(held), policy);
    err = doc != nullptr ? KLP_ERR_NONE : KLP_ERR_INVALID_ARGUMENT;
    return doc;
}

}  // extern "C"


namespace klpi {

error_code_t dom_check_document(const void *data, uint32_t len) noexcept {
    klp_dom_doc_t *doc = klp_dom_doc_create();
    if (doc == nullptr) return KLP_ERR_INVALID_ARGUMENT;
    const error_code_t e = parse_into(doc, nullptr, data, len, nullptr, true) ? doc->parse_error : KLP_ERR_INVALID_ARGUMENT;
    klp_dom_doc_destroy(doc);
    return e;
}

bool dom_check_fd(int fd, uint64_t max_bytes, error_code_t *result, error_code_t *out_error) noexcept {
    // Read piece by piece while the checks run; a failing read or a longer
    // input than the limit is found wherever the document's first error is,
    // and counts first, as for a document read whole before its parse.
    FdPieces in{fd, fd_limit(max_bytes)};
    klpx_source_t src;
    klpx_source_from_callback(&src, FdPieces::pull_fn, &in);
    klp_dom_doc_t *doc = klp_dom_doc_create();
    *result = doc != nullptr && parse_into(doc, nullptr, nullptr, 0, nullptr, true, &src) ? doc->parse_error
                                                                                       : KLP_ERR_INVALID_ARGUMENT;
    klp_dom_doc_destroy(doc);
    in.drain();
    if (in.err != KLP_ERR_NONE) {
        *out_error = in.err;
        return false;
    }
    *out_error = KLP_ERR_NONE;
    if (*result == KLP_ERR_INVALID_ARGUMENT) {
        *out_error = KLP_ERR_INVALID_ARGUMENT;
        return false;
    }
    return true;
}

}  // namespace klpi

extern "C" {

klp_dom_doc_t *klp_dom_parse_fd_policy(int fd, uint64_t max_bytes, const klpx_unit_policy_t *policy) {
    return klp_dom_parse_fd_policy_ex(fd, max_bytes, policy, nullptr);
}

klp_dom_doc_t *klp_dom_parse_fd_ex(int fd, uint64_t max_bytes) {
    return klp_dom_parse_fd_policy_ex(fd, max_bytes, nullptr, nullptr);
}

klp_dom_doc_t *klp_dom_parse_fd(int fd) { return klp_dom_parse_fd_policy_ex(fd, KLP_DOM_FD_MAX_BYTES, nullptr, nullptr); }

}  // extern "C"

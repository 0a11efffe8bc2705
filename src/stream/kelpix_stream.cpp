// Frames: the frame writer, the frame reader in push and pull mode, and the
// document-stream reader over a byte source.
//
// A frame is a 12-byte header ("KLF1" and a little-endian 64-bit payload
// length) followed by the payload. All three readers judge a header the
// moment its twelve bytes are in: the magic first, then the length against
// the maximum, before any payload byte is taken. Buffers that gather
// payloads grow with the bytes actually received, never with the length a
// header merely announces.
#include "kelpix_stream.h"

#include "klp_alloc.h"
#include "klp_io_impl.h"
#include "klp_lexer.h"
#include "klp_stream_impl.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kHeaderSize = KLPX_FRAME_HEADER_SIZE;
constexpr uint64_t kDefaultMax = KLPX_FRAME_DEFAULT_MAX_DOCUMENT_SIZE;
// Largest single push or pull: 1 GiB.
constexpr uint64_t kMaxPiece = 1073741824;
// First capacity of a payload buffer.
constexpr uint64_t kFirstCapacity = 4096;

const unsigned char kEmptyPayload[1] = {0};

uint64_t max_or_default(uint64_t max) { return max ? max : kDefaultMax; }

void put_header(unsigned char *h, uint64_t len) {
    std::memcpy(h, KLPX_FRAME_MAGIC, 4);
    for (int i = 0; i < 8; ++i) h[4 + i] = static_cast<unsigned char>(len >> (8 * i));
}

// Judges a complete header: 0 and the payload length, or the error code.
error_code_t check_header(const unsigned char *h, uint64_t max, uint64_t *len) {
    if (std::memcmp(h, KLPX_FRAME_MAGIC, 4) != 0) return KLP_ERR_UNEXPECTED_INPUT_BYTE;
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | h[4 + i];
    if (n > max) return KLP_ERR_VALUE_OUT_OF_RANGE;
    *len = n;
    return KLP_ERR_NONE;
}

}  // namespace

struct klpx_frame_reader_s {
    bool pull;                    // created for pull mode
    klpx_doc_stream_opts_t opts;  // the caller's options (push mode)
    klpx_read_flags_t flags;      // copy of the read options opts pointed to
    bool has_flags;
    uint64_t max_len;             // max_document_size with its default
    klpx_reader_t *reader;        // owned document reader (push mode)
    unsigned char hdr[kHeaderSize];
    uint32_t hdr_have;
    bool in_payload;              // a header was accepted; its payload is under way
    uint64_t payload_len, payload_got;
    const unsigned char *in;      // pull mode: the caller's unconsumed input
    uint64_t in_left;
    unsigned char *buf;           // pull mode: gathers a payload that arrives in pieces
    uint64_t buf_cap;
    uint64_t count;               // frames completed
    error_code_t error;
    bool failed, finished, busy;
};

namespace {

using fr_t = klpx_frame_reader_s;

bool fail(fr_t *fr, error_code_t code) {
    if (!fr->failed) fr->error = code;
    fr->failed = true;
    return false;
}

// A feed or finish from inside one of this frame reader's callbacks: the
// running scan of the owned reader stops at the next byte, and the frame
// reader is failed.
bool refuse_nested(fr_t *fr) {
    if (fr->reader) klp_lex_pause(fr->reader);
    return fail(fr, KLP_ERR_INVALID_ARGUMENT);
}

// Header complete: judge it and start the payload (push mode opens the
// owned reader for it).
bool start_payload(fr_t *fr) {
    fr->hdr_have = 0;
    uint64_t len = 0;
    const error_code_t e = check_header(fr->hdr, fr->max_len, &len);
    if (e != KLP_ERR_NONE) return fail(fr, e);
    fr->payload_len = len;
    fr->payload_got = 0;
    fr->in_payload = true;
    if (!fr->pull && !klpx_open_read_feed(fr->reader, nullptr, fr->has_flags ? &fr->flags : nullptr))
        return fail(fr, KLP_ERR_INVALID_ARGUMENT);
    return true;
}

// The payload of a push-mode frame is complete: end its document and
// report it.
bool document_done(fr_t *fr) {
    const bool ok = klpx_read_finish(fr->reader);
    if (fr->failed) return false;  // a nested call from one of its callbacks
    const error_code_t code = klpx_reader_get_error(fr->reader);
    fr->in_payload = false;
    const uint64_t index = fr->count++;
    if (fr->opts.on_document) {
        const bool go_on = fr->opts.on_document(fr->opts.userdata, index, ok, code);
        if (fr->failed) return false;
        if (!go_on) return fail(fr, KLP_ERR_SCANNER_CALLBACK_FAILED);
    }
    if (ok || fr->opts.continue_past_failed) return true;
    return fail(fr, code != KLP_ERR_NONE ? code : KLP_ERR_INCOMPLETE_KLPX_STREAM);
}

void push_consume(fr_t *fr, const unsigned char *p, uint64_t left) {
    while (left > 0 && !fr->failed) {
        if (!fr->in_payload) {
            const uint64_t take = std::min<uint64_t>(kHeaderSize - fr->hdr_have, left);
            std::memcpy(fr->hdr + fr->hdr_have, p, take);
            fr->hdr_have += static_cast<uint32_t>(take);
            p += take;
            left -= take;
            if (fr->hdr_have < kHeaderSize) return;
            if (start_payload(fr) && fr->payload_len == 0) document_done(fr);
            continue;
        }
        const uint64_t take = std::min(left, fr->payload_len - fr->payload_got);
        // A document that fails is seen when its frame ends; its remaining
        // bytes go to the ended reader, which refuses them at once.
        klpx_read_feed(fr->reader, p, take);
        fr->payload_got += take;
        p += take;
        left -= take;
        if (fr->failed) return;
        if (fr->payload_got == fr->payload_len) document_done(fr);
    }
}

// Pull mode: the next payload from the stored input (1, 0 or -1).
int pull_next(fr_t *fr, const void **doc, uint64_t *len) {
    for (;;) {
        if (!fr->in_payload) {
            if (fr->in_left == 0) return 0;
            const uint64_t take = std::min<uint64_t>(kHeaderSize - fr->hdr_have, fr->in_left);
            std::memcpy(fr->hdr + fr->hdr_have, fr->in, take);
            fr->hdr_have += static_cast<uint32_t>(take);
            fr->in += take;
            fr->in_left -= take;
            if (fr->hdr_have < kHeaderSize) return 0;
            if (!start_payload(fr)) return -1;
        }
        const uint64_t want = fr->payload_len - fr->payload_got;
        if (fr->payload_got == 0 && fr->in_left >= want) {
            // Whole in the caller's input: handed out in place.
            *doc = want ? static_cast<const void *>(fr->in) : static_cast<const void *>(kEmptyPayload);
            *len = want;
            fr->in += want;
            fr->in_left -= want;
            fr->in_payload = false;
            ++fr->count;
            return 1;
        }
        const uint64_t take = std::min(want, fr->in_left);
        if (take == 0) return 0;
        const uint64_t need = fr->payload_got + take;
        if (fr->buf_cap < need) {
            const uint64_t cap = klpi::grown_capacity(fr->buf_cap, need, fr->payload_len, kFirstCapacity);
            auto *nb = static_cast<unsigned char *>(klpi::xrealloc(fr->buf, cap));
            if (!nb) return fail(fr, KLP_ERR_INVALID_ARGUMENT), -1;
            fr->buf = nb;
            fr->buf_cap = cap;
        }
        std::memcpy(fr->buf + fr->payload_got, fr->in, take);
        fr->payload_got += take;
        fr->in += take;
        fr->in_left -= take;
        if (fr->payload_got < fr->payload_len) return 0;
        *doc = fr->buf;
        *len = fr->payload_len;
        fr->in_payload = false;
        ++fr->count;
        return 1;
    }
}

// Outcome of reading from a source.
enum class Got { all, end, failed, no_memory };

// Pulls exactly n bytes into buf (n <= 4 GiB - 1): `end` when the input
// ends first (*got tells how many arrived), `failed` when the pull fails or
// reports more bytes than it was asked for.
Got read_exact(klpx_source_t *src, klpx_pull_fn pull, unsigned char *buf, uint32_t n, uint32_t *got) {
    *got = 0;
    while (*got < n) {
        const uint32_t want = n - *got;
        uint32_t k = 0;
        if (!pull(src, buf + *got, want, &k) || k > want) return Got::failed;
        if (k == 0) return Got::end;
        *got += k;
    }
    return Got::all;
}

// Pulls a payload of exactly len bytes into *buf, growing it (capacity
// *cap) as the bytes arrive.
Got read_exact_grow(klpx_source_t *src, klpx_pull_fn pull, unsigned char **buf, uint64_t *cap, uint64_t len) {
    uint64_t got = 0;
    while (got < len) {
        if (got == *cap) {
            const uint64_t twice = *cap > UINT64_MAX / 2 ? UINT64_MAX : *cap * 2;
            const uint64_t next = std::min(len, std::max(kFirstCapacity, twice));
            auto *nb = static_cast<unsigned char *>(klpi::xrealloc(*buf, next));
            if (!nb) return Got::no_memory;
            *buf = nb;
            *cap = next;
        }
        const uint32_t want = static_cast<uint32_t>(std::min({*cap - got, len - got, kMaxPiece}));
        uint32_t k = 0;
        if (!pull(src, *buf + got, want, &k) || k > want) return Got::failed;
        if (k == 0) return Got::end;
        got += k;
    }
    return Got::all;
}

error_code_t code_of(Got g) {
    switch (g) {
    case Got::end: return KLP_ERR_INCOMPLETE_KLPX_STREAM;
    case Got::failed: return KLP_ERR_READING_FROM_SOURCE_FD;
    case Got::no_memory: return KLP_ERR_INVALID_ARGUMENT;
    case Got::all: break;
    }
    return KLP_ERR_NONE;
}

// The frames of a source, one document each, until the source ends. Returns
// the stream's code (0 after a clean end) and counts documents in *count.
error_code_t read_doc_stream(const klpx_source_t *caller_src, const klpx_doc_stream_opts_t *opts,
                             uint64_t *count) {
    if (!caller_src) return KLP_ERR_INVALID_ARGUMENT;
    // The pull receives this copy, never the caller's const record.
    klpx_source_t src;
    std::memcpy(&src, caller_src, sizeof src);
    const klpx_pull_fn pull = klpi::source_view(&src).pull;
    if (!pull) return KLP_ERR_INVALID_ARGUMENT;
    const klpx_doc_stream_opts_t none{};
    if (!opts) opts = &none;
    const uint64_t max = max_or_default(opts->max_document_size);

    // One reader and one payload buffer serve the whole stream.
    struct Owned {
        klpx_reader_t *r = nullptr;
        unsigned char *buf = nullptr;
        uint64_t cap = 0;
        ~Owned() {
            klpx_reader_destroy(r);
            klpi::xfree(buf);
        }
    } own;
    own.r = klpx_reader_create();
    if (!own.r) return KLP_ERR_INVALID_ARGUMENT;

    for (;;) {
        unsigned char hdr[kHeaderSize];
        uint32_t have = 0;
        const Got h = read_exact(&src, pull, hdr, kHeaderSize, &have);
        if (h == Got::end && have == 0) return KLP_ERR_NONE;
        if (h != Got::all) return code_of(h);
        uint64_t len = 0;
        if (const error_code_t e = check_header(hdr, max, &len); e != KLP_ERR_NONE) return e;
        if (const Got g = read_exact_grow(&src, pull, &own.buf, &own.cap, len); g != Got::all) return code_of(g);
        const void *payload = len ? static_cast<const void *>(own.buf) : static_cast<const void *>(kEmptyPayload);
        if (!klpx_open_read_mem(own.r, payload, len, nullptr, 0, opts->flags)) return KLP_ERR_INVALID_ARGUMENT;
        const bool ok = klpx_read(own.r);
        const error_code_t code = klpx_reader_get_error(own.r);
        const uint64_t index = (*count)++;
        if (opts->on_document && !opts->on_document(opts->userdata, index, ok, code))
            return KLP_ERR_SCANNER_CALLBACK_FAILED;
        if (!ok && !opts->continue_past_failed)
            return code != KLP_ERR_NONE ? code : KLP_ERR_INCOMPLETE_KLPX_STREAM;
    }
}

}  // namespace

extern "C" {

bool klpx_frame_write(klpx_sink_t *sink, const void *doc, uint64_t doc_len) {
    if (!sink || (doc == nullptr && doc_len != 0)) return false;
    const klp_sink_impl_t v = klpi::sink_view(sink);
    if (!v.push) return false;
    // A memory sink takes the whole frame or nothing: a lone header would
    // read back as a frame cut short.
    if (v.is_mem && (v.mem_left < kHeaderSize || v.mem_left - kHeaderSize < doc_len)) return false;
    unsigned char hdr[kHeaderSize];
    put_header(hdr, doc_len);
    if (!klp_sink_push(sink, hdr, kHeaderSize)) return false;
    const auto *p = static_cast<const unsigned char *>(doc);
    while (doc_len > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min(doc_len, kMaxPiece));
        if (!klp_sink_push(sink, p, n)) return false;
        p += n;
        doc_len -= n;
    }
    return true;
}

klpx_frame_reader_t *klpx_frame_reader_create(const klpx_doc_stream_opts_t *opts) {
    auto *fr = static_cast<fr_t *>(klpi::xcalloc(1, sizeof(fr_t)));
    if (!fr) return nullptr;
    if (opts) {
        fr->opts = *opts;
        if (opts->flags) {
            fr->flags = *opts->flags;
            fr->has_flags = true;
        }
    }
    // The caller's read options are not kept: the copy stands in for them.
    fr->opts.flags = fr->has_flags ? &fr->flags : nullptr;
    fr->max_len = max_or_default(fr->opts.max_document_size);
    fr->reader = klpx_reader_create();
    if (!fr->reader) {
        klpi::xfree(fr);
        return nullptr;
    }
    return fr;
}

klpx_frame_reader_t *klpx_frame_reader_create_pull(uint64_t max_document_size) {
    auto *fr = static_cast<fr_t *>(klpi::xcalloc(1, sizeof(fr_t)));
    if (!fr) return nullptr;
    fr->pull = true;
    fr->max_len = max_or_default(max_document_size);
    return fr;
}

void klpx_frame_reader_destroy(klpx_frame_reader_t *fr) {
    if (!fr) return;
    klpx_reader_destroy(fr->reader);
    klpi::xfree(fr->buf);
    klpi::xfree(fr);
}

bool klpx_frame_reader_feed(klpx_frame_reader_t *fr, const void *buf, uint64_t len) {
    if (!fr || fr->failed || fr->finished || (buf == nullptr && len != 0)) return false;
    if (fr->pull) {
        if (fr->in_left != 0) return false;
        fr->in = static_cast<const unsigned char *>(buf);
        fr->in_left = len;
        return true;
    }
    if (fr->busy) return refuse_nested(fr);
    if (len == 0) return true;
    fr->busy = true;
    push_consume(fr, static_cast<const unsigned char *>(buf), len);
    fr->busy = false;
    return !fr->failed;
}

int klpx_frame_reader_next(klpx_frame_reader_t *fr, const void **doc, uint64_t *len) {
    if (!fr || !doc || !len || !fr->pull || fr->failed || fr->finished) return -1;
    return pull_next(fr, doc, len);
}

bool klpx_frame_reader_finish(klpx_frame_reader_t *fr) {
    if (!fr || fr->finished) return false;
    if (fr->busy) return refuse_nested(fr);
    if (fr->pull) {
        if (fr->failed) {
            fr->finished = true;
            return false;
        }
        if (fr->in_left != 0) return false;
    }
    fr->finished = true;
    if (fr->failed) return false;
    if (fr->hdr_have > 0 || fr->in_payload) return fail(fr, KLP_ERR_INCOMPLETE_KLPX_STREAM);
    return true;
}

error_code_t klpx_frame_reader_error(const klpx_frame_reader_t *fr) {
    return fr ? fr->error : KLP_ERR_INVALID_ARGUMENT;
}

uint64_t klpx_frame_reader_count(const klpx_frame_reader_t *fr) { return fr ? fr->count : 0; }

bool klpx_doc_stream_read_ex(const klpx_source_t *src, const klpx_doc_stream_opts_t *opts, uint64_t *out_count,
                             error_code_t *out_error) {
    if (out_count) *out_count = 0;
    if (out_error) *out_error = KLP_ERR_NONE;
    uint64_t count = 0;
    const error_code_t e = read_doc_stream(src, opts, &count);
    if (out_count) *out_count = count;
    if (out_error) *out_error = e;
    return e == KLP_ERR_NONE;
}

bool klpx_doc_stream_read(const klpx_source_t *src, const klpx_doc_stream_opts_t *opts, uint64_t *out_count) {
    return klpx_doc_stream_read_ex(src, opts, out_count, nullptr);
}

}  // extern "C"

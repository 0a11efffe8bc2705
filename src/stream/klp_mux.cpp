// The writer side of multiplexed channels and embedded documents. Both write
// an assignment whose value is an octet stream through a writer, so every
// chunk is checked and framed like any other octet chunk, and the writer's
// sticky error stops the sequence at the first refusal.
#include "kelpix_stream.h"

#include "klp_lexer.h"
#include "klp_varint.h"
#include "klp_writer.h"

#include <algorithm>
#include <cstring>

namespace {

// Largest octet chunk: its header bytes and body together.
constexpr uint64_t kChunkMax = KLP_WRITER_CHUNK_MAX;

const char kEmpty[1] = {0};

bool write_plain(klpx_writer_t *w, klpx_event_t ev) {
    klpx_data_t d{};
    d.data = kEmpty;
    return klpx_write_event(w, ev, &d);
}

// The key's assignment and the opening of its octet stream.
bool begin_octets(klpx_writer_t *w, const char *key) {
    klpx_data_t d{};
    d.token_type = KLP_TOKEN_IDENTIFIER;
    d.data = key;
    d.length = static_cast<uint32_t>(std::min<size_t>(std::strlen(key), UINT32_MAX));
    return klpx_write_event(w, KLPX_EV_ASSIGN_START, &d) && write_plain(w, KLPX_EV_OCTET_START);
}

}  // namespace

extern "C" {

bool klpx_mux_begin(klpx_writer_t *w, const char *key) {
    if (!w || !key) return false;
    return begin_octets(w, key);
}

bool klpx_mux_send(klpx_writer_t *w, uint64_t channel, const void *data, uint64_t len) {
    if (!w || klpx_writer_get_error(w) != KLP_ERR_NONE) return false;
    if (!data && len != 0) {
        klp_writer_set_error(w, KLP_ERR_INVALID_ARGUMENT);
        return false;
    }
    uint8_t hdr[2 * KLP_VARINT_MAX];
    const size_t ch_len = klp_varint_encode(channel, hdr);
    // The first chunk carries the length too.
    size_t hdr_len = ch_len + klp_varint_encode(len, hdr + ch_len);
    const auto *p = data ? static_cast<const uint8_t *>(data) : reinterpret_cast<const uint8_t *>(kEmpty);
    do {
        const uint64_t n = std::min(len, kChunkMax - hdr_len);
        if (!klp_writer_write_octet_chunk(w, hdr, static_cast<uint32_t>(hdr_len), p, static_cast<uint32_t>(n)))
            return false;
        p += n;
        len -= n;
        hdr_len = ch_len;
    } while (len > 0);
    return true;
}

bool klpx_mux_end(klpx_writer_t *w) {
    if (!w) return false;
    return write_plain(w, KLPX_EV_OCTET_END);
}

bool klpx_embed_document(klpx_writer_t *w, const char *key, const void *doc, uint64_t doc_len) {
    if (!w || !key || (!doc && doc_len != 0)) return false;
    if (!begin_octets(w, key)) return false;
    const auto *p = static_cast<const char *>(doc);
    while (doc_len > 0) {
        const uint64_t n = std::min(doc_len, kChunkMax);
        klpx_data_t d{};
        d.token_type = KLP_TOKEN_OCTETS;
        d.data = p;
        d.length = static_cast<uint32_t>(n);
        if (!klpx_write_event(w, KLPX_EV_DATA, &d)) return false;
        p += n;
        doc_len -= n;
    }
    return write_plain(w, KLPX_EV_OCTET_END);
}

}  // extern "C"

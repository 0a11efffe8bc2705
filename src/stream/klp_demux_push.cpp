// The demultiplexer's push interface: the on_verified events of a caller's
// reader (or of feed mode's own reader when messages go to a callback),
// their octet chunks split into messages for on_message.
#include "kelpix_stream.h"

#include "klp_demux_impl.h"

#include <cstring>

namespace klpi::demux {

namespace {

// Every message of a chunk to on_message (when set).
bool deliver_chunk(dm_t *dm, const unsigned char *p, uint32_t n) {
    uint32_t pos = 0;
    const uint32_t idx = chunk_channel(dm, p, n, &pos);
    if (!idx) return false;
    for (;;) {
        const uint8_t *msg = nullptr;
        uint64_t len = 0;
        const int got = take_message(dm, dm->chans[idx - 1], p, n, &pos, &msg, &len);
        if (got == 0) return true;
        if (got < 0) return false;
        const uint64_t channel = dm->chans[idx - 1].channel;
        if (dm->on_message && !dm->on_message(dm->userdata, channel, msg, static_cast<size_t>(len))) {
            set_error(dm, KLP_ERR_SCANNER_CALLBACK_FAILED);
            return false;
        }
    }
}

}  // namespace

bool is_mux_chunk(const dm_t *dm, klpx_event_t ev, const klpx_data_t *d) {
    return ev == KLPX_EV_DATA && dm->in_octet && d->token_type == KLP_TOKEN_OCTETS;
}

// The structural bookkeeping of the push interface; mux chunks excepted.
void track_event(dm_t *dm, klpx_event_t ev, const klpx_data_t *d) {
    switch (ev) {
        case KLPX_EV_ASSIGN_START:
            dm->key_match = dm->key && d->data && d->length == dm->key_len && std::memcmp(d->data, dm->key, dm->key_len) == 0;
            break;
        case KLPX_EV_OCTET_START: dm->in_octet = dm->key ? dm->key_match : true; break;
        case KLPX_EV_OCTET_END:
            dm->in_octet = false;
            end_octet_stream(dm);
            break;
        case KLPX_EV_STREAM_END: end_document(dm); break;
        default: break;
    }
}

bool push_event(dm_t *dm, klpx_event_t ev, const klpx_data_t *d) {
    if (is_mux_chunk(dm, ev, d)) {
        // After a fatal error the channels' state cannot be trusted.
        if (holds_fatal(dm)) return false;
        if (!d->data && d->length) {
            set_error(dm, KLP_ERR_INVALID_ARGUMENT);
            return false;
        }
        return deliver_chunk(dm, reinterpret_cast<const unsigned char *>(d->data), d->length);
    }
    track_event(dm, ev, d);
    return true;
}

}  // namespace klpi::demux

using namespace klpi::demux;

extern "C" {

bool klpx_demux_on_event(klpx_demux_t *dm, klpx_event_t ev, const klpx_data_t *d) {
    if (!dm) return false;
    // Without a message callback the messages would be lost.
    if (!dm->on_message || !d) {
        set_error(dm, KLP_ERR_INVALID_ARGUMENT);
        return false;
    }
    // Every document starts clean, whatever the one before left behind
    // (feed mode does the same when it is opened).
    if (ev == KLPX_EV_STREAM_START) start_document(dm);
    return push_event(dm, ev, d);
}

}  // extern "C"

// The bench command's streaming cells: one large octet stream written and
// read, a multiplexed document written, demultiplexed and fed in pieces, and
// many framed documents read. Each cell runs for a time budget; every round
// checks what it received, so a broken path is reported, not timed.
#include "bench.h"
#include "bench_report.h"
#include "cli.h"
#include "kelpix_stream.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Everything the rounds receive is added here, so that no received byte
// goes unused. Never printed.
uint64_t bmark_stream_sink = 0;

namespace {

// Large enough for the biggest message, 400000 bytes, read from an offset of up to 63 (i % 64):
// 400063 bytes.
constexpr size_t shared_payload_size = 400064;
// Size of the largest octet stream; the smaller streams read a prefix of the same pattern.
constexpr size_t octet_payload_size = 8388608;
// Bytes per data event when an octet stream is written; the last chunk takes the remainder.
constexpr size_t octet_chunk = 65536;
// Message size limit given to every demultiplexer.
constexpr uint64_t largest_message = 67108864;
// Message i goes to channel i % 4.
constexpr unsigned mux_channels = 4;
// Bytes per demux feed in the fed cells, 0 meaning the whole document in one feed; each size runs
// once with a callback and once in pull mode.
constexpr uint64_t feed_pieces[] = {0, 1460, 64};

// byte i is the low eight bits of (i * 0x9E3779B1) >> 11, in 64 bits.
uint8_t *make_payload(size_t n) {
    // Returns nullptr when malloc fails; the caller frees the pattern.
    auto *p = static_cast<uint8_t *>(std::malloc(n));
    if (p == nullptr) return nullptr;
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((uint64_t{i} * 0x9E3779B1ull) >> 11);
    return p;
}

}  // namespace

unsigned bmark_stream_cell(bmark_stream_state &run, const char *path, size_t item_bytes, size_t items,
                           size_t round_bytes, bmark_round_fn op, void *ctx) {
    const bmark_config &c = bmark_cfg;
    timespec wall0{}, cpu0{}, now{}, cpu1{};
    clock_gettime(CLOCK_MONOTONIC, &wall0);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    unsigned long rounds = 0;
    double wall = 0;
    for (;;) {
        // A failing round returns before any row is printed, so run.first_row is left unchanged
        // and the JSON rows keep their commas right.
        if (!op(ctx)) {
            cwe("  FAILED: stream %s, %zu item(s) of %zu byte(s) per round\n", path, items, item_bytes);
            return 1;
        }
        ++rounds;
        clock_gettime(CLOCK_MONOTONIC, &now);
        wall = bmark_seconds_between(wall0, now);
        // Checked on the wall clock after every round: a cell runs at least two rounds and can
        // overshoot its budget by up to one round.
        if (wall >= c.stream_seconds && rounds >= 2) break;
    }
    // CPU time is read once after the loop; wall is the reading taken right after the last round.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    const double cpu = bmark_seconds_between(cpu0, cpu1);
    const double r = static_cast<double>(rounds);
    // Multiplying by 9.5367431640625e-07 (2^-20) counts 1048576 bytes as one MB: 10 rounds of
    // 1048576 bytes in 0.5 s give 20 MB/s.
    const double mbps = static_cast<double>(round_bytes) * r * 9.5367431640625e-07 / bmark_rate_seconds(wall);
    // Wall time per item over all rounds: 10 rounds of 20000 items in 0.2 s give 1000 ns per item.
    const double ns_per_item = bmark_rate_seconds(wall) * 1e9 / (static_cast<double>(items) * r);
    if (c.json) {
        // Every row but the first of the whole run gets a leading comma, whichever cell printed
        // the row before it.
        if (!run.first_row) cwf(",\n");
        run.first_row = false;
        cwf("{\"path\":\"%s\",\"item_bytes\":%zu,\"items\":%zu,\"round_bytes\":%zu,\"rounds\":%lu,\"wall_ms\":%.3f,"
            "\"cpu_ms\":%.3f,\"mb_per_sec\":%.3f,\"ns_per_item\":%.1f}",
            path, item_bytes, items, round_bytes, rounds, wall * 1000, cpu * 1000, mbps, ns_per_item);
        return 0;
    }
    // The columns match the widths in print_stream_header.
    cwf("%-34s %8zu %10zu %12.3f %12.3f %10.2f %12.1f\n", path, item_bytes, items, wall * 1000, cpu * 1000, mbps,
        ns_per_item);
    if (c.verbose)
        cwf("  \u2500\u2500 detail: %s, %lu rounds, %zu item(s) and %zu byte(s) per round\n", path, rounds, items,
            round_bytes);
    return 0;
}

namespace {

// Table mode only; the streaming section gets its own frame, header and rule.
void print_stream_header() {
    bmark_print_frame_line();
    cwf("  Kelpix Streaming Throughput Benchmark\n");
    cwf("  Time per cell: %.3g s   (at least 2 rounds)\n", bmark_cfg.stream_seconds);
    cwf("  Payloads are copied in memory (often cache-resident): MB/s is\n");
    cwf("  memory throughput, not disk or network throughput\n");
    bmark_print_frame_line();
    cwf("%-34s %8s %10s %12s %12s %10s %12s\n", "Path", "Item (B)", "Items", "Wall (ms)", "CPU (ms)", "MB/s",
        "ns/item");
    static constexpr unsigned widths[] = {34, 8, 10, 12, 12, 10, 12};
    bmark_print_rule(widths, sizeof widths / sizeof widths[0]);
}

// An event record carrying `len` bytes at `data`.
klpx_data_t record(uint32_t token, const void *data, size_t len) {
    // Zero-filled first, so fields not set here are zero; the length is stored in 32 bits.
    klpx_data_t d{};
    d.token_type = token;
    d.data = static_cast<const char *>(data);
    d.length = static_cast<uint32_t>(len);
    return d;
}

bool write_structural(klpx_writer_t *w, klpx_event_t ev) {
    // Start and end events carry an empty record with token type 0.
    const klpx_data_t d = record(0, "", 0);
    return klpx_write_event(w, ev, &d);
}

// ---------------------------------------------------------------------------
// Octet cells.

struct octet_ctx {
    klpx_writer_t *writer = nullptr;
    klpx_reader_t *reader = nullptr;
    const uint8_t *payload = nullptr;  // the 8 MiB pattern
    size_t size = 0;                   // bytes of the octet stream
    // Chunks the writer emits per round, and the count a read round must see.
    size_t chunks = 0;
    uint8_t *out = nullptr;  // the written document
    // Writer buffer size: the stream plus 64 bytes and 8 bytes per chunk.
    size_t out_cap = 0;
    // Document length from the last write round, also used as the round byte count of both octet
    // cells.
    size_t doc_len = 0;
    // Reassembly buffer of exactly size bytes.
    uint8_t *collect = nullptr;  // the chunks read back
    size_t collected = 0;
    size_t counted = 0;  // bytes of the chunks seen
    size_t chunks_seen = 0;
};

// Each round reopens the writer on the same buffer and rewrites the whole document: an assignment
// keyed data, an octet start, the chunks, the octet end, then finish.
bool bmark_stream_octet_write_once(void *p) {
    auto &c = *static_cast<octet_ctx *>(p);
    klpx_writer_t *w = c.writer;
    const klpx_data_t key = record(0, "data", 4);
    bool ok = klpx_open_write_mem(w, c.out, c.out_cap, false, nullptr) &&
              klpx_write_event(w, KLPX_EV_ASSIGN_START, &key) && write_structural(w, KLPX_EV_OCTET_START);
    for (size_t at = 0; ok && at < c.size; at += octet_chunk) {
        // 64 KiB except for the last chunk: 1048576 bytes make 16 full chunks, 1024 bytes a single
        // short one.
        const size_t n = c.size - at < octet_chunk ? c.size - at : octet_chunk;
        const klpx_data_t chunk = record(KLP_TOKEN_OCTETS, c.payload + at, n);
        ok = klpx_write_event(w, KLPX_EV_DATA, &chunk);
    }
    // && short-circuits, so nothing more is written after a failed step.
    ok = ok && write_structural(w, KLPX_EV_OCTET_END) && klpx_write_finish(w);
    // Read even on failure; octet_cells makes one untimed write before timing, so the read cell
    // starts with a complete document.
    c.doc_len = static_cast<size_t>(klpx_writer_bytes_written(w));
    return ok;
}

bool bmark_stream_count_octet(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    // Only data events with octet tokens count; every other event passes.
    if (ev != KLPX_EV_DATA || d->token_type != KLP_TOKEN_OCTETS) return true;
    auto &c = *static_cast<octet_ctx *>(userdata);
    // An empty chunk, or one that would overrun collect, refuses the event; collected never
    // exceeds size, so the subtraction cannot wrap.
    if (d->length == 0 || d->length > c.size - c.collected) return false;
    std::memcpy(c.collect + c.collected, d->data, d->length);
    c.collected += d->length;
    // Folds in the chunk's last byte so the copy is used.
    bmark_stream_sink += static_cast<uint8_t>(d->data[d->length - 1]);
    ++c.chunks_seen;
    c.counted += d->length;
    return true;
}

bool bmark_stream_octet_read_once(void *p) {
    auto &c = *static_cast<octet_ctx *>(p);
    // The counters are reset each round, as one context serves every round of the cell.
    c.collected = c.counted = c.chunks_seen = 0;
    klpx_read_flags_t o{};
    o.userdata = &c;
    o.on_verified = bmark_stream_count_octet;
    klpx_source_t src;
    klpx_source_from_mem(&src, c.out, c.doc_len);
    // The reader is reopened on a fresh memory source over the document every round.
    const bool ok = klpx_open_read_source(c.reader, &src, nullptr, &o) && klpx_read(c.reader);
    // Success needs the same chunk count as written and every byte exactly once; the bytes
    // themselves are not compared with the payload.
    return ok && c.chunks_seen == c.chunks && c.counted == c.size && c.collected == c.size;
}

unsigned octet_cells(bmark_stream_state &run, const uint8_t *payload, size_t size) {
    octet_ctx c;
    c.payload = payload;
    c.size = size;
    // Ceiling division: 1024 and 65536 give 1 chunk each, 8388608 gives 128.
    c.chunks = (size + octet_chunk - 1) / octet_chunk;
    // For 8388608 bytes: 8388608 + 64 + 8 * 128 = 8389696 bytes.
    c.out_cap = size + 64 + 8 * c.chunks;
    c.out = static_cast<uint8_t *>(std::malloc(c.out_cap));
    c.collect = static_cast<uint8_t *>(std::malloc(size));
    c.writer = klpx_writer_create();
    c.reader = klpx_reader_create();
    unsigned failed = 0;
    // One report covers any of the four allocations failing; the remaining stream sizes and
    // sections still run.
    if (c.out == nullptr || c.collect == nullptr || c.writer == nullptr || c.reader == nullptr) {
        cwe("  FAILED: streaming bench out of memory (octet stream, %zu bytes)\n", size);
        failed = 1;
    } else if (!bmark_stream_octet_write_once(&c)) {
        cwe("  FAILED: streaming bench could not write a %zu-byte octet stream\n", size);
        failed = 1;
    } else {
        if (!bmark_cfg.json) cwf("%zu-byte octet stream, %zu chunk%s\n", size, c.chunks, c.chunks == 1 ? "" : "s");
        // The item is one chunk, or the whole stream when it is below 64 KiB.
        const size_t item = size < octet_chunk ? size : octet_chunk;
        // Write runs before read: the read rounds parse the document the write rounds left in out.
        failed += bmark_stream_cell(run, "octet stream write", item, c.chunks, c.doc_len,
                                    bmark_stream_octet_write_once, &c);
        failed += bmark_stream_cell(run, "octet stream read", item, c.chunks, c.doc_len,
                                    bmark_stream_octet_read_once, &c);
    }
    klpx_reader_destroy(c.reader);
    klpx_writer_destroy(c.writer);
    std::free(c.collect);
    std::free(c.out);
    return failed;
}

// ---------------------------------------------------------------------------
// Message cells.

// A buffer that received bytes are appended to.
struct fill_buffer {
    uint8_t *bytes = nullptr;
    size_t cap = 0;
    size_t len = 0;
    bool append(const void *data, size_t n) {
        // Refuses rather than truncates; cap - len cannot wrap because len never exceeds cap, and
        // zero bytes are accepted without touching data.
        if (n > cap - len) return false;
        if (n > 0) std::memcpy(bytes + len, data, n);
        len += n;
        return true;
    }
};

struct msg_ctx {
    klpx_writer_t *writer = nullptr;
    klpx_reader_t *reader = nullptr;
    klpx_demux_t *demux = nullptr;
    const uint8_t *payload = nullptr;
    unsigned count = 0;  // messages per document
    unsigned size = 0;   // bytes per message
    uint8_t *doc = nullptr;
    size_t cap = 0;  // bytes of each of the three buffers
    size_t doc_len = 0;
    fill_buffer live;      // the live-send target
    fill_buffer copy;      // received messages
    size_t messages = 0;   // received messages
    bool flushed = false;  // live send: flush after every message
    uint64_t piece = 0;    // fed cells: bytes per feed, 0 for the whole buffer
    bool pull = false;     // fed cells: messages taken one by one, no callback
};

// Writes the mux document through `w`, already open on its sink.
bool write_mux_document(msg_ctx &c, klpx_writer_t *w, bool flush_each) {
    bool ok = klpx_mux_begin(w, "mux");
    for (unsigned i = 0; ok && i < c.count; ++i) {
        // Message i starts at payload offset i % 64, so neighbouring messages differ.
        ok = klpx_mux_send(w, i % mux_channels, c.payload + i % 64, c.size);
        // Flushing after every message is the flushed live-send variant.
        if (ok && flush_each) ok = klpx_write_flush(w);
    }
    return ok && klpx_mux_end(w) && klpx_write_finish(w);
}

bool bmark_stream_mux_write_once(void *p) {
    auto &c = *static_cast<msg_ctx *>(p);
    // Reopened on doc every round; doc_len records the document for the other cells.
    if (!klpx_open_write_mem(c.writer, c.doc, c.cap, false, nullptr)) return false;
    const bool ok = write_mux_document(c, c.writer, false);
    c.doc_len = static_cast<size_t>(klpx_writer_bytes_written(c.writer));
    return ok;
}

// True when the round received every message whole.
bool all_received(const msg_ctx &c) {
    // The product is taken in size_t; 20000 messages of 150 bytes must total 3000000 bytes.
    return c.messages == c.count && c.copy.len == size_t{c.count} * c.size;
}

// Serves as the demux callback and, in pull mode, for each message drain_messages takes; false
// when copy would overflow.
bool bmark_stream_count_msg(void *userdata, uint64_t channel, const uint8_t *data, size_t len) {
    auto &c = *static_cast<msg_ctx *>(userdata);
    if (!c.copy.append(data, len)) return false;
    // Folds the channel, the length and the last byte into the sink; an empty message adds no
    // byte.
    bmark_stream_sink += channel + len + (len > 0 ? data[len - 1] : 0);
    ++c.messages;
    return true;
}

bool demux_on_verified(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    // Forwards every verified reader event to the demultiplexer.
    return klpx_demux_on_event(static_cast<klpx_demux_t *>(userdata), ev, d);
}

// The reader is reopened each round while the demultiplexer is reused; its error is checked after
// the parse, then the message totals.
bool bmark_stream_demux_read_once(void *p) {
    auto &c = *static_cast<msg_ctx *>(p);
    c.copy.len = 0;
    c.messages = 0;
    klpx_read_flags_t o{};
    o.userdata = c.demux;
    o.on_verified = demux_on_verified;
    klpx_source_t src;
    klpx_source_from_mem(&src, c.doc, c.doc_len);
    const bool ok = klpx_open_read_source(c.reader, &src, nullptr, &o) && klpx_read(c.reader);
    return ok && klpx_demux_error(c.demux) == KLP_ERR_NONE && all_received(c);
}

bool bmark_stream_copy_push(klpx_sink_t *s, const void *buf, uint32_t len) {
    // The fill_buffer comes as the sink's user data; without one the push is refused.
    auto *target = static_cast<fill_buffer *>(klpx_sink_get_userdata(s));
    return target != nullptr && target->append(buf, len);
}

bool bmark_stream_live_once(void *p) {
    auto &c = *static_cast<msg_ctx *>(p);
    c.live.len = 0;
    klpx_sink_t sink;
    // The sink is rebuilt around c.live every round and the writer reopened on it.
    klpx_sink_to_callback(&sink, bmark_stream_copy_push, nullptr, &c.live);
    const bool ok = klpx_open_write_sink(c.writer, &sink, false, nullptr) && write_mux_document(c, c.writer, c.flushed);
    bmark_stream_sink += c.live.len;
    // The pushed bytes are the document, whatever the batching.
    return ok && c.live.len == c.doc_len;
}

// Pull mode: takes every message the demultiplexer has ready.
bool drain_messages(msg_ctx &c) {
    for (;;) {
        klpx_demux_item_t item;
        const int got = klpx_demux_next(c.demux, &item);
        if (got == 0) return true;
        if (got < 0) return false;
        // 0 means nothing ready and a negative result an error; any other positive result than 1
        // loops again without counting.
        if (got == 1 && !bmark_stream_count_msg(&c, item.channel, item.data, static_cast<size_t>(item.len)))
            return false;
    }
}

bool bmark_stream_fed_once(void *p) {
    auto &c = *static_cast<msg_ctx *>(p);
    c.copy.len = 0;
    c.messages = 0;
    const uint64_t piece = c.piece;
    // The demultiplexer is reopened for feeding every round.
    if (!klpx_demux_open_feed(c.demux, nullptr, false)) return false;
    for (size_t at = 0; at < c.doc_len;) {
        // A doc_len of 3100 with 1460-byte pieces feeds 1460, 1460 and 180 bytes; piece 0 feeds
        // all 3100 at once.
        const size_t n = piece == 0 || c.doc_len - at < piece ? c.doc_len - at : static_cast<size_t>(piece);
        if (!klpx_demux_feed(c.demux, c.doc + at, n)) return false;
        // In pull mode messages are drained after every feed, so none wait for the end.
        if (c.pull && !drain_messages(c)) return false;
        at += n;
    }
    // Finish comes first, then the error and the message totals are checked.
    return klpx_demux_finish(c.demux) && klpx_demux_error(c.demux) == KLP_ERR_NONE && all_received(c);
}

unsigned message_cells(bmark_stream_state &run, const uint8_t *payload, unsigned count, unsigned size) {
    msg_ctx c;
    c.payload = payload;
    c.count = count;
    c.size = size;
    // Each of the three buffers gets this size; for 20000 messages of 150 bytes: (150 + 64) *
    // 20000 + 65536 = 4345536 bytes.
    c.cap = (size_t{size} + 64) * count + 65536;
    c.doc = static_cast<uint8_t *>(std::malloc(c.cap));
    c.live.bytes = static_cast<uint8_t *>(std::malloc(c.cap));
    c.copy.bytes = static_cast<uint8_t *>(std::malloc(c.cap));
    c.live.cap = c.copy.cap = c.cap;
    c.writer = klpx_writer_create();
    c.reader = klpx_reader_create();
    unsigned failed = 0;
    // Frees everything on every exit path after the allocations.
    auto release = [&] {
        klpx_reader_destroy(c.reader);
        klpx_writer_destroy(c.writer);
        std::free(c.copy.bytes);
        std::free(c.live.bytes);
        std::free(c.doc);
    };
    if (c.doc == nullptr || c.live.bytes == nullptr || c.copy.bytes == nullptr || c.writer == nullptr ||
        c.reader == nullptr) {
        cwe("  FAILED: streaming bench out of memory (mux, %u x %u bytes)\n", count, size);
        release();
        return 1;
    }
    // An untimed first write sets doc_len, which every cell uses as its round bytes and the live
    // cells as the expected length.
    if (!bmark_stream_mux_write_once(&c)) {
        cwe("  FAILED: streaming bench could not write the mux document (%u x %u bytes)\n", count, size);
        release();
        return 1;
    }
    if (!bmark_cfg.json) cwf("%u messages of %u bytes, %zu-byte document\n", count, size, c.doc_len);
    failed += bmark_stream_cell(run, "mux send", size, count, c.doc_len, bmark_stream_mux_write_once, &c);

    // Created only after the mux send cell; its callback counts into c.
    c.demux = klpx_demux_create(bmark_stream_count_msg, &c, largest_message);
    if (c.demux == nullptr) {
        cwe("  FAILED: streaming bench out of memory (demux)\n");
        ++failed;
    } else {
        failed += bmark_stream_cell(run, "demux read", size, count, c.doc_len, bmark_stream_demux_read_once, &c);
    }
    klpx_demux_destroy(c.demux);
    // Reset so each fed cell below starts with its own demultiplexer.
    c.demux = nullptr;

    // Same document either way; only the flushing differs.
    c.flushed = false;
    failed += bmark_stream_cell(run, "live send, batched", size, count, c.doc_len, bmark_stream_live_once, &c);
    c.flushed = true;
    failed += bmark_stream_cell(run, "live send, flushed", size, count, c.doc_len, bmark_stream_live_once, &c);

    // Three piece sizes by two modes make six cells.
    for (uint64_t piece : feed_pieces) {
        for (bool pull : {false, true}) {
            char path[64];
            const char *variant = pull ? "pull" : "callback";
            if (piece == 0)
                std::snprintf(path, sizeof path, "feed %s, whole buffer", variant);
            else
                std::snprintf(path, sizeof path, "feed %s, %llu B pieces", variant,
                              static_cast<unsigned long long>(piece));
            // Pull mode passes no callback, so messages are taken only by drain_messages.
            c.demux = klpx_demux_create(pull ? nullptr : bmark_stream_count_msg, &c, largest_message);
            if (c.demux == nullptr) {
                cwe("  FAILED: streaming bench out of memory (fed demux)\n");
                ++failed;
                // A demultiplexer that cannot be created counts as one failed cell and is skipped.
                continue;
            }
            c.piece = piece;
            c.pull = pull;
            failed += bmark_stream_cell(run, path, size, count, c.doc_len, bmark_stream_fed_once, &c);
            klpx_demux_destroy(c.demux);
            c.demux = nullptr;
        }
    }
    release();
    return failed;
}

// ---------------------------------------------------------------------------
// Frame cells.

struct frame_ctx {
    const uint8_t *frames = nullptr;
    size_t frames_len = 0;
    unsigned count = 0;
    uint64_t piece = 0;  // 0: the whole buffer in one feed
    // Read flags handed to every framed document; frame_cells sets the value callback.
    klpx_read_flags_t flags{};
};

bool bmark_stream_count_value(void *, klpx_event_t ev, const klpx_data_t *d) {
    // Folds the event number and the data length of every value into the sink.
    bmark_stream_sink += static_cast<uint64_t>(ev) + d->length;
    return true;
}

klpx_doc_stream_opts_t frame_options(const frame_ctx &c) {
    klpx_doc_stream_opts_t o{};
    // Points into c, so c has to outlive the options; both live for one round.
    o.flags = &c.flags;
    return o;
}

bool bmark_stream_docstream_once(void *p) {
    auto &c = *static_cast<frame_ctx *>(p);
    const klpx_doc_stream_opts_t o = frame_options(c);
    klpx_source_t src;
    klpx_source_from_mem(&src, c.frames, c.frames_len);
    uint64_t read = 0;
    error_code_t error = KLP_ERR_NONE;
    // Reads every frame in the buffer; the round succeeds only when the read count equals count,
    // and the error code is not examined.
    return klpx_doc_stream_read_ex(&src, &o, &read, &error) && read == c.count;
}

bool bmark_stream_frame_once(void *p) {
    auto &c = *static_cast<frame_ctx *>(p);
    const klpx_doc_stream_opts_t o = frame_options(c);
    // A new frame reader every round, so its creation is timed too.
    klpx_frame_reader_t *fr = klpx_frame_reader_create(&o);
    if (fr == nullptr) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < c.frames_len;) {
        // Pieces of c.piece bytes with the last one shorter; 0 feeds the whole buffer at once.
        const size_t n = c.piece == 0 || c.frames_len - at < c.piece ? c.frames_len - at : c.piece;
        ok = klpx_frame_reader_feed(fr, c.frames + at, n);
        at += n;
    }
    // Success needs finish, no error and a frame count equal to count.
    ok = ok && klpx_frame_reader_finish(fr) && klpx_frame_reader_error(fr) == KLP_ERR_NONE &&
         klpx_frame_reader_count(fr) == c.count;
    if (ok) bmark_stream_sink += c.count;
    klpx_frame_reader_destroy(fr);
    return ok;
}

unsigned frame_cells(bmark_stream_state &run, const char *doc, size_t len, unsigned count) {
    frame_ctx c;
    c.count = count;
    // Exactly count frames of header plus document, so the sink has no spare room.
    c.frames_len = (len + KLPX_FRAME_HEADER_SIZE) * count;
    auto *frames = static_cast<uint8_t *>(std::malloc(c.frames_len));
    if (frames == nullptr) {
        cwe("  FAILED: streaming bench out of memory (frames, %u x %zu bytes)\n", count, len);
        return 1;
    }
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, frames, c.frames_len);
    bool written = true;
    // Stops at the first frame that cannot be written.
    for (unsigned i = 0; written && i < count; ++i) written = klpx_frame_write(&sink, doc, len);
    if (!written) {
        // Not expected with a buffer of exactly the frames' size; reported
        // rather than timed over a partial stream.
        cwe("  FAILED: streaming bench could not write the frames (%u x %zu bytes)\n", count, len);
        std::free(frames);
        return 1;
    }
    c.frames = frames;
    // Set after writing and before any cell reads.
    c.flags.on_verified = bmark_stream_count_value;
    if (!bmark_cfg.json) cwf("%u framed documents of %zu bytes\n", count, len);
    unsigned failed = 0;
    // Items are the documents, the item size a document's length, and the round bytes the whole
    // frame buffer including headers.
    failed += bmark_stream_cell(run, "doc stream read", len, count, c.frames_len, bmark_stream_docstream_once, &c);
    // piece is set before each frame-reader cell; the doc stream cell does not use it.
    c.piece = 0;
    failed += bmark_stream_cell(run, "frame reader, whole buffer", len, count, c.frames_len,
                                bmark_stream_frame_once, &c);
    c.piece = 1460;
    failed += bmark_stream_cell(run, "frame reader, 1460 B pieces", len, count, c.frames_len,
                                bmark_stream_frame_once, &c);
    std::free(frames);
    return failed;
}

// The generated frame document: alternating number and string lines, about
// 30000 bytes.
size_t make_frame_document(char *buf, size_t cap) {
    // Lines are added until the length reaches 30000, so the last line takes it a little past; the
    // 32768-byte buffer leaves room.
    constexpr size_t target = 30000;
    size_t len = 0;
    for (uint32_t i = 0; len < target; ++i) {
        const uint32_t v = i * 7919u;
        const int n = (i % 2 == 0) ? std::snprintf(buf + len, cap - len, ".k%u = %u;\n", i, v)
                                   : std::snprintf(buf + len, cap - len, ".k%u = \"value %u\";\n", i, v);
        // A truncated line is not counted and ends the document.
        if (n < 0 || static_cast<size_t>(n) >= cap - len) break;
        len += static_cast<size_t>(n);
    }
    return len;
}

}  // namespace

unsigned bmark_stream_run() {
    bmark_stream_state run;
    // JSON mode prints no header here; the rows follow whatever came before, and the closing
    // brackets come at the end.
    if (!bmark_cfg.json) print_stream_header();
    uint8_t *shared = make_payload(shared_payload_size);
    // Without the shared payload no streaming cell runs, which counts as one failure.
    if (shared == nullptr) {
        cwe("  FAILED: streaming bench out of memory (%zu-byte payload)\n", shared_payload_size);
        ++run.failed;
    } else {
        // The 8 MiB pattern is freed as soon as the octet cells are done.
        uint8_t *octets = make_payload(octet_payload_size);
        if (octets == nullptr) {
            cwe("  FAILED: streaming bench out of memory (%zu-byte octet payload)\n", octet_payload_size);
            ++run.failed;
        } else {
            // Every stream size reads from the start of the same 8 MiB pattern.
            for (size_t size : {size_t{1024}, size_t{65536}, size_t{1048576}, size_t{8388608}})
                run.failed += octet_cells(run, octets, size);
        }
        std::free(octets);

        // Three shapes: many small messages, a few hundred medium ones and thirty of 400000 bytes,
        // all cut from the shared payload.
        run.failed += message_cells(run, shared, 20000, 150);
        run.failed += message_cells(run, shared, 400, 30000);
        run.failed += message_cells(run, shared, 30, 400000);

        // 43 bytes, the small document size the help text names.
        static constexpr char small_doc[] = ".id = 12345; .name = \"sensor-7\"; .t = 21.5;";
        run.failed += frame_cells(run, small_doc, sizeof small_doc - 1, 20000);
        // Stack buffer for the generated document of about 30000 bytes.
        char generated[32768];
        const size_t generated_len = make_frame_document(generated, sizeof generated);
        run.failed += frame_cells(run, generated, generated_len, 200);
    }
    std::free(shared);
    // JSON mode closes the stream_results array and the report object; table mode ends with a
    // blank line.
    cwf(bmark_cfg.json ? "]\n}\n" : "\n");
    return run.failed;
}

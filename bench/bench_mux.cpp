// Demultiplexer throughput: documents written by the mux writer, read back
// in feed mode with a message callback and in pull mode (klpx_demux_next),
// fed 64 KiB at a time (and a mebibyte at a time), and through the push interface on a reader over the
// document in memory. Two documents: 200000 messages of 64 bytes over 256
// channels, and 32 messages of 1 MiB over 8 channels. Reported in document
// bytes and messages per second; the memcpy benchmark copies the same
// message bytes once, the yardstick for large messages.
//
// Channel lookup under attack: two documents of the same size cycling
// 200000 messages of 16 bytes through 4096 channels of 64 and above, once
// through ordinary channel numbers and once through numbers chosen so that
// a fixed multiplicative hash (the 64-bit Fibonacci multiplier, bits 32 and
// up) puts them all into one slot of every table size up to 8192. Both
// should cost about the same.
//
// Stream ends after many channels: 200000 octet streams of one 16-byte
// message each, cycling through 4096 channels, against the same streams all
// on one channel. Each end clears what its own stream left in progress, so
// both should cost about the same.
#include "kelpix_stream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPiece = 64 * 1024;

struct Doc {
    std::string text;
    uint64_t messages = 0;
    uint64_t message_bytes = 0;
};

// The channel of the i-th message.
using ChannelOf = uint64_t (*)(size_t i);

// count messages of len bytes, all in one octet stream, or per_stream in
// each of a row of octet streams.
Doc build(size_t count, size_t len, uint64_t channels, ChannelOf channel_of = nullptr, size_t per_stream = 0) {
    Doc doc;
    klpx_sink_t sink;
    klpx_sink_to_callback(
        &sink,
        [](klpx_sink_t *s, const void *p, uint32_t n) {
            static_cast<std::string *>(klpx_sink_get_userdata(s))->append(static_cast<const char *>(p), n);
            return true;
        },
        nullptr, &doc.text);
    klpx_writer_t *w = klpx_writer_create();
    std::string msg(len, '\0');
    for (size_t i = 0; i < len; ++i) msg[i] = static_cast<char>(i * 131 + 7);
    bool ok = klpx_open_write_sink(w, &sink, false, nullptr) && klpx_mux_begin(w, "mux");
    for (size_t i = 0; ok && i < count; ++i) {
        if (per_stream != 0 && i != 0 && i % per_stream == 0) ok = klpx_mux_end(w) && klpx_mux_begin(w, "mux");
        const uint64_t channel = channel_of ? channel_of(i) : (i * 40503) % channels;
        ok = klpx_mux_send(w, channel, msg.data(), msg.size());
    }
    ok = ok && klpx_mux_end(w) && klpx_write_finish(w);
    klpx_writer_destroy(w);
    if (!ok) std::abort();
    doc.messages = count;
    doc.message_bytes = count * len;
    return doc;
}

const Doc &small_doc() {
    static const Doc d = build(200000, 64, 256);
    return d;
}

const Doc &large_doc() {
    static const Doc d = build(32, 1u << 20, 8);
    return d;
}

constexpr size_t kFloodChannels = 4096;
// Both channel sets have four-byte varints.
constexpr uint64_t kFloodBase = uint64_t{1} << 21;

// The first 4096 channels from 2^21 up whose product with the Fibonacci
// multiplier has bits 32 to 44 clear: one slot for every table size up to
// 8192.
const std::vector<uint64_t> &colliding_channels() {
    static const std::vector<uint64_t> set = [] {
        std::vector<uint64_t> out;
        for (uint64_t c = kFloodBase; out.size() < kFloodChannels; ++c)
            if (((c * 0x9E3779B97F4A7C15ull) >> 32 & 0x1FFF) == 0) out.push_back(c);
        return out;
    }();
    return set;
}

const Doc &flood_doc() {
    static const Doc d = build(200000, 16, 0, [](size_t i) { return colliding_channels()[i % kFloodChannels]; });
    return d;
}

const Doc &ordinary_many_doc() {
    static const Doc d = build(200000, 16, 0, [](size_t i) { return kFloodBase + (i % kFloodChannels) * 8191; });
    return d;
}

const Doc &many_ends_doc() {
    static const Doc d = build(200000, 16, 0, [](size_t i) { return kFloodBase + (i % kFloodChannels) * 8191; }, 1);
    return d;
}

const Doc &one_channel_ends_doc() {
    static const Doc d = build(200000, 16, 0, [](size_t) { return kFloodBase; }, 1);
    return d;
}

void report(benchmark::State &state, const Doc &doc) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.text.size()));
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations() * doc.messages),
                                                  benchmark::Counter::kIsRate);
}

bool count_message(void *ud, uint64_t, const uint8_t *data, size_t len) {
    auto *sum = static_cast<uint64_t *>(ud);
    *sum += len + (len ? data[len - 1] : 0);
    return true;
}

void callback_mode(benchmark::State &state, const Doc &doc, size_t piece = kPiece) {
    uint64_t sum = 0;
    klpx_demux_t *dm = klpx_demux_create(count_message, &sum, 0);
    for (auto _ : state) {
        if (!klpx_demux_open_feed(dm, nullptr, false)) state.SkipWithError("open failed");
        for (size_t at = 0; at < doc.text.size(); at += piece)
            klpx_demux_feed(dm, doc.text.data() + at, std::min(piece, doc.text.size() - at));
        if (!klpx_demux_finish(dm)) state.SkipWithError("finish failed");
    }
    benchmark::DoNotOptimize(sum);
    klpx_demux_destroy(dm);
    report(state, doc);
}

void pull_mode(benchmark::State &state, const Doc &doc) {
    uint64_t sum = 0;
    klpx_demux_t *dm = klpx_demux_create(nullptr, nullptr, 0);
    klpx_demux_item_t item;
    for (auto _ : state) {
        if (!klpx_demux_open_feed(dm, nullptr, false)) state.SkipWithError("open failed");
        for (size_t at = 0; at < doc.text.size(); at += kPiece) {
            klpx_demux_feed(dm, doc.text.data() + at, std::min(kPiece, doc.text.size() - at));
            while (klpx_demux_next(dm, &item) == 1) sum += item.len + (item.len ? item.data[item.len - 1] : 0);
        }
        if (!klpx_demux_finish(dm)) state.SkipWithError("finish failed");
    }
    benchmark::DoNotOptimize(sum);
    klpx_demux_destroy(dm);
    report(state, doc);
}

void push_interface(benchmark::State &state, const Doc &doc) {
    uint64_t sum = 0;
    klpx_demux_t *dm = klpx_demux_create(count_message, &sum, 0);
    klpx_reader_t *r = klpx_reader_create();
    klpx_read_flags_t f{};
    f.userdata = dm;
    f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *d) {
        return klpx_demux_on_event(static_cast<klpx_demux_t *>(ud), ev, d);
    };
    for (auto _ : state) {
        if (!klpx_open_read_mem(r, doc.text.data(), doc.text.size(), nullptr, 0, &f) || !klpx_read(r))
            state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(sum);
    klpx_reader_destroy(r);
    klpx_demux_destroy(dm);
    report(state, doc);
}

// One memcpy of every message's bytes, each from its own place in a source
// as large as the document into one message buffer.
void copy_only(benchmark::State &state, const Doc &doc) {
    const size_t len = doc.message_bytes / doc.messages;
    std::vector<char> src(doc.message_bytes, 'x'), dst(len);
    for (auto _ : state) {
        for (uint64_t i = 0; i < doc.messages; ++i) {
            std::memcpy(dst.data(), src.data() + i * len, len);
            benchmark::ClobberMemory();
        }
    }
    report(state, doc);
}

void BM_MuxCallback64B(benchmark::State &s) { callback_mode(s, small_doc()); }
void BM_MuxPull64B(benchmark::State &s) { pull_mode(s, small_doc()); }
void BM_MuxPushInterface64B(benchmark::State &s) { push_interface(s, small_doc()); }
void BM_MuxCallback1MiB(benchmark::State &s) { callback_mode(s, large_doc()); }
// Fed a mebibyte at a time, most chunks reach the demultiplexer in place.
void BM_MuxCallback1MiBFedByMiB(benchmark::State &s) { callback_mode(s, large_doc(), 1u << 20); }
void BM_MuxPull1MiB(benchmark::State &s) { pull_mode(s, large_doc()); }
void BM_MuxPushInterface1MiB(benchmark::State &s) { push_interface(s, large_doc()); }
void BM_MemcpyMessages1MiB(benchmark::State &s) { copy_only(s, large_doc()); }
void BM_MuxCallback4096Channels(benchmark::State &s) { callback_mode(s, ordinary_many_doc()); }
void BM_MuxCallback4096CollidingChannels(benchmark::State &s) { callback_mode(s, flood_doc()); }
void BM_MuxPushInterface4096Channels(benchmark::State &s) { push_interface(s, ordinary_many_doc()); }
void BM_MuxPushInterface4096CollidingChannels(benchmark::State &s) { push_interface(s, flood_doc()); }

void BM_MuxCallbackStreamEnds4096Channels(benchmark::State &s) { callback_mode(s, many_ends_doc()); }
void BM_MuxCallbackStreamEndsOneChannel(benchmark::State &s) { callback_mode(s, one_channel_ends_doc()); }

BENCHMARK(BM_MuxCallback64B)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxPull64B)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxPushInterface64B)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxCallback1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxCallback1MiBFedByMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxPull1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxPushInterface1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyMessages1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxCallback4096Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxCallback4096CollidingChannels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxPushInterface4096Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxPushInterface4096CollidingChannels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxCallbackStreamEnds4096Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxCallbackStreamEndsOneChannel)->Unit(benchmark::kMillisecond);

}  // namespace

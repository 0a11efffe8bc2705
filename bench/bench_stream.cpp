// Framed-stream throughput of the three readers: the push-mode frame reader
// fed 64 KiB at a time (every document read), the pull-mode frame reader fed
// the same way (payloads cut out, not read), and the document-stream reader
// over a memory source (every document read). Two streams: 20000 small
// documents and eight documents of 1 MiB. Reported in bytes and documents
// per second.
#include "kelpix_stream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Piece size for feeding the frame readers, so a frame can straddle two feeds; the last piece of a
// stream is shorter when the size is not a multiple.
constexpr size_t kPiece = 64 * 1024;

// Builds a stream of n identical frames, each taking KLPX_FRAME_HEADER_SIZE plus doc.size() bytes,
// so n = 3 gives 3 * (header + doc) bytes; any frame write failure aborts the process.
std::string frames_of(const std::string &doc, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        klpx_sink_t sink;
        const size_t at = s.size();
        s.resize(at + KLPX_FRAME_HEADER_SIZE + doc.size());
        // The sink is aimed at s.data() after the resize, because the resize may move the buffer.
        klpx_sink_to_mem(&sink, s.data() + at, s.size() - at);
        if (!klpx_frame_write(&sink, doc.data(), doc.size())) std::abort();
    }
    return s;
}

const std::string &small_stream() {
    // Built once, on first use, and shared by every benchmark; the BM_ wrappers call this before
    // the timed loop starts.
    static const std::string s = frames_of(".id=12345; .name=\"item\"; .v=1.5 m; .ok=true;\n", 20000);
    return s;
}

const std::string &large_stream() {
    static const std::string s = [] {
        std::string doc = "#!kelpix 1.2\n";
        // The loop overshoots 1 MiB by up to one record; the resize below trims it to exactly 1
        // MiB, which may split a statement. The header's own newline means rfind always finds one.
        for (int i = 0; doc.size() < (1u << 20); ++i)
            doc += ".k" + std::to_string(i) + "=" + std::to_string(i * 7919) + "; .s" + std::to_string(i) +
                   "=\"text of the record\";\n";
        doc.resize(1u << 20);
        // Cut back to the last complete statement so the document is valid.
        doc.resize(doc.rfind('\n') + 1);
        return frames_of(doc, 8);
    }();
    return s;
}

void report(benchmark::State &state, const std::string &stream, uint64_t docs) {
    // Bytes per iteration are the whole framed stream, headers included.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    // docs is summed over all iterations, and kIsRate divides it by elapsed time.
    state.counters["docs/s"] = benchmark::Counter(static_cast<double>(docs), benchmark::Counter::kIsRate);
}

void push_mode(benchmark::State &state, const std::string &stream) {
    uint64_t docs = 0;
    for (auto _ : state) {
        // A fresh reader per iteration, so creation and destruction are inside the timed loop.
        klpx_frame_reader_t *fr = klpx_frame_reader_create(nullptr);
        for (size_t at = 0; at < stream.size(); at += kPiece) {
            const size_t n = std::min(kPiece, stream.size() - at);
            if (!klpx_frame_reader_feed(fr, stream.data() + at, n)) state.SkipWithError("feed failed");
        }
        // finish comes after the last piece so a trailing incomplete frame is reported.
        if (!klpx_frame_reader_finish(fr)) state.SkipWithError("finish failed");
        docs += klpx_frame_reader_count(fr);
        klpx_frame_reader_destroy(fr);
    }
    report(state, stream, docs);
}

void pull_mode(benchmark::State &state, const std::string &stream) {
    uint64_t docs = 0;
    for (auto _ : state) {
        klpx_frame_reader_t *fr = klpx_frame_reader_create_pull(0);
        for (size_t at = 0; at < stream.size(); at += kPiece) {
            const size_t n = std::min(kPiece, stream.size() - at);
            klpx_frame_reader_feed(fr, stream.data() + at, n);
            const void *doc;
            uint64_t len;
            while (klpx_frame_reader_next(fr, &doc, &len) == 1) benchmark::DoNotOptimize(doc);
        }
        if (!klpx_frame_reader_finish(fr)) state.SkipWithError("finish failed");
        docs += klpx_frame_reader_count(fr);
        klpx_frame_reader_destroy(fr);
    }
    report(state, stream, docs);
}

void doc_stream(benchmark::State &state, const std::string &stream) {
    uint64_t docs = 0;
    for (auto _ : state) {
        klpx_source_t src;
        // The source is re-opened each iteration so every pass reads from the start.
        klpx_source_from_mem(&src, stream.data(), stream.size());
        uint64_t count = 0;
        // The read reports its document count through count.
        if (!klpx_doc_stream_read(&src, nullptr, &count)) state.SkipWithError("stream failed");
        docs += count;
    }
    report(state, stream, docs);
}

// The stream accessor runs as an argument, outside the timing of the benchmark.
void BM_PushSmall(benchmark::State &s) { push_mode(s, small_stream()); }
void BM_PullSmall(benchmark::State &s) { pull_mode(s, small_stream()); }
void BM_DocStreamSmall(benchmark::State &s) { doc_stream(s, small_stream()); }
void BM_PushLarge(benchmark::State &s) { push_mode(s, large_stream()); }
void BM_PullLarge(benchmark::State &s) { pull_mode(s, large_stream()); }
void BM_DocStreamLarge(benchmark::State &s) { doc_stream(s, large_stream()); }

}  // namespace

// Results are shown in milliseconds per iteration.
BENCHMARK(BM_PushSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocStreamSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocStreamLarge)->Unit(benchmark::kMillisecond);

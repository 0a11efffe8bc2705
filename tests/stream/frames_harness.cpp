/*
 * Checks the frame reader against a reference built here, where each frame is the magic KLF1, an
 * eight-byte little-endian payload length and the payload. split_frames parses the frames on its
 * own, and expect reads each payload with a plain reader. Together they build the log of value,
 * error and document lines that the document stream and push mode must reproduce through the
 * Recorder callbacks. Pull mode hands out payloads without reading them, so it is compared with
 * split_frames directly. frames_agree is the fuzz entry: decode turns its input into options and a
 * stream, every mode and split is then compared, and the first mismatch is printed.
 */
#include "frames_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace klpx_frames_test {

namespace {

// Limit split_frames uses when the config passes 0 for max_document_size; it equals 2^28 bytes.
constexpr uint64_t kDefaultMax = 268435456;

// Shared by every callback of one run through the userdata pointer. refuse_at of -1 never equals a
// document index, so no document is refused.
struct Recorder {
    Log *log;
    int64_t refuse_at = -1;
};

// Logs "V <event> <token type> <bytes>" with the raw data appended unescaped; describe escapes it
// for printing. Always accepts the event.
bool on_event(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *rec = static_cast<Recorder *>(ud);
    std::string line = "V " + std::to_string(ev) + " " + std::to_string(d->token_type) + " ";
    line.append(d->data, d->length);
    rec->log->push_back(std::move(line));
    return true;
}

// Logs "E" with the code, line, column, byte and offset, so positions must agree between modes as
// well.
void on_error(void *ud, error_code_t code, uint64_t line, uint64_t column, uint32_t byte, uint64_t offset) {
    auto *rec = static_cast<Recorder *>(ud);
    rec->log->push_back("E " + std::to_string(code) + " " + std::to_string(line) + " " + std::to_string(column) + " " +
                        std::to_string(byte) + " " + std::to_string(offset));
}

// Used both by on_document and by expect, so the stream's document lines and the reference's have
// identical text.
std::string doc_line(uint64_t index, bool ok, error_code_t code) {
    return "D " + std::to_string(index) + " " + (ok ? "ok" : "failed") + " " + std::to_string(code);
}

// Returns false for the document whose index equals refuse_at. expect models this by stopping with
// KLP_ERR_SCANNER_CALLBACK_FAILED right after logging that document's line.
bool on_document(void *ud, uint64_t index, bool ok, error_code_t code) {
    auto *rec = static_cast<Recorder *>(ud);
    rec->log->push_back(doc_line(index, ok, code));
    return static_cast<int64_t>(index) != rec->refuse_at;
}

// Per-document read flags; only continue_on_error comes from the config.
klpx_read_flags_t read_flags(Recorder *rec, const Config &cfg) {
    klpx_read_flags_t f{};
    f.userdata = rec;
    f.on_verified = on_event;
    f.on_error = on_error;
    f.continue_on_error = cfg.continue_on_error;
    return f;
}

// Stream options pointing at the given flags, with the document-level behaviour taken from the
// config.
klpx_doc_stream_opts_t stream_opts(Recorder *rec, const klpx_read_flags_t *flags, const Config &cfg) {
    klpx_doc_stream_opts_t o{};
    o.flags = flags;
    o.userdata = rec;
    o.on_document = on_document;
    o.continue_past_failed = cfg.continue_past_failed;
    o.max_document_size = cfg.max_document_size;
    return o;
}

// Cuts bytes into pieces of the given lengths, the rest as the last piece.
std::vector<std::string_view> cut(std::string_view bytes, const std::vector<size_t> &pieces) {
    // For 10 bytes and pieces {4,4} this yields 4, 4 and 2 bytes. Lengths past the end are
    // clamped, so trailing pieces become empty views, and zero-length pieces also become empty
    // views that are still fed.
    std::vector<std::string_view> out;
    size_t at = 0;
    for (size_t n : pieces) {
        n = std::min(n, bytes.size() - at);
        out.push_back(bytes.substr(at, n));
        at += n;
    }
    // An empty input with no pieces still yields one empty piece, so each run makes at least one
    // feed call.
    if (at < bytes.size() || out.empty()) out.push_back(bytes.substr(at));
    return out;
}

// Bytes not yet handed out, and the most that one pull may return.
struct Source {
    std::string_view rest;
    uint32_t chunk;
};

// Copies the smallest of the remaining bytes, the requested amount and the chunk size. Once rest
// is empty it reports zero bytes and still returns true.
bool pull_chunks(klpx_source_t *s, void *buf, uint32_t want, uint32_t *got) {
    auto *src = static_cast<Source *>(klpx_source_get_userdata(s));
    const size_t n = std::min<size_t>({src->rest.size(), want, src->chunk});
    std::memcpy(buf, src->rest.data(), n);
    src->rest.remove_prefix(n);
    *got = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

// Writes len least significant byte first: for len 258 the eight length bytes are 02 01 00 00 00
// 00 00 00.
std::string header(std::string_view magic, uint64_t len) {
    std::string h(magic.substr(0, 4));
    for (int i = 0; i < 8; ++i) h += static_cast<char>(len >> (8 * i));
    return h;
}

std::string frame(std::string_view payload) {
    std::string f = header("KLF1", payload.size());
    f += payload;
    return f;
}

// Checks in the order a header is read. Fewer than 12 bytes left is an incomplete stream, a wrong
// magic is an unexpected byte, and a length above the limit is out of range. A payload shorter
// than its length is an incomplete stream, with the bytes received kept in partial. Payloads
// before the failing frame stay in payloads.
Frames split_frames(std::string_view bytes, uint64_t max_document_size) {
    const uint64_t max = max_document_size ? max_document_size : kDefaultMax;
    Frames fr;
    while (!bytes.empty()) {
        if (bytes.size() < 12) {
            fr.end = KLP_ERR_INCOMPLETE_KLPX_STREAM;
            return fr;
        }
        if (bytes.substr(0, 4) != "KLF1") {
            fr.end = KLP_ERR_UNEXPECTED_INPUT_BYTE;
            return fr;
        }
        uint64_t len = 0;
        for (int i = 0; i < 8; ++i) len |= uint64_t{static_cast<unsigned char>(bytes[4 + i])} << (8 * i);
        if (len > max) {
            fr.end = KLP_ERR_VALUE_OUT_OF_RANGE;
            return fr;
        }
        bytes.remove_prefix(12);
        if (bytes.size() < len) {
            fr.end = KLP_ERR_INCOMPLETE_KLPX_STREAM;
            fr.cut_in_payload = true;
            fr.partial = std::string(bytes);
            return fr;
        }
        fr.payloads.emplace_back(bytes.substr(0, len));
        bytes.remove_prefix(len);
    }
    return fr;
}

// Feeds every piece regardless of earlier failures and keeps each feed's result. It then finishes
// and records the error and document count.
PushRun run_push(std::string_view bytes, const Config &cfg, const std::vector<size_t> &pieces) {
    PushRun run;
    Recorder rec{&run.log, cfg.refuse_at};
    const klpx_read_flags_t flags = read_flags(&rec, cfg);
    const klpx_doc_stream_opts_t opts = stream_opts(&rec, &flags, cfg);
    klpx_frame_reader_t *fr = klpx_frame_reader_create(&opts);
    if (!fr) {
        run.error = KLP_ERR_INVALID_ARGUMENT;
        return run;
    }
    for (std::string_view piece : cut(bytes, pieces)) run.feeds.push_back(klpx_frame_reader_feed(fr, piece.data(), piece.size()));
    run.finish = klpx_frame_reader_finish(fr);
    run.error = klpx_frame_reader_error(fr);
    run.count = klpx_frame_reader_count(fr);
    klpx_frame_reader_destroy(fr);
    return run;
}

PushRun run_push_bytewise(std::string_view bytes, const Config &cfg) {
    return run_push(bytes, cfg, std::vector<size_t>(bytes.size(), 1));
}

// After every feed, takes documents while next returns 1, and run.last keeps the final return
// value. Feeding stops at the first failed feed or negative next value.
PullRun run_pull(std::string_view bytes, uint64_t max_document_size, const std::vector<size_t> &pieces) {
    PullRun run;
    klpx_frame_reader_t *fr = klpx_frame_reader_create_pull(max_document_size);
    if (!fr) {
        run.error = KLP_ERR_INVALID_ARGUMENT;
        return run;
    }
    for (std::string_view piece : cut(bytes, pieces)) {
        // Each piece lives in a buffer of its own, so that a payload handed
        // out in place can be told from one gathered by the reader and any
        // read beyond the piece is seen by the sanitizers.
        std::vector<char> held(piece.begin(), piece.end());
        if (!klpx_frame_reader_feed(fr, held.data(), held.size())) break;
        for (;;) {
            const void *doc = nullptr;
            uint64_t len = 0;
            run.last = klpx_frame_reader_next(fr, &doc, &len);
            if (run.last != 1) break;
            const char *p = static_cast<const char *>(doc);
            run.payloads.emplace_back(p, len);
            // A payload counts as in place when its bytes lie inside this piece's own buffer.
            run.in_place.push_back(len > 0 && p >= held.data() && p + len <= held.data() + held.size());
        }
        if (run.last < 0) break;
    }
    run.finish = klpx_frame_reader_finish(fr);
    run.error = klpx_frame_reader_error(fr);
    run.count = klpx_frame_reader_count(fr);
    klpx_frame_reader_destroy(fr);
    return run;
}

// Chunk 0 reads the whole input from memory. Any other chunk size pulls through pull_chunks in
// pieces of at most that size.
StreamRun run_stream(std::string_view bytes, const Config &cfg, uint32_t chunk) {
    StreamRun run;
    Recorder rec{&run.log, cfg.refuse_at};
    const klpx_read_flags_t flags = read_flags(&rec, cfg);
    const klpx_doc_stream_opts_t opts = stream_opts(&rec, &flags, cfg);
    klpx_source_t src;
    Source s{bytes, chunk};
    if (chunk == 0)
        klpx_source_from_mem(&src, bytes.data(), bytes.size());
    else
        klpx_source_from_callback(&src, pull_chunks, &s);
    run.ok = klpx_doc_stream_read_ex(&src, &opts, &run.count, &run.error);
    return run;
}

// The reference result. Payloads are read in turn on one reopened reader with the same callbacks
// as the runs under test, and a document line follows each read. A refused index stops the stream
// first, with KLP_ERR_SCANNER_CALLBACK_FAILED. Otherwise a failed document stops it unless
// continue_past_failed is set.
Expected expect(std::string_view bytes, const Config &cfg) {
    Expected ex;
    const Frames frames = split_frames(bytes, cfg.max_document_size);
    Recorder rec{&ex.log, cfg.refuse_at};
    const klpx_read_flags_t flags = read_flags(&rec, cfg);
    klpx_reader_t *r = klpx_reader_create();
    for (const std::string &p : frames.payloads) {
        klpx_open_read_mem(r, p.data(), p.size(), nullptr, 0, &flags);
        const bool ok = klpx_read(r);
        const error_code_t code = klpx_reader_get_error(r);
        const uint64_t index = ex.count++;
        ex.log.push_back(doc_line(index, ok, code));
        if (static_cast<int64_t>(index) == cfg.refuse_at) {
            ex.error = KLP_ERR_SCANNER_CALLBACK_FAILED;
            ex.stopped = true;
            klpx_reader_destroy(r);
            return ex;
        }
        if (!ok && !cfg.continue_past_failed) {
            // A failed read that left no error code counts as an incomplete stream.
            ex.error = code ? code : KLP_ERR_INCOMPLETE_KLPX_STREAM;
            ex.stopped = true;
            klpx_reader_destroy(r);
            return ex;
        }
    }
    // All whole payloads were read, so the framing result decides the error.
    ex.error = frames.end;
    if (frames.cut_in_payload && !frames.partial.empty()) {
        // Push mode has read the bytes that arrived of the last payload.
        Recorder part{&ex.partial_log, -1};
        const klpx_read_flags_t pflags = read_flags(&part, cfg);
        // The feed is never finished, so only events for the bytes present are logged. They go
        // into partial_log rather than log because only push mode reports them, and no document
        // line is added.
        klpx_open_read_feed(r, nullptr, &pflags);
        klpx_read_feed(r, frames.partial.data(), frames.partial.size());
    }
    klpx_reader_destroy(r);
    return ex;
}

// Escapes every byte outside printable ASCII as \xNN, one entry per line, so raw payload bytes
// print legibly.
std::string describe(const Log &log) {
    std::string s;
    for (const std::string &line : log) {
        for (unsigned char c : line) {
            if (c >= 0x20 && c < 0x7F) {
                s += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                s += hex;
            }
        }
        s += '\n';
    }
    return s;
}

namespace {

void report(const char *what, const Log &want, const Log &got) {
    std::fprintf(stderr, "frames: %s\n-- expected:\n%s-- got:\n%s", what, describe(want).c_str(), describe(got).c_str());
}

// The input of a fuzz run: options and the stream's bytes.
struct FuzzCase {
    Config cfg;
    std::string bytes;
    uint32_t seed = 0;
};

// Byte 0 holds the options, byte 1 the seed, and the rest is content. Masks: 1 sets
// continue_past_failed, 2 continue_on_error and 4 framing; 0x18 indexes maxima; 0x20 truncates;
// 0x40 refuses document seed % 4. For example, 0x0D sets continue_past_failed and framing and
// selects a limit of 8.
FuzzCase decode(const uint8_t *data, size_t size) {
    FuzzCase fc;
    const uint8_t opt = size > 0 ? data[0] : 0;
    fc.seed = size > 1 ? data[1] : 0;
    const std::string_view rest(reinterpret_cast<const char *>(data) + std::min<size_t>(size, 2),
                                size - std::min<size_t>(size, 2));
    fc.cfg.continue_past_failed = opt & 1;
    fc.cfg.continue_on_error = opt & 2;
    static constexpr uint64_t maxima[] = {0, 8, 64, 1000};
    fc.cfg.max_document_size = maxima[(opt >> 3) & 3];
    if (opt & 0x40) fc.cfg.refuse_at = fc.seed % 4;
    // Without mask 4 the content is used as the raw stream, headers included.
    if (!(opt & 4)) {
        fc.bytes = std::string(rest);
        return fc;
    }
    // A list of documents, framed here.
    size_t at = 0;
    for (;;) {
        const size_t sep = rest.find('\x1E', at);
        // Each 0x1E-separated segment becomes one frame, and the last runs to the end. So n
        // separators give n+1 frames, empty ones included.
        fc.bytes += frame(rest.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at));
        if (sep == std::string_view::npos) break;
        at = sep + 1;
    }
    // Drops 1 + seed % min(size, 20) bytes from the end: at least one, and never more than the
    // stream holds. Seed 25 on 30 bytes drops 6.
    if ((opt & 0x20) && !fc.bytes.empty()) fc.bytes.resize(fc.bytes.size() - 1 - fc.seed % std::min<size_t>(fc.bytes.size(), 20));
    return fc;
}

}  // namespace

// Returns false at the first mode whose result differs from the reference, after printing both
// logs or the mismatching numbers.
bool frames_agree(const uint8_t *data, size_t size) {
    const FuzzCase fc = decode(data, size);
    const std::string &bytes = fc.bytes;
    const Expected ex = expect(bytes, fc.cfg);
    const Frames frames = split_frames(bytes, fc.cfg.max_document_size);

    // The document stream, from memory and pulled in small chunks.
    for (uint32_t chunk : {0u, 1u + fc.seed % 7}) {
        const StreamRun s = run_stream(bytes, fc.cfg, chunk);
        // The stream must report success exactly when the reference ended with no error.
        if (s.log != ex.log || s.count != ex.count || s.error != ex.error || s.ok != (ex.error == KLP_ERR_NONE)) {
            report(chunk ? "document stream (chunks) differs" : "document stream differs", ex.log, s.log);
            std::fprintf(stderr, "count %llu/%llu error %u/%u\n", (unsigned long long)ex.count,
                         (unsigned long long)s.count, ex.error, s.error);
            return false;
        }
    }

    // Push mode: whole, byte by byte and at seeded split points.
    Log push_log = ex.log;
    // Push mode also reads the received part of a cut payload, so its log gains those events after
    // the reference's.
    push_log.insert(push_log.end(), ex.partial_log.begin(), ex.partial_log.end());
    std::mt19937 rng(fc.seed);
    std::vector<size_t> random_pieces;
    // Piece lengths of 0 to 40 until they cover the input. cut clamps the excess, and zero-length
    // pieces become empty feed calls.
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::uniform_int_distribution<size_t>(0, 40)(rng);
        random_pieces.push_back(n);
        at += n;
    }
    const PushRun runs[] = {run_push(bytes, fc.cfg), run_push_bytewise(bytes, fc.cfg),
                            run_push(bytes, fc.cfg, random_pieces)};
    for (const PushRun &p : runs) {
        const bool clean = ex.error == KLP_ERR_NONE;
        const bool feeds_ok = std::all_of(p.feeds.begin(), p.feeds.end(), [](bool b) { return b; });
        // A header or document error is reported by a feed, a stream cut
        // short only by finish.
        const bool feed_fails = ex.stopped || frames.end == KLP_ERR_UNEXPECTED_INPUT_BYTE ||
                                frames.end == KLP_ERR_VALUE_OUT_OF_RANGE;
        // A clean stream needs every feed and the finish to succeed. Otherwise finish fails, and
        // some feed fails exactly when a document stopped the stream or a header was rejected; a
        // stream cut short shows only at finish.
        const bool results_ok = clean ? (feeds_ok && p.finish)
                                      : (!p.finish && feeds_ok != feed_fails);
        if (p.log != push_log || p.count != ex.count || p.error != ex.error || !results_ok) {
            report("push mode differs", push_log, p.log);
            std::fprintf(stderr, "count %llu/%llu error %u/%u finish %d\n", (unsigned long long)ex.count,
                         (unsigned long long)p.count, ex.error, p.error, p.finish);
            return false;
        }
    }

    // Pull mode: the frames' payloads, whole and at the same split points.
    for (const std::vector<size_t> &pieces : {std::vector<size_t>{}, random_pieces}) {
        const PullRun p = run_pull(bytes, fc.cfg.max_document_size, pieces);
        const bool header_error = frames.end == KLP_ERR_UNEXPECTED_INPUT_BYTE || frames.end == KLP_ERR_VALUE_OUT_OF_RANGE;
        // Pull mode does not read documents, so it must yield exactly split_frames' payloads and
        // ending. last is -1 after a header error and 0 otherwise.
        if (p.payloads != frames.payloads || p.count != frames.payloads.size() || p.error != frames.end ||
            p.finish != (frames.end == KLP_ERR_NONE) || p.last != (header_error ? -1 : 0)) {
            std::fprintf(stderr, "frames: pull mode differs: %zu/%zu payloads, error %u/%u, last %d\n",
                         frames.payloads.size(), p.payloads.size(), frames.end, p.error, p.last);
            return false;
        }
        // Fed whole, every non-empty payload is handed out in place.
        for (size_t i = 0; pieces.empty() && i < p.payloads.size(); ++i) {
            if (!p.payloads[i].empty() && !p.in_place[i]) {
                std::fprintf(stderr, "frames: pull payload %zu was copied though it lay whole in the input\n", i);
                return false;
            }
        }
    }
    return true;
}

}  // namespace klpx_frames_test

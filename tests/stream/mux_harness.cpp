/*
 * Builds multiplexed-channel documents by hand and runs them through one demultiplexer in three
 * ways: as the on_verified callback of a reader the harness owns, in feed mode with a message
 * callback, and in feed mode drained through klpx_demux_next. The callback modes share a Sink
 * whose output pointer is moved to each document's run before that document is read. mux_agree
 * derives the options, the document and its split points from fuzz bytes. It then checks every
 * other run against the first push-interface run.
 */
#include "mux_harness.h"

#include "klp_int.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

namespace klpx_mux_test {

// Emits the low seven bits per byte, with the high bit set while bits remain. The do-while gives 0
// a single 0x00 byte. Example: 300 becomes 0xAC (44 with the flag), then 0x02.
std::string leb128(uint64_t v) {
    std::string s;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        s += static_cast<char>(b);
    } while (v);
    return s;
}

// The two length bytes are n and n>>8 masked to 8 bits, so 65536 wraps to 0x00 0x00. 300 gives
// 0x2C 0x01.
std::string octet_chunk(std::string_view bytes) {
    const size_t n = bytes.size();
    std::string s = "\x01";
    s += static_cast<char>(n & 0xFF);
    s += static_cast<char>((n >> 8) & 0xFF);
    s += bytes;
    return s;
}

// The chunks are enclosed by a single 0x00 byte before them and one after. Each chunk starts with
// its own 0x01 tag.
std::string octet_stream(const std::vector<std::string> &chunks) {
    std::string s(1, '\0');
    for (const std::string &c : chunks) s += octet_chunk(c);
    s += '\0';
    return s;
}

std::string assignment(std::string_view key, const std::vector<std::string> &chunks) {
    return "." + std::string(key) + "=" + octet_stream(chunks) + ";";
}

// The first chunk's room is 65536 minus the channel and length varints. Example: channel 1 with
// 70000 bytes uses 1 + 3 varint bytes, so the first chunk carries 65532 bytes. The next chunk
// carries the channel byte and the remaining 4468 bytes.
std::vector<std::string> message_chunks(uint64_t channel, std::string_view msg) {
    const std::string ch = leb128(channel);
    std::string first = ch + leb128(msg.size());
    const size_t room = 65536 - first.size();
    first += msg.substr(0, room);
    std::vector<std::string> out{first};
    // Starting at min(room, size) means a message that fits, including an empty one, adds no later
    // chunk.
    for (size_t at = std::min(room, msg.size()); at < msg.size();) {
        const size_t n = std::min<size_t>(65536 - ch.size(), msg.size() - at);
        out.push_back(ch + std::string(msg.substr(at, n)));
        at += n;
    }
    return out;
}

namespace {

// A null number prints "null". A returned length of all ones is shown as "?" instead of being used
// to build the string.
std::string int_text(const klp_int_t *n) {
    if (!n) return "null";
    char buf[12000];
    const uint32_t len = klp_int_to_str(n, buf, sizeof buf, 10);
    return len == 0xFFFFFFFFu ? "?" : std::string(buf, len);
}

// Keeps a null pointer apart from an empty but present byte range.
std::string bytes_of(const char *p, uint32_t n) { return p ? std::string(p, n) : std::string("<null>"); }

}  // namespace

// The fraction and unit source are appended when either their pointer or their length is set. The
// conversion is appended only for converted values, so runs differing in any of these fields
// describe differently.
std::string describe(klpx_event_t ev, const klpx_data_t *d) {
    std::string s = std::to_string(ev) + " t" + std::to_string(d->token_type) + " " +
                    std::to_string(d->type.family) + "/" + std::to_string(d->type.width) + "/" +
                    std::to_string(d->type.base) + " u" + std::to_string(d->value_unit.num_components) + " [" +
                    bytes_of(d->data, d->length) + "]";
    if (d->frac_data || d->frac_length) s += " frac=" + bytes_of(d->frac_data, d->frac_length);
    if (d->unit_source || d->unit_source_length) s += " usrc=" + bytes_of(d->unit_source, d->unit_source_length);
    if (d->converted) {
        s += " conv=" + bytes_of(d->conv.text, d->conv.length) + " b" + std::to_string(d->conv.base) + " " +
             int_text(d->conv.num) + "/" + int_text(d->conv.den);
    }
    return s;
}

namespace {

// Asks for every value in its own unit, in base 10, and always accepts.
bool want_own_unit(void *, const klpx_data_t *d, value_unit_t *want, uint32_t *want_base) {
    *want = d->value_unit;
    *want_base = 10;
    return true;
}

// Starts from zeroed flags and sets only the options a Config carries. Callers add userdata and
// on_verified where they need them.
klpx_read_flags_t read_flags(const Config &cfg) {
    klpx_read_flags_t f{};
    f.continue_on_error = cfg.continue_on_error;
    if (cfg.convert) f.want_unit = want_own_unit;
    return f;
}

// out must point at the current document's run before any feed or read, or messages land in the
// previous run.
struct Sink {
    std::vector<Message> *out;  // the messages of the document being read
    int64_t refuse_at;
};

// The message is stored before the refusal is decided, so a refused message still appears in the
// run. With refuse_at -1 no index matches.
bool on_message(void *ud, uint64_t channel, const uint8_t *data, size_t len) {
    auto *s = static_cast<Sink *>(ud);
    const auto index = static_cast<int64_t>(s->out->size());
    s->out->emplace_back(channel, std::string(reinterpret_cast<const char *>(data), len));
    return index != s->refuse_at;
}

// Destroys the demultiplexer on every return path, also when a run loop breaks early.
struct Demux {
    klpx_demux_t *dm;
    explicit Demux(klpx_demux_t *d) : dm(d) {}
    ~Demux() { klpx_demux_destroy(dm); }
};

// Each length is clamped to what remains, so lengths past the end yield empty views. The rest goes
// in a last piece, and an empty document with no pieces still yields one empty piece. Example:
// size 10 with {4, 8} gives pieces of 4 and 6.
std::vector<std::string_view> cut(std::string_view doc, const std::vector<size_t> &pieces) {
    std::vector<std::string_view> out;
    size_t at = 0;
    for (size_t n : pieces) {
        n = std::min(n, doc.size() - at);
        out.push_back(doc.substr(at, n));
        at += n;
    }
    if (at < doc.size() || out.empty()) out.push_back(doc.substr(at));
    return out;
}

}  // namespace

// One reader is reopened for every document while the same demultiplexer stays attached. This lets
// a second identical document show whether state carried over. The demultiplexer's own error takes
// precedence over the reader's. finish needs both a successful read and no demultiplexer error.
std::vector<MuxRun> run_push_interface_docs(const std::vector<std::string> &docs, const Config &cfg) {
    std::vector<MuxRun> runs(docs.size());
    Sink sink{nullptr, cfg.refuse_at};
    Demux d(klpx_demux_create(on_message, &sink, cfg.max_message));
    if (cfg.key) klpx_demux_set_key(d.dm, cfg.key);
    klpx_read_flags_t f = read_flags(cfg);
    f.userdata = d.dm;
    // The lambda captures nothing, so it converts to the plain function pointer the flags hold.
    f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *data) {
        return klpx_demux_on_event(static_cast<klpx_demux_t *>(ud), ev, data);
    };
    klpx_reader_t *r = klpx_reader_create();
    for (size_t i = 0; i < docs.size(); ++i) {
        MuxRun &run = runs[i];
        sink.out = &run.messages;
        const std::string &doc = docs[i];
        const bool read = klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f) && klpx_read(r);
        const error_code_t own = klpx_demux_error(d.dm);
        run.reader_error = klpx_reader_get_error(r);
        run.error = own != KLP_ERR_NONE ? own : run.reader_error;
        run.finish = read && own == KLP_ERR_NONE;
    }
    klpx_reader_destroy(r);
    return runs;
}

// If opening a document fails, the loop stops and the remaining runs keep their defaults. Feeding
// stops at the first refused piece, but finish is still called so its result and errors are
// recorded.
std::vector<MuxRun> run_feed_docs(const std::vector<std::string> &docs, const Config &cfg,
                                  const std::vector<size_t> &pieces) {
    std::vector<MuxRun> runs(docs.size());
    Sink sink{nullptr, cfg.refuse_at};
    Demux d(klpx_demux_create(on_message, &sink, cfg.max_message));
    if (cfg.key) klpx_demux_set_key(d.dm, cfg.key);
    const klpx_read_flags_t f = read_flags(cfg);
    for (size_t i = 0; i < docs.size(); ++i) {
        MuxRun &run = runs[i];
        sink.out = &run.messages;
        if (!klpx_demux_open_feed(d.dm, &f, false)) break;
        for (std::string_view piece : cut(docs[i], pieces))
            if (!klpx_demux_feed(d.dm, piece.data(), piece.size())) break;
        run.finish = klpx_demux_finish(d.dm);
        run.error = klpx_demux_error(d.dm);
        run.reader_error = klpx_reader_get_error(klpx_demux_get_reader(d.dm));
    }
    return runs;
}

// Created without a message callback, so messages and events are collected only through
// klpx_demux_next.
std::vector<MuxRun> run_pull_docs(const std::vector<std::string> &docs, const Config &cfg,
                                  const std::vector<size_t> &pieces) {
    std::vector<MuxRun> runs(docs.size());
    Demux d(klpx_demux_create(nullptr, nullptr, cfg.max_message));
    if (cfg.key) klpx_demux_set_key(d.dm, cfg.key);
    const klpx_read_flags_t f = read_flags(cfg);
    for (size_t i = 0; i < docs.size(); ++i) {
        MuxRun &run = runs[i];
        if (!klpx_demux_open_feed(d.dm, &f, cfg.deliver_events)) break;
        // Next returns 1 for a message and 2 for a passed-through event. Any other value ends the
        // drain and is handed back.
        auto drain = [&]() {
            klpx_demux_item_t item;
            for (;;) {
                const int got = klpx_demux_next(d.dm, &item);
                if (got == 1)
                    run.messages.emplace_back(item.channel,
                                              std::string(reinterpret_cast<const char *>(item.data), item.len));
                else if (got == 2)
                    run.events.push_back(describe(item.event, item.value));
                else
                    return got;
            }
        };
        // The piece is copied, drained, then overwritten with 0xEE. A message later delivered that
        // still points into this feed would then come out as 0xEE bytes and differ from the push
        // run.
        for (std::string_view piece : cut(docs[i], pieces)) {
            // A buffer of its own, spoilt once the demultiplexer is done with it.
            std::unique_ptr<char[]> buf(new char[piece.size() + 1]);
            std::memcpy(buf.get(), piece.data(), piece.size());
            if (!klpx_demux_feed(d.dm, buf.get(), piece.size())) break;
            const int got = drain();
            std::memset(buf.get(), 0xEE, piece.size());
            if (got < 0) break;
        }
        // The second drain collects what finish released after the last feed.
        run.finish = klpx_demux_finish(d.dm);
        drain();
        run.error = klpx_demux_error(d.dm);
        run.reader_error = klpx_reader_get_error(klpx_demux_get_reader(d.dm));
    }
    return runs;
}

// Single-document wrappers return the one run of the batch version.
MuxRun run_push_interface(std::string_view doc, const Config &cfg) {
    return run_push_interface_docs({std::string(doc)}, cfg)[0];
}

MuxRun run_feed(std::string_view doc, const Config &cfg, const std::vector<size_t> &pieces) {
    return run_feed_docs({std::string(doc)}, cfg, pieces)[0];
}

MuxRun run_pull(std::string_view doc, const Config &cfg, const std::vector<size_t> &pieces) {
    return run_pull_docs({std::string(doc)}, cfg, pieces)[0];
}

// Without a key every octet stream is treated as carrying channels. With a key, only the stream of
// an assignment whose key text matches is. Octet data events inside such a stream are dropped and
// every other verified event is kept. Returning true keeps the reader going.
std::vector<std::string> plain_events(std::string_view doc, const Config &cfg) {
    struct State {
        const char *key;
        bool key_match = false, in_octet = false;
        std::vector<std::string> out;
    } st{cfg.key, false, false, {}};
    klpx_read_flags_t f = read_flags(cfg);
    f.userdata = &st;
    f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *d) {
        auto *s = static_cast<State *>(ud);
        if (ev == KLPX_EV_ASSIGN_START)
            s->key_match = s->key && std::string(d->data, d->length) == s->key;
        if (ev == KLPX_EV_OCTET_START) s->in_octet = s->key ? s->key_match : true;
        if (ev == KLPX_EV_OCTET_END) s->in_octet = false;
        if (!(ev == KLPX_EV_DATA && s->in_octet && d->token_type == KLP_TOKEN_OCTETS))
            s->out.push_back(describe(ev, d));
        return true;
    };
    klpx_reader_t *r = klpx_reader_create();
    if (klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f)) klpx_read(r);
    klpx_reader_destroy(r);
    return st.out;
}

// A length byte of 0 asks for 300 bytes. A short tail is repeated to the asked length: {3, 'a',
// 'b'} gives "aba". A length byte with no bytes after it adds no chunk.
std::string fuzz_document(const uint8_t *data, size_t size) {
    std::vector<std::string> chunks;
    size_t at = 0;
    while (at < size) {
        size_t n = data[at++];
        if (n == 0) n = 300;
        std::string c(reinterpret_cast<const char *>(data + at), std::min(n, size - at));
        at += c.size();
        // A chunk shorter than asked repeats its bytes up to the length.
        while (!c.empty() && c.size() < n) c += c.substr(0, n - c.size());
        if (!c.empty()) chunks.push_back(std::move(c));
    }
    return ".a=1;\n" + assignment("m", chunks) + "\n.z=<uint:8>2;\n";
}

// Inputs under two bytes pass trivially. Every choice after that comes from byte 0 and the
// generator seeded from byte 1, so a failing input replays exactly.
bool mux_agree(const uint8_t *data, size_t size, std::string *why) {
    if (size < 2) return true;
    const uint8_t opt = data[0];
    std::minstd_rand rng(data[1] + 1u);
    Config cfg;
    if (opt & 1) cfg.key = "m";
    // Bits 1 and 2 index the table: opt 0b110 selects UINT64_MAX.
    static constexpr uint64_t kMax[] = {0, 8, 1000, UINT64_MAX};
    cfg.max_message = kMax[(opt >> 1) & 3];
    cfg.deliver_events = (opt & 8) != 0;
    cfg.continue_on_error = (opt & 16) != 0;
    std::string doc = (opt & 32) ? fuzz_document(data + 2, size - 2)
                                 : std::string(reinterpret_cast<const char *>(data + 2), size - 2);
    // The cut keeps between 0 and size minus one bytes.
    if ((opt & 64) && !doc.empty()) doc.resize(rng() % doc.size());
    std::vector<size_t> pieces;
    // Each piece is 1 to 8 or 1 to 4096 bytes. Lengths run until they cover the document, and cut
    // clamps the last one.
    for (size_t at = 0; at < doc.size();) {
        const size_t n = 1 + rng() % (rng() % 2 ? 8 : 4096);
        pieces.push_back(n);
        at += n;
    }
    // Read twice by one demultiplexer, the document must come out the same
    // both times: nothing of the first read carries over.
    const std::vector<MuxRun> push = run_push_interface_docs({doc, doc}, cfg);
    const std::vector<MuxRun> pull_split = run_pull_docs({doc, doc}, cfg, pieces);
    // Each run is compared with the reference on messages, then error, then finish. The first
    // mismatch is named in *why, and reader_error is not compared.
    const MuxRun &ref = push[0];
    const struct {
        const char *name;
        MuxRun run;
    } others[] = {
        {"push again", push[1]},
        {"feed whole", run_feed(doc, cfg)},
        {"feed split", run_feed(doc, cfg, pieces)},
        {"pull whole", run_pull(doc, cfg)},
        {"pull split", pull_split[0]},
        {"pull split again", pull_split[1]},
    };
    for (const auto &o : others) {
        std::string bad;
        if (o.run.messages != ref.messages) bad = "messages";
        else if (o.run.error != ref.error) bad = "error " + std::to_string(o.run.error) + " vs " + std::to_string(ref.error);
        else if (o.run.finish != ref.finish) bad = "finish";
        if (!bad.empty()) {
            *why = std::string(o.name) + ": " + bad;
            return false;
        }
    }
    // Events are compared only when they were requested and the reference finished. Only the pull
    // runs carry events, and they are compared with a plain reader's events.
    if (cfg.deliver_events && ref.finish) {
        const std::vector<std::string> plain = plain_events(doc, cfg);
        for (const auto &o : others) {
            if (std::string_view(o.name).substr(0, 4) == "pull" && o.run.events != plain) {
                *why = std::string(o.name) + ": passed-through events";
                return false;
            }
        }
    }
    return true;
}

}  // namespace klpx_mux_test

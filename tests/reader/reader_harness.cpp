/*
 * Runs one document through the reader from memory, through a pull callback source, or through a
 * sequence of feeds, and records everything the caller sees into a ReadResult. Every read builds
 * its flags with with_recorder, which points userdata at a Recorder holding the result. Every read
 * then ends in finish, which reads the error getters and counters before destroying the reader.
 * split_equivalent compares the pulled and fed reads against the whole read, and errors_accounted
 * checks the error bookkeeping of one result.
 */
#include "reader_harness.h"
#include "fuzz_options.h"

#include "test_support.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace klpx_test {

namespace {

// Handed to every callback as userdata; the result it points to lives on the reading function's
// stack for the whole read.
struct Recorder {
    ReadResult *out;
};

// Builds the comparable text of one event: the name, then token type, data, unit source,
// fractional part and converted text, each only when present. Two reads therefore compare equal
// only if every present field matches, and a null data pointer is marked apart from empty data.
std::string event_text(klpx_event_t ev, const klpx_data_t *d) {
    std::string s = event_name(ev);
    if (d->token_type) s += " " + std::to_string(d->token_type);
    if (d->length) s += " [" + klpx_test::escape_bytes(d->data, d->length) + "]";
    if (d->unit_source_length) s += " {" + klpx_test::escape_bytes(d->unit_source, d->unit_source_length) + "}";
    if (d->data == nullptr) s += " NULL-DATA";
    if (d->frac_data) s += " frac=" + klpx_test::escape_bytes(d->frac_data, d->frac_length);
    if (d->converted) {
        s += " conv/" + std::to_string(d->conv.base);
        // A null converted text is written as no-text, so it differs from an empty text.
        s += d->conv.text ? "=" + klpx_test::escape_bytes(d->conv.text, d->conv.length) : " no-text";
    }
    return s;
}

// Asks for every numeric value in its own unit, written in base 16.
bool want_base16(void *, const klpx_data_t *, value_unit_t *, uint32_t *want_base) {
    *want_base = 16;
    return true;
}

// Accepts every event, so a recorded read is never stopped by a refusal.
bool on_event(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    static_cast<Recorder *>(ud)->out->events.push_back(event_text(ev, d));
    return true;
}

bool on_unverified_event(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    static_cast<Recorder *>(ud)->out->unverified.push_back(event_text(ev, d));
    return true;
}

void on_error(void *ud, error_code_t code, uint64_t line, uint64_t column, uint32_t byte, uint64_t offset) {
    auto *rec = static_cast<Recorder *>(ud);
    rec->out->errors.push_back({code, line, column, byte, offset});
}

// Null flags give the defaults. userdata, on_verified and on_error are always replaced by the
// recorders.
klpx_read_flags_t with_recorder(const klpx_read_flags_t *flags, Recorder *rec) {
    klpx_read_flags_t f{};
    if (flags) f = *flags;
    f.userdata = rec;
    f.on_verified = on_event;
    if (!f.on_unverified) f.on_unverified = on_unverified_event;  // a caller's own one stays
    f.on_error = on_error;
    return f;
}

// The getters must be read before the reader is destroyed. Every read function calls this exactly
// once, even when the open failed.
void finish(klpx_reader_t *r, ReadResult &out) {
    out.last = {klpx_reader_get_error(r), klpx_reader_get_error_line(r), klpx_reader_get_error_column(r),
                klpx_reader_get_error_byte(r), klpx_reader_get_error_offset(r)};
    out.recoveries = klpx_reader_get_recovery_count(r);
    out.skipped = klpx_reader_get_skipped_bytes(r);
    klpx_reader_destroy(r);
}

struct PullState {
    const std::string *doc;
    size_t pos;
    size_t chunk;
};

// Hands out at most chunk bytes per pull, limited also by want and by what is left, and always
// reports success. For a 10-byte document with chunk 3, the pulls deliver 3, 3, 3, 1 and then 0
// bytes.
bool pull_some(klpx_source_t *s, void *buf, uint32_t want, uint32_t *got) {
    auto *st = static_cast<PullState *>(klpx_source_get_userdata(s));
    size_t n = std::min<size_t>({st->chunk, want, st->doc->size() - st->pos});
    std::memcpy(buf, st->doc->data() + st->pos, n);
    st->pos += n;
    *got = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

std::string event_name(klpx_event_t ev) {
    static const char *const names[] = {"stream_start", "assign_start", "octet_start", "octet_end",
                                        "struct_open",  "struct_close", "array_row_start", "array_row_end",
                                        "array_dim_start", "data", "type_start", "type_end",
                                        "type_family", "type_param", "stream_end"};
    // The table order must follow the event enum values; anything past stream_end prints as a
    // question mark.
    return ev <= KLPX_EV_STREAM_END ? names[ev] : "?";
}

std::string describe(const ReadResult &r) {
    std::string s = r.ok ? "ok\n" : "failed\n";
    for (const auto &e : r.events) s += "  " + e + "\n";
    for (const auto &e : r.errors)
        s += "  error " + std::string(klp_error_to_string(e.code)) + " line " + std::to_string(e.line) + " col " +
             std::to_string(e.column) + " byte " + std::to_string(e.byte) + " off " + std::to_string(e.offset) +
             "\n";
    s += "  last " + std::string(klp_error_to_string(r.last.code)) + " line " + std::to_string(r.last.line) +
         " col " + std::to_string(r.last.column) + " byte " + std::to_string(r.last.byte) + " off " +
         std::to_string(r.last.offset) + "\n";
    return s;
}

ReadResult read_mem(const std::string &doc, const klpx_read_flags_t *flags) {
    ReadResult out;
    Recorder rec{&out};
    klpx_read_flags_t f = with_recorder(flags, &rec);
    klpx_reader_t *r = klpx_reader_create();
    // When the open fails, ok stays false but the getters are still recorded.
    if (klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f)) out.ok = klpx_read(r);
    finish(r, out);
    return out;
}

ReadResult read_mem_unverified(const std::string &doc, const klpx_read_flags_t *flags) {
    ReadResult out = read_mem(doc, flags);
    // The verified events now sit in unverified, so callers compare on_unverified output through
    // events.
    out.events.swap(out.unverified);
    return out;
}

ReadResult read_pull(const std::string &doc, size_t chunk, const klpx_read_flags_t *flags) {
    ReadResult out;
    Recorder rec{&out};
    klpx_read_flags_t f = with_recorder(flags, &rec);
    PullState st{&doc, 0, chunk};
    klpx_source_t src;
    klpx_source_from_callback(&src, pull_some, &st);
    klpx_reader_t *r = klpx_reader_create();
    if (klpx_open_read_source(r, &src, nullptr, &f)) out.ok = klpx_read(r);
    finish(r, out);
    return out;
}

ReadResult read_feed(const std::string &doc, const std::vector<size_t> &pieces, const klpx_read_flags_t *flags) {
    ReadResult out;
    Recorder rec{&out};
    klpx_read_flags_t f = with_recorder(flags, &rec);
    klpx_reader_t *r = klpx_reader_create();
    bool ok = klpx_open_read_feed(r, nullptr, &f);
    size_t pos = 0;
    // After a failed feed the remaining pieces are skipped. Each piece is clipped to what is left:
    // for a 5-byte document with pieces 3, 4, 2, the feeds are 3, 2 and then 0 bytes.
    for (size_t n : pieces) {
        if (!ok) break;
        n = std::min(n, doc.size() - pos);
        ok = klpx_read_feed(r, doc.data() + pos, n);
        pos += n;
    }
    // Bytes the pieces did not cover go in one last feed before finishing.
    if (ok && pos < doc.size()) {
        ok = klpx_read_feed(r, doc.data() + pos, doc.size() - pos);
        pos = doc.size();
    }
    if (ok) ok = klpx_read_finish(r);
    out.ok = ok;
    finish(r, out);
    return out;
}

ReadResult read_feed_random(const std::string &doc, std::mt19937 &rng, size_t max_piece,
                            const klpx_read_flags_t *flags) {
    std::vector<size_t> pieces;
    std::uniform_int_distribution<size_t> d(1, max_piece);
    // The pieces sum to at least the document size; read_feed clips the overrun.
    for (size_t pos = 0; pos < doc.size();) {
        size_t n = d(rng);
        pieces.push_back(n);
        pos += n;
    }
    return read_feed(doc, pieces, flags);
}

bool errors_accounted(const ReadResult &res, bool continue_on_error, size_t doc_size) {
    // Neither code may ever reach on_error.
    for (const auto &e : res.errors)
        if (e.code == KLP_ERR_RECOVERED || e.code == KLP_ERR_NONE) return false;
    // A failed read reports exactly one error that ended it and is not counted as a recovery.
    const size_t fatal = res.ok ? 0 : 1;
    if (!continue_on_error) return res.recoveries == 0 && res.skipped == 0 && res.errors.size() == fatal;
    // With continue_on_error, every reported error is either a counted recovery or that final one,
    // and no more bytes can be skipped than the document holds.
    if (res.errors.size() != res.recoveries + fatal || res.skipped > doc_size) return false;
    // A read that recovered and then ended cleanly keeps no error.
    return !res.ok || res.last == ErrorReport{};
}

bool split_equivalent(const uint8_t *data, size_t size) {
    if (size < 2) return true;
    const uint8_t cfg = data[0];
    const uint8_t seed = data[1];
    const std::string doc(reinterpret_cast<const char *>(data + 2), size - 2);
    klpx_read_flags_t f{};
    // Bit 1 of cfg chooses continue_on_error, bits 2 to 32 the fuzz limits, bit 64 short feed
    // pieces, and bit 128 a base-16 want_unit, with bit 1 of the seed allowing nonterminating
    // conversions.
    f.continue_on_error = cfg & 1;
    apply_fuzz_limits(f, cfg, seed);
    if (cfg & 128) {
        f.want_unit = want_base16;
        f.want_unit_allow_nonterminating = seed & 1;
    }
    const ReadResult whole = read_mem(doc, &f);
    if (!errors_accounted(whole, f.continue_on_error, doc.size())) return false;
    if (!(read_pull(doc, 1, &f) == whole)) return false;
    std::vector<size_t> pieces;
    // A linear congruential sequence seeded from the second byte sets each piece length. For
    // example, when x >> 16 is 100, the piece is 1 + 100 % 40 = 21 bytes, or 1 + 100 % 3 = 2 bytes
    // when bit 64 is set.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t pos = 0; pos < doc.size();) {
        x = x * 1103515245u + 12345u;
        const size_t n = 1 + (x >> 16) % (cfg & 64 ? 3 : 40);
        pieces.push_back(n);
        pos += n;
    }
    return read_feed(doc, pieces, &f) == whole;
}

// Returns the getters' tuple after the read, not the first on_error call.
ErrorReport first_error(const std::string &doc, const klpx_read_flags_t *flags) { return read_mem(doc, flags).last; }

}  // namespace klpx_test

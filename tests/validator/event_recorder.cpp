/*
 * Records each event a reader delivers as one line of text, sorted into verified and unverified
 * lists, and checks each event record's invariants as it arrives. record() points the reader's
 * userdata at one Sink for both callbacks. Each callback builds its own Sink with the verified
 * flag set for its side, and on_event then checks the record and appends the text from
 * describe_event. verified_body reduces a read to its body lines, then any error and any faults,
 * so tests can compare it with one vector.
 */
#include "event_recorder.h"

#include "test_support.h"

#include <cstdio>
#include <cstring>

namespace klpx_vtest {

namespace {

// describe_event indexes this table directly by event value, so its order must follow the
// klpx_event_t values up to KLPX_EV_STREAM_END.
const char *const kNames[] = {"stream_start", "assign_start", "octet_start",   "octet_end",   "struct_open",
                              "struct_close", "array_row_start", "array_row_end", "array_dim_start", "data",
                              "type_start",   "type_end",       "type_family",   "type_param",  "stream_end"};

// Gives "-" for zero components and "no_unit" for the single base-0 component; otherwise the
// canonical text through a 512-byte buffer, or "?" when formatting fails.
std::string unit_text(const value_unit_t &u) {
    if (u.num_components == 0) return "-";
    if (u.num_components == 1 && u.components[0].base == 0) return "no_unit";
    char buf[512];
    const uint32_t n = klp_unit_to_string(u, buf, sizeof buf);
    return n == KLP_UNIT_TEXT_FAILED ? "?" : std::string(buf, n);
}

// The verified flag chooses which list of the Recording an event line goes to.
struct Sink {
    Recording *rec;
    bool verified;
};

// Invariants every record must keep, whatever the event.
void check_record(Recording &rec, klpx_event_t ev, const klpx_data_t *d) {
    // The remaining checks read through data, so a null pointer ends them here.
    if (d->data == nullptr) {
        rec.faults.push_back("null data");
        return;
    }
    // Octet payloads in data events are exempt because they may hold any byte; every other record
    // needs a NUL at data[length].
    if (!(ev == KLPX_EV_DATA && d->token_type == KLP_TOKEN_OCTETS) && d->data[d->length] != '\0')
        rec.faults.push_back("data not NUL-terminated");
    const bool unit_none = d->value_unit.num_components == 0 ||
                           (d->value_unit.num_components == 1 && d->value_unit.components[0].base == 0);
    if (unit_none && d->unit_source != nullptr) rec.faults.push_back("unit source without a unit");
    // The pointer and the length must be both set or both empty.
    if ((d->unit_source == nullptr) != (d->unit_source_length == 0)) rec.faults.push_back("unit source length");
    if (d->converted) rec.faults.push_back("converted");
    // Every slot past num_components must be all zero; only the first nonzero slot is reported.
    for (uint32_t i = d->value_unit.num_components; i < KLP_UNIT_MAX_COMPONENTS; ++i) {
        const value_unit_component_t &c = d->value_unit.components[i];
        if (c.base || c.exponent || c.prefix.system || c.prefix.id.si) {
            rec.faults.push_back("unit components beyond the count");
            break;
        }
    }
}

bool on_event(Sink *s, klpx_event_t ev, const klpx_data_t *d) {
    check_record(*s->rec, ev, d);
    (s->verified ? s->rec->verified : s->rec->unverified).push_back(describe_event(ev, d));
    // Returning true means recording never stops a read.
    return true;
}

bool on_verified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *s = static_cast<Sink *>(ud);
    // A fresh Sink carries this callback's side; the flag in the shared Sink is not used.
    Sink v{s->rec, true};
    return on_event(&v, ev, d);
}

bool on_unverified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *s = static_cast<Sink *>(ud);
    Sink u{s->rec, false};
    return on_event(&u, ev, d);
}

}  // namespace

std::string describe_event(klpx_event_t ev, const klpx_data_t *d) {
    // Event values past KLPX_EV_STREAM_END print "?" instead of reading past the table.
    std::string s = ev <= KLPX_EV_STREAM_END ? kNames[ev] : "?";
    s += " " + std::to_string(d->token_type) + " " + std::to_string(d->type.family) + "/" +
         std::to_string(d->type.width) + "/" + std::to_string(d->type.base);
    if (d->length) s += " [" + klpx_test::escape_bytes(d->data, d->length) + "]";
    s += " u=" + unit_text(d->value_unit);
    if (d->unit_source_length) s += " {" + klpx_test::escape_bytes(d->unit_source, d->unit_source_length) + "}";
    if (d->frac_length) s += " frac=" + klpx_test::escape_bytes(d->frac_data, d->frac_length);
    return s;
}

Recording record(const std::string &doc, bool with_unverified, bool with_verified, const klpx_read_flags_t *flags) {
    Recording rec;
    Sink sink{&rec, true};
    klpx_read_flags_t f{};
    if (flags) f = *flags;
    // Userdata and both callbacks are always overwritten, whatever the caller's flags hold.
    f.userdata = &sink;
    f.on_unverified = with_unverified ? on_unverified : nullptr;
    f.on_verified = with_verified ? on_verified : nullptr;
    klpx_reader_t *r = klpx_reader_create();
    // When opening fails, ok stays false, but the error is still read.
    if (klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f)) rec.ok = klpx_read(r);
    rec.error = klpx_reader_get_error(r);
    klpx_reader_destroy(r);
    return rec;
}

std::vector<std::string> verified_body(const std::string &doc) {
    Recording rec = record(doc, false, true);
    std::vector<std::string> out;
    for (const auto &e : rec.verified)
        if (e.rfind("stream_", 0) != 0) out.push_back(e);
    if (!rec.ok) out.push_back(std::string("error ") + klp_error_to_string(rec.error));
    for (const auto &f : rec.faults) out.push_back("fault " + f);
    return out;
}

}  // namespace klpx_vtest

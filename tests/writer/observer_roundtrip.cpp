/*
 * Checks that the canonical observer reproduces a document. echo reads the document with a
 * callback that records each verified event and forwards it to an observer writing into a string.
 * round_trip_fault runs echo on the document and again on the observer's output, in compact and
 * then pretty mode. The two event lists are compared with same_event, which forgives annotation
 * bodies, base 0 against 10, and the two spellings of no unit. Both outputs must then match byte
 * for byte. A refusal for an over-long type is excused only when the recorded events show an
 * inferred annotation body of 256 bytes or more.
 */
#include "observer_roundtrip.h"

#include "klp_serializer.h"

#include <algorithm>
#include <cstring>

namespace klpx_wtest {

namespace {

bool is_no_unit(const value_unit_t &u) {
    // No components and a single component of base 0 both count as no unit, so either form
    // compares equal to the other.
    return u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
}

std::string hex_bytes(const std::string &s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Printable ASCII except the backslash is kept as it is. The backslash and every other
        // byte become \xHH, so a newline (10) prints as \x0A.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Shared by both callbacks: the sink appends the observer's output to text, and on_verified
// appends to events and reaches the observer through obs.
struct Capture {
    std::string text;
    std::vector<Event> events;
    klpx_canon_observer_t *obs = nullptr;
};

bool push_string(klpx_sink_t *s, const void *buf, uint32_t len) {
    static_cast<Capture *>(klpx_sink_get_userdata(s))->text.append(static_cast<const char *>(buf), len);
    return true;
}

bool on_verified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *cap = static_cast<Capture *>(ud);
    // Stream start and end are left out of the list but still reach the observer, whose answer
    // decides whether the reader goes on.
    if (ev != KLPX_EV_STREAM_START && ev != KLPX_EV_STREAM_END) {
        Event e{};
        e.ev = ev;
        e.token = d->token_type;
        e.data.assign(d->data, d->length);
        e.type = d->type;
        e.unit = d->value_unit;
        if (d->unit_source) e.unit_source.assign(d->unit_source, d->unit_source_length);
        e.has_frac = d->frac_data != nullptr;
        if (d->frac_data) e.frac.assign(d->frac_data, d->frac_length);
        cap->events.push_back(std::move(e));
    }
    return klpx_canon_observer_on_event(cap->obs, ev, d);
}

// Digit bases: an inferred type says base 0, its written annotation 10.
uint32_t norm_base(const value_type_spec_t &t) {
    const bool decimal_family =
        t.family == KLP_FAMILY_SINT || t.family == KLP_FAMILY_UINT || t.family == KLP_FAMILY_FLOAT;
    // An inferred uint with base 0 and a written <uint:64,_10> both give 10, so they compare
    // equal. Other families keep their base unchanged.
    return decimal_family && t.base == 0 ? 10 : t.base;
}

bool same_event(const Event &a, const Event &b) {
    if (a.ev != b.ev || a.token != b.token || a.unit_source != b.unit_source || a.has_frac != b.has_frac ||
        a.frac != b.frac)
        return false;
    // type_start, type_family and type_end carry the annotation's body,
    // which an inferred type does not have (they carry its family word).
    const bool body = a.ev == KLPX_EV_TYPE_START || a.ev == KLPX_EV_TYPE_FAMILY || a.ev == KLPX_EV_TYPE_END;
    // Every other event must carry the same data text.
    if (!body && a.data != b.data) return false;
    if (a.type.family != b.type.family || a.type.width != b.type.width || norm_base(a.type) != norm_base(b.type))
        return false;
    // If either side has no unit, both must have none; otherwise klp_unit_equal decides.
    if (is_no_unit(a.unit) || is_no_unit(b.unit)) return is_no_unit(a.unit) && is_no_unit(b.unit);
    return klp_unit_equal(a.unit, b.unit);
}

std::string first_difference(const std::vector<Event> &a, const std::vector<Event> &b) {
    const size_t n = std::min(a.size(), b.size());
    // Only the first mismatch is reported. A difference in count is reported only when the shared
    // prefix matches.
    for (size_t i = 0; i < n; ++i)
        if (!same_event(a[i], b[i]))
            return "event " + std::to_string(i) + ": " + describe(a[i]) + " came back as " + describe(b[i]);
    if (a.size() != b.size())
        return "event count " + std::to_string(a.size()) + " came back as " + std::to_string(b.size());
    return "";
}

const char *family_word(uint32_t f) {
    static const char *const words[] = {"plain", "utf8", "sint", "uint", "float",
                                        "float_fix", "float_dec", "bool", "datetime"};
    // The family number indexes the list directly, and numbers above KLP_FAMILY_DATETIME fall back
    // to "plain".
    return f <= KLP_FAMILY_DATETIME ? words[f] : "plain";
}

// The body an annotation of inferred type would need: when an inline unit
// makes it 256 bytes or longer, the observer refuses the value.
bool has_oversized_inferred_annotation(const std::vector<Event> &events) {
    size_t body = 0;
    bool inferred = false;
    for (const Event &e : events) {
        switch (e.ev) {
            case KLPX_EV_TYPE_START:
                body = 0;
                // A start text with no colon marks an inferred type, and the body count restarts
                // at each type_start.
                inferred = e.data.find(':') == std::string::npos;
                break;
            case KLPX_EV_TYPE_FAMILY: body += std::strlen(family_word(e.type.family)); break;
            case KLPX_EV_TYPE_PARAM:
                // ":64", ",_10" or the separator and the unit text
                body += e.token == KLP_TOKEN_TYPE_WIDTH ? 3 : e.token == KLP_TOKEN_TYPE_BASE ? 4 : 1 + e.data.size();
                break;
            case KLPX_EV_TYPE_END:
                // Only inferred annotations are checked against the limit, so a long written
                // annotation is never excused here.
                if (inferred && body >= 256) return true;
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace

std::string describe(const Event &e) {
    static const char *const names[] = {"stream_start", "assign_start", "octet_start", "octet_end",
                                        "struct_open",  "struct_close", "array_row_start", "array_row_end",
                                        "array_dim_start", "data", "type_start", "type_end",
                                        "type_family", "type_param", "stream_end"};
    // Event numbers above KLPX_EV_STREAM_END print as ?.
    std::string s = e.ev <= KLPX_EV_STREAM_END ? names[e.ev] : "?";
    s += " tok " + std::to_string(e.token) + " [" + hex_bytes(e.data) + "] " + std::to_string(e.type.family) + "/" +
         std::to_string(e.type.width) + "/" + std::to_string(e.type.base);
    char buf[1088];
    if (is_no_unit(e.unit)) {
        s += " u=-";
    } else if (klp_unit_to_string(e.unit, buf, sizeof buf) != KLP_UNIT_TEXT_FAILED) {
        s += std::string(" u=") + buf;
    } else {
        s += " u=?";
    }
    if (!e.unit_source.empty()) s += " {" + hex_bytes(e.unit_source) + "}";
    if (e.has_frac) s += " frac=" + hex_bytes(e.frac);
    return s;
}

Echo echo(const std::string &doc, bool pretty) {
    Echo out;
    Capture cap;
    klpx_sink_t sink;
    klpx_sink_to_callback(&sink, push_string, nullptr, &cap);
    cap.obs = klpx_canon_observer_create(&sink, pretty);
    // Without an observer every flag stays false, which round_trip_fault treats as a document that
    // does not read.
    if (cap.obs == nullptr) return out;
    uint16_t major = 0, minor = 0;
    // The document's version is armed before reading so that the observer's text starts with the
    // same version line.
    if (klpx_peek_version(doc.data(), doc.size(), &major, &minor))
        klpx_canon_observer_set_version(cap.obs, major, minor);
    klpx_read_flags_t f{};
    f.userdata = &cap;
    f.on_verified = on_verified;
    klpx_reader_t *r = klpx_reader_create();
    // A failed creation, open or read all give false. The error is taken before the reader is
    // destroyed.
    const bool ok = r && klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f) && klpx_read(r);
    const error_code_t err = klpx_reader_get_error(r);
    klpx_reader_destroy(r);
    klpx_serializer_t *ser = klp_canon_observer_serializer(cap.obs);
    if (ok) {
        out.read_ok = true;
        // Finish pushes the observer's buffered text into the sink; only after it is cap.text
        // complete.
        out.observer_ok = klpx_canon_observer_finish(cap.obs);
        out.observer_error = ser->ser_error;
    } else if (err == KLP_ERR_SCANNER_CALLBACK_FAILED) {
        // The observer refused an event of a document that reads cleanly.
        out.read_ok = true;
        out.observer_ok = false;
        out.observer_error = ser->ser_error;
    }
    klpx_canon_observer_destroy(cap.obs);
    out.text = std::move(cap.text);
    out.events = std::move(cap.events);
    return out;
}

std::string round_trip_fault(const std::string &doc) {
    for (const bool pretty : {false, true}) {
        const std::string mode = pretty ? "pretty: " : "compact: ";
        const Echo first = echo(doc, pretty);
        // A document that does not read cleanly is not counted as a round-trip fault.
        if (!first.read_ok) return "";
        if (!first.observer_ok) {
            if (first.observer_error == KLP_ERR_TYPE_TOO_LONG && has_oversized_inferred_annotation(first.events))
                return "";
            return mode + "the observer refused the document with " +
                   klp_error_to_string(first.observer_error) + " after writing [" + hex_bytes(first.text) + "]";
        }
        // The observer's own output must read back, give the same events and re-serialise to the
        // same bytes, so canonical text is a fixed point.
        const Echo second = echo(first.text, pretty);
        if (!second.read_ok || !second.observer_ok)
            return mode + "the observer's text does not read back: [" + hex_bytes(first.text) + "]";
        const std::string diff = first_difference(first.events, second.events);
        if (!diff.empty()) return mode + diff + " in [" + hex_bytes(first.text) + "]";
        if (second.text != first.text)
            return mode + "second pass differs: [" + hex_bytes(first.text) + "] then [" + hex_bytes(second.text) + "]";
    }
    return "";
}

}  // namespace klpx_wtest

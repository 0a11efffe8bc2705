// Hand-built events for the serializer tests: each event keeps its texts
// and makes the event data record on demand; a run writes a list of events
// to a fresh serializer and returns the text.
#ifndef KLPX_SER_EVENTS_H
#define KLPX_SER_EVENTS_H

#include "kelpix.h"
#include "klp_serializer.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace klpx_wtest {

struct Ev {
    klpx_event_t ev = KLPX_EV_STREAM_START;
    uint32_t token = 0;
    value_type_spec_t type{};
    value_unit_t unit{};
    std::string data;
    std::string unit_source;
    std::string frac;
    bool has_frac = false;

    klpx_data_t record() const {
        klpx_data_t d{};
        d.token_type = token;
        d.type = type;
        d.value_unit = unit;
        d.data = data.data();
        d.length = static_cast<uint32_t>(data.size());
        if (has_frac) {
            d.frac_data = frac.data();
            d.frac_length = static_cast<uint32_t>(frac.size());
        }
        if (!unit_source.empty()) {
            d.unit_source = unit_source.data();
            d.unit_source_length = static_cast<uint32_t>(unit_source.size());
        }
        return d;
    }
};

inline value_type_spec_t ty(uint32_t family, uint32_t width = 0, uint32_t base = 0) {
    return value_type_spec_t{family, width, base};
}

inline value_unit_t unit_of(const char *text) {
    bool ok = false;
    return klp_parse_unit(text, &ok);
}

inline Ev structural(klpx_event_t ev) {
    Ev e;
    e.ev = ev;
    return e;
}
inline Ev key(const std::string &k) {
    Ev e = structural(KLPX_EV_ASSIGN_START);
    e.data = k;
    return e;
}
inline Ev value(uint32_t token, const std::string &text, value_type_spec_t t = {}, const char *unit = nullptr) {
    Ev e = structural(KLPX_EV_DATA);
    e.token = token;
    e.data = text;
    e.type = t;
    if (unit) e.unit = unit_of(unit);
    return e;
}
inline Ev num(const std::string &text, value_type_spec_t t = {}, const char *unit = nullptr) {
    return value(KLP_TOKEN_NUMBER, text, t, unit);
}
inline Ev str(const std::string &text, value_type_spec_t t = {}) { return value(KLP_TOKEN_STRING, text, t); }
inline Ev chunk(const std::string &bytes) { return value(KLP_TOKEN_OCTETS, bytes); }
inline Ev param(uint32_t token, value_type_spec_t t, const std::string &text = "") {
    Ev e = structural(KLPX_EV_TYPE_PARAM);
    e.token = token;
    e.type = t;
    e.data = text;
    return e;
}
// The width, base and fraction-bits parameters of an annotation of type t.
inline Ev width(value_type_spec_t t) { return param(KLP_TOKEN_TYPE_WIDTH, t); }
inline Ev base(value_type_spec_t t) { return param(KLP_TOKEN_TYPE_BASE, t); }
inline Ev q(value_type_spec_t t) { return param(KLP_TOKEN_TYPE_Q, t); }
inline Ev unit_param(value_type_spec_t t, const std::string &text, const char *unit = nullptr,
                     const std::string &source = "") {
    Ev e = param(KLP_TOKEN_UNIT, t, text);
    if (unit) e.unit = unit_of(unit);
    e.unit_source = source;
    return e;
}

// The events of an annotation: type_start, type_family, the parameters,
// type_end.
inline std::vector<Ev> ann(value_type_spec_t t, std::vector<Ev> params = {}) {
    std::vector<Ev> v;
    Ev s = structural(KLPX_EV_TYPE_START);
    s.token = KLP_TOKEN_TYPE;
    s.type = t;
    v.push_back(s);
    s.ev = KLPX_EV_TYPE_FAMILY;
    v.push_back(s);
    for (auto &p : params) v.push_back(p);
    s.ev = KLPX_EV_TYPE_END;
    v.push_back(s);
    return v;
}

// Concatenation of events and event lists.
struct Seq {
    std::vector<Ev> v;
    Seq() = default;
    Seq(std::initializer_list<Ev> evs) : v(evs) {}
    Seq &operator+=(const Ev &e) {
        v.push_back(e);
        return *this;
    }
    Seq &operator+=(const std::vector<Ev> &es) {
        v.insert(v.end(), es.begin(), es.end());
        return *this;
    }
    Seq &operator+=(const Seq &s) { return *this += s.v; }
};
template <class T>
Seq operator+(Seq a, const T &b) {
    a += b;
    return a;
}

// A serializer on the heap over a memory sink of `cap` bytes.
struct MemSer {
    std::string buf;
    std::unique_ptr<klpx_serializer_t> ser{new klpx_serializer_t};
    explicit MemSer(bool pretty, klp_unit_flags_t flags = 0, size_t cap = 1 << 20, uint8_t max_rows = 64) {
        buf.assign(cap, '\0');
        klpx_sink_t sink;
        klpx_sink_to_mem(&sink, buf.data(), cap);
        klp_ser_init(ser.get(), &sink, pretty, max_rows, 64, flags);
    }
    // The serializer owns the rescaled text of its last value.
    ~MemSer() { std::free(ser->ser_value_text); }
    MemSer(const MemSer &) = delete;
    MemSer &operator=(const MemSer &) = delete;
    bool write(const Ev &e) {
        const klpx_data_t d = e.record();
        return klp_ser_serialize_event(ser.get(), e.ev, &d);
    }
    uint64_t written() const { return klpx_sink_bytes_written(&ser->sink); }
    std::string text() const { return buf.substr(0, written()); }
};

// Writes every event and finishes: the text, or "FAIL <error name> after
// [text]" at the first refusal.
inline std::string write_all(const Seq &s, bool pretty, klp_unit_flags_t flags = 0) {
    MemSer m(pretty, flags);
    for (const Ev &e : s.v)
        if (!m.write(e)) return std::string("FAIL ") + klp_error_to_string(m.ser->ser_error) + " after [" + m.text() + "]";
    if (!klp_ser_finish_stream(m.ser.get()))
        return std::string("FAIL ") + klp_error_to_string(m.ser->ser_error) + " at finish";
    return m.text();
}

}  // namespace klpx_wtest

#endif

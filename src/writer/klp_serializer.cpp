// The serializer: events become document text, pushed to a sink through a
// 65536-byte buffer (memory sinks are written directly).
#include "klp_serializer.h"

#include "klp_alloc.h"
#include "klp_datetime.h"
#include "klp_io_impl.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// An event record's texts, each read through its length only when its
// pointer is set: a program may hand records with a null text and a length.
inline std::string_view data_of(const klpx_data_t *d) {
    return d->data ? std::string_view(d->data, d->length) : std::string_view();
}
inline std::string_view frac_of(const klpx_data_t *d) {
    return d->frac_data ? std::string_view(d->frac_data, d->frac_length) : std::string_view();
}
inline std::string_view unit_source_of(const klpx_data_t *d) {
    return d->unit_source ? std::string_view(d->unit_source, d->unit_source_length) : std::string_view();
}

// The two stored forms of "no unit": no components, or one dimensionless one.
inline bool is_no_unit(const value_unit_t &u) {
    return u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
}

// Linear membership test over a short brace list of family codes.
inline bool family_is(uint32_t f, std::initializer_list<uint32_t> set) {
    return std::find(set.begin(), set.end(), f) != set.end();
}

// The memory-sink fields, read and written in place in the serializer's
// copy of the sink record.
constexpr size_t kMemPtr = offsetof(klp_sink_impl_t, mem_ptr);
constexpr size_t kMemLeft = offsetof(klp_sink_impl_t, mem_left);
constexpr size_t kMemWritten = offsetof(klp_sink_impl_t, mem_written);

// The fields are copied in and out of the opaque bytes with memcpy, which reads and writes at any
// alignment.
template <class T>
inline T sink_field(const klpx_sink_t &s, size_t off) {
    T v;
    std::memcpy(&v, s._reserved._opaque + off, sizeof v);
    return v;
}
template <class T>
inline void set_sink_field(klpx_sink_t &s, size_t off, T v) {
    std::memcpy(s._reserved._opaque + off, &v, sizeof v);
}

// Reads the memory-sink flag from the serializer's own copy of the sink record, not from the
// caller's.
inline bool sink_is_mem(const klpx_sink_t &s) { return sink_field<bool>(s, offsetof(klp_sink_impl_t, is_mem)); }

// All or nothing into a memory sink.
bool push_mem_direct(klpx_serializer_t *ser, const void *bytes, uint32_t len) {
    // The room check comes before any copy, so a memory sink that is too small receives no partial
    // write. The pointer, the bytes left and the written count always move together.
    const uint64_t left = sink_field<uint64_t>(ser->sink, kMemLeft);
    if (left < len) return false;
    auto *p = sink_field<unsigned char *>(ser->sink, kMemPtr);
    if (p == nullptr || bytes == nullptr) return false;
    std::memcpy(p, bytes, len);
    set_sink_field(ser->sink, kMemPtr, p + len);
    set_sink_field(ser->sink, kMemLeft, left - len);
    set_sink_field(ser->sink, kMemWritten, sink_field<uint64_t>(ser->sink, kMemWritten) + len);
    return true;
}

// Hands len bytes to the sink's push callback; a callback sink is counted
// here, a descriptor sink counts itself.
bool push_block(klpx_serializer_t *ser, const void *bytes, uint32_t len) {
    // A sink with no push callback fails with writing_to_sink. A refusal by the callback itself
    // leaves ser_error as it was.
    if (sink_field<klpx_push_fn>(ser->sink, offsetof(klp_sink_impl_t, push)) == nullptr) {
        ser->ser_error = KLP_ERR_WRITING_TO_SINK;
        return false;
    }
    return klp_sink_push(&ser->sink, bytes, len);
}

bool push_sv(klpx_serializer_t *ser, std::string_view s) {
    return klp_ser_push(ser, s.data(), static_cast<uint32_t>(s.size()));
}

constexpr auto put_decimal = klp_ser_put_decimal;

// 16 bytes hold the 10 decimal digits of any uint32_t; no NUL is written.
bool push_u32(klpx_serializer_t *ser, uint32_t v) {
    char buf[16];
    return klp_ser_push(ser, buf, static_cast<uint32_t>(put_decimal(buf, v) - buf));
}

// Separator before an annotation parameter.
bool push_param_sep(klpx_serializer_t *ser) {
    // The first parameter gets ':' and each later one ','. For example, a width followed by a base
    // comes out as "sint:32,_16".
    const bool ok = klp_ser_push_byte(ser, ser->emitted_type_param ? ',' : ':');
    ser->emitted_type_param = true;
    return ok;
}

const char *family_word(uint32_t f) {
    static const char *const words[] = {"plain", "utf8", "sint", "uint", "float",
                                        "float_fix", "float_dec", "bool", "datetime"};
    // Index 0 and any code past the table give "plain"; otherwise the word at that index, so 3
    // gives "uint".
    return f < sizeof words / sizeof words[0] && f != 0 ? words[f] : "plain";
}

// Renders a unit with the serializer's flag word; the length, or
// KLP_UNIT_TEXT_FAILED.
uint32_t render_unit(klpx_serializer_t *ser, const value_unit_t &u, char *buf) {
    // No parse is asked for, so a cache entry created here is left unparsed until a caller that
    // wants the parse hits it.
    return klp_ser_render_unit(ser, u, buf, nullptr, nullptr);
}

// A byte comparison of the components in use. Two records that klp_unit_equal would accept can
// still differ here.
bool same_record(const value_unit_t &a, const value_unit_t &b) {
    return a.num_components == b.num_components &&
           std::memcmp(a.components, b.components, a.num_components * sizeof a.components[0]) == 0;
}

// The unit parameter of an annotation.
bool write_unit_param(klpx_serializer_t *ser, const klpx_data_t *d) {
    // The text starts as the record's data. When that is empty, it comes from the unit source
    // (with flag word 0) or from rendering the stored unit. When the flags are set, a text that
    // parses is rendered again so the flags apply. Text that does not parse, or is too long, stays
    // as given.
    char rendered[KLP_SER_UNIT_BUF];
    char again[KLP_SER_UNIT_BUF];
    const klp_unit_flags_t flags = ser->unit_flags;
    const std::string_view source = unit_source_of(d);
    std::string_view text = data_of(d);
    bool verbatim_source = false;
    if (text.empty()) {
        if (flags == 0 && !source.empty()) {
            text = source;
            verbatim_source = true;
        } else if (!is_no_unit(d->value_unit)) {
            const uint32_t n = render_unit(ser, d->value_unit, rendered);
            if (n == KLP_UNIT_TEXT_FAILED) {
                ser->ser_error = KLP_ERR_UNIT_ILLEGAL;
                return false;
            }
            text = std::string_view(rendered, n);
        }
        // Nothing to write: emitted_unit stays false, so the value's inline unit is still
        // considered later.
        if (text.empty()) return true;
    }
    if (!verbatim_source) {
        // Datetime annotations keep their unit text as given.
        if (flags != 0 && ser->ann_family != KLP_FAMILY_DATETIME && text.size() < KLP_SER_UNIT_BUF) {
            bool ok = false;
            const value_unit_t u = klp_parse_unit_n(text.data(), static_cast<uint32_t>(text.size()), &ok);
            if (ok) {
                const uint32_t n = render_unit(ser, u, again);
                if (n == KLP_UNIT_TEXT_FAILED) {
                    ser->ser_error = KLP_ERR_UNIT_ILLEGAL;
                    return false;
                }
                text = std::string_view(again, n);
            }
        }
        // In canonical mode "no_unit" is dropped. emitted_unit is still set so that no inline unit
        // follows the value.
        if ((flags & KLP_UNIT_FLAG_CANONICAL) && text == "no_unit") {
            ser->emitted_unit = true;
            return true;
        }
        // With flag word 0 the unit source wins over the data text.
        if (flags == 0 && !source.empty()) text = source;
    }
    // In canonical mode the default ":64" width goes in before the unit when no parameter came
    // first.
    if (!klp_ser_canon_width(ser) || !push_param_sep(ser) || !push_sv(ser, text)) return false;
    ser->emitted_unit = true;
    return true;
}

bool write_type_param(klpx_serializer_t *ser, const klpx_data_t *d) {
    // The width pushes ':' itself because it is the first parameter, and a width of 0 is written
    // as 64. A base that is the canonical default is left out. Fixed-point, decimal-float and
    // datetime families always write "_10". q carries the type's base only for float_fix, else 0.
    const uint32_t fam = d->type.family;
    switch (d->token_type) {
        case KLP_TOKEN_TYPE_WIDTH:
            ser->emitted_type_param = true;
            return klp_ser_push_byte(ser, ':') && push_u32(ser, d->type.width == 0 ? 64 : d->type.width);
        case KLP_TOKEN_TYPE_BASE: {
            if (klp_ser_canon_default_base(ser, d)) return true;
            const bool ten = d->type.base == 0 ||
                             family_is(fam, {KLP_FAMILY_FLOAT_FIX, KLP_FAMILY_FLOAT_DEC, KLP_FAMILY_DATETIME});
            return klp_ser_canon_width(ser) && push_param_sep(ser) && klp_ser_push_byte(ser, '_') &&
                   push_u32(ser, ten ? 10 : d->type.base);
        }
        case KLP_TOKEN_TYPE_Q:
            return klp_ser_canon_width(ser) && push_param_sep(ser) && klp_ser_push_byte(ser, 'q') &&
                   push_u32(ser, fam == KLP_FAMILY_FLOAT_FIX ? d->type.base : 0);
        case KLP_TOKEN_UNIT: return write_unit_param(ser, d);
        // Other parameter tokens write nothing.
        default: return true;
    }
}

// Each chunk is 0x01 followed by the length, low byte first, then the bytes. For example, 300
// bytes get the head 0x01 0x2C 0x01. An empty chunk writes nothing. A chunk over 65536 bytes is
// refused with ser_error left unchanged.
bool write_octet_chunk(klpx_serializer_t *ser, const klpx_data_t *d) {
    const std::string_view bytes = data_of(d);
    if (bytes.empty()) return true;
    if (bytes.size() > 65536) return false;
    const uint32_t len = static_cast<uint32_t>(bytes.size());
    const unsigned char head[3] = {0x01, static_cast<unsigned char>(len & 0xFF),
                                   static_cast<unsigned char>((len >> 8) & 0xFF)};
    return klp_ser_push(ser, head, 3) && klp_ser_push(ser, bytes.data(), len);
}

// A rescaled text replaces the previous one; the serializer owns it.
void keep_value_text(klpx_serializer_t *ser, char *text, uint32_t len) {
    // Frees the previous rescaled text. The serializer owns the new one until the next rescale or
    // until it is destroyed. The unit stored beside it is the one reduced_number recorded.
    klpi::xfree(ser->ser_value_text);
    ser->ser_value_text = text;
    ser->ser_value_len = len;
    ser->ser_value_unit = ser->ser_reduced_unit;
}

// A negative rescale result fails with the code reduced_number left. A positive one writes the
// rescaled text in place of the record's data; zero writes the data as given. In both cases the
// inline unit and value bookkeeping follow.
bool write_string_value(klpx_serializer_t *ser, const klpx_data_t *d) {
    char *text = nullptr;
    uint32_t len = 0;
    const int rescaled = klp_ser_reduced_number(ser, d, &text, &len);
    if (rescaled < 0) return false;
    bool ok;
    if (rescaled > 0) {
        keep_value_text(ser, text, len);
        ok = klp_ser_serialize_string(ser, text, len);
    } else {
        const std::string_view s = data_of(d);
        ok = klp_ser_serialize_string(ser, s.data(), static_cast<uint32_t>(s.size()));
    }
    if (!ok || !klp_ser_append_inline_unit(ser, d)) return false;
    klp_ser_mark_value_done(ser);
    return true;
}

bool write_number_value(klpx_serializer_t *ser, const klpx_data_t *d) {
    // A datetime value with fraction digits is written in civil form by klp_ser_datetime_to_civil
    // (result 1), and the seconds text is then skipped. A negative result is a refusal.
    const int civil = klp_ser_datetime_to_civil(ser, d);
    if (civil < 0) return false;
    if (civil == 0) {
        const std::string_view s = data_of(d);
        // An empty number text writes no digits, but the unit and value bookkeeping still run.
        if (!s.empty()) {
            char *text = nullptr;
            uint32_t len = 0;
            const int rescaled = klp_ser_reduced_number(ser, d, &text, &len);
            if (rescaled < 0) return false;
            bool ok;
            if (rescaled > 0) {
                keep_value_text(ser, text, len);
                // In bases 64 and 85 every rescaled text is quoted: digits
                // such as '5.5' would read back as a decimal number.
                const bool quote = d->type.base > 10 &&
                                   !family_is(d->type.family, {KLP_FAMILY_DATETIME, KLP_FAMILY_FLOAT_FIX,
                                                               KLP_FAMILY_FLOAT_DEC}) &&
                                   (d->type.base == 64 || d->type.base == 85 ||
                                    (!klp_is_special_number_string(text) && !klp_validate_number(text)));
                // A rescaled text is quoted only in bases above 10 outside the datetime and
                // fixed/decimal families. That covers every text in bases 64 and 85, and in other
                // bases any text that is neither a special word nor a valid number literal.
                ok = quote ? klp_ser_serialize_string(ser, text, len) : klp_ser_push(ser, text, len);
            } else {
                ok = push_sv(ser, s);
            }
            if (!ok) return false;
        }
    }
    if (!klp_ser_append_inline_unit(ser, d)) return false;
    klp_ser_mark_value_done(ser);
    return true;
}

bool write_data(klpx_serializer_t *ser, const klpx_data_t *d) {
    if (d->token_type == KLP_TOKEN_OCTETS) return write_octet_chunk(ser, d);
    // After an annotation, write_type_start has already placed the row comma, so it is not emitted
    // again here. Octet chunks skip this step because they sit inside an open octet stream.
    if (!ser->had_type_annotation && !klp_ser_emit_pending_comma(ser)) return false;
    ser->had_type_annotation = false;
    switch (d->token_type) {
        case KLP_TOKEN_STRING:
        case KLP_TOKEN_ARR_STRING: return write_string_value(ser, d);
        case KLP_TOKEN_NUMBER:
        case KLP_TOKEN_ARR_NUMBER: return write_number_value(ser, d);
        case KLP_TOKEN_REFERENCE:
        case KLP_TOKEN_SYMBOL: {
            if (d->token_type == KLP_TOKEN_REFERENCE && !klp_ser_push_byte(ser, '&')) return false;
            if (!push_sv(ser, data_of(d))) return false;
            klp_ser_mark_value_done(ser);
            return true;
        }
        case KLP_TOKEN_NULL:
            // Inside a row, a null is written "null". Outside, nothing is written and only the
            // closing ';' is armed, giving ".a=;".
            if (klp_ser_is_direct_array_element(ser)) {
                if (!push_sv(ser, "null")) return false;
                klp_ser_mark_value_done(ser);
            } else {
                ser->need_semi = true;
            }
            return true;
        case KLP_TOKEN_BOOL: {
            const std::string_view s = data_of(d);
            // Only "true" and "on" give true; any other text, including an empty one, is written
            // false.
            if (!push_sv(ser, s == "true" || s == "on" ? "true" : "false")) return false;
            klp_ser_mark_value_done(ser);
            return true;
        }
        // Unknown token types write nothing but still count as a finished value.
        default: klp_ser_mark_value_done(ser); return true;
    }
}

// ';' and, in pretty mode, a line feed.
bool close_statement(klpx_serializer_t *ser) { return klp_ser_push_byte(ser, ';') && klp_ser_newline(ser); }

bool write_assign_start(klpx_serializer_t *ser, const klpx_data_t *d) {
    // The previous statement's ';' goes out before the next name. The name is written as '.', the
    // record's data and then '=' (with spaces in pretty mode).
    if (ser->need_semi && !close_statement(ser)) return false;
    if (!klp_ser_indent(ser) || !klp_ser_push_byte(ser, '.') || !push_sv(ser, data_of(d)) ||
        !push_sv(ser, ser->pretty ? " = " : "="))
        return false;
    // These flags describe one statement, so each assignment starts them afresh.
    ser->need_semi = false;
    ser->had_type_annotation = false;
    ser->emitted_type_param = false;
    ser->emitted_unit = false;
    return true;
}

// Events that open a value: a struct, a row, an octet stream.
bool open_value(klpx_serializer_t *ser) {
    // The same comma rule as for data: skipped when an annotation already placed it.
    if (!ser->had_type_annotation && !klp_ser_emit_pending_comma(ser)) return false;
    ser->had_type_annotation = false;
    return true;
}

bool write_struct_close(klpx_serializer_t *ser) {
    // A close with no struct open is refused without setting ser_error. The indent drops before
    // the brace so that '}' lines up with its opener.
    if (ser->struct_depth == 0) return false;
    if (ser->indent > 0) ser->indent -= 1;
    if (ser->need_semi && !close_statement(ser)) return false;
    if (!klp_ser_indent(ser) || !klp_ser_push_byte(ser, '}')) return false;
    ser->struct_depth -= 1;
    // The struct counts as a value: ';' is armed and, in a row, the next element needs a comma.
    ser->need_semi = true;
    if (klp_ser_is_direct_array_element(ser)) {
        ser->arr_need_comma[ser->array_depth - 1] = true;
        // The row's saved unit state comes back, as after any other element.
        ser->emitted_unit = ser->arr_emitted_unit[ser->array_depth - 1];
    }
    return true;
}

bool write_row_start(klpx_serializer_t *ser) {
    // The row depth is capped at max_array_nesting, and a deeper row is refused without ser_error.
    // The struct depth at the row's start lets write_dim_start tell its own row from rows inside
    // structs.
    if (ser->array_depth >= ser->max_array_nesting) return false;
    if (!open_value(ser)) return false;
    const uint32_t d = ser->array_depth;
    ser->struct_depth_at_array_start[d] = ser->struct_depth;
    ser->arr_need_comma[d] = false;
    // Saves whether the annotation already carried a unit, so each element of this row starts with
    // that state again.
    ser->arr_emitted_unit[d] = ser->emitted_unit;
    if (!klp_ser_push_byte(ser, '[')) return false;
    ser->array_depth += 1;
    return true;
}

bool write_row_end(klpx_serializer_t *ser) {
    // A row end with no open row writes ']' anyway, without touching the depth.
    if (ser->array_depth > 0) ser->array_depth -= 1;
    const uint32_t d = ser->array_depth;
    if (d < ser->max_array_nesting) ser->emitted_unit = ser->arr_emitted_unit[d];
    if (!klp_ser_push_byte(ser, ']')) return false;
    klp_ser_mark_value_done(ser);
    return true;
}

bool write_dim_start(klpx_serializer_t *ser) {
    // The '/' separator starts a new dimension of the innermost row. The next element goes in
    // without a comma, but only when no struct opened inside that row.
    if (!push_sv(ser, ser->pretty ? " / " : "/")) return false;
    const uint32_t d = ser->array_depth;
    if (d > 0 && d - 1 < ser->max_array_nesting && ser->struct_depth_at_array_start[d - 1] == ser->struct_depth)
        ser->arr_need_comma[d - 1] = false;
    if (d < ser->max_array_nesting) ser->emitted_unit = ser->arr_emitted_unit[d];
    return true;
}

bool write_type_start(klpx_serializer_t *ser) {
    // The row comma goes before '<'. had_type_annotation then stops write_data and open_value from
    // emitting it again.
    if (!klp_ser_emit_pending_comma(ser)) return false;
    ser->emitted_unit = false;
    ser->had_type_annotation = true;
    ser->emitted_type_param = false;
    if (!klp_ser_push_byte(ser, '<')) return false;
    // The offset just after '<' marks where the annotation's length is counted from.
    ser->ann_start = klp_ser_output_offset(ser);
    return true;
}

bool write_type_end(klpx_serializer_t *ser) {
    if (!klp_ser_canon_width(ser)) return false;
    // The annotation's text after '<', including a canonical ":64" added just above, must stay
    // under 256 bytes. At 256 it is refused with type_too_long.
    if (klp_ser_output_offset(ser) - ser->ann_start >= 256) {
        ser->ser_error = KLP_ERR_TYPE_TOO_LONG;
        return false;
    }
    return klp_ser_push_byte(ser, '>') && klp_ser_space(ser);
}

// Civil date and time of the seconds of a datetime value, or false when the
// conversion gives no valid date.
bool civil_of(const klpx_data_t *d, int64_t seconds, klp_datetime_t &dt) {
    // The epoch 36204 goes through the TAI-to-UTC conversion, and every other epoch through the
    // plain epoch conversion. Only month and day ranges are checked, not the length of the month.
    dt = klp_datetime_t{};
    const klp_epoch_t epoch = klpx_datetime_epoch_mjd(d->type);
    if (epoch == 36204) {
        klp_dt_tai_seconds_to_utc(&dt, seconds);
    } else {
        klp_dt_epoch_seconds_to_datetime(&dt, epoch, seconds);
    }
    return dt.date.month >= 1 && dt.date.month <= 12 && dt.date.day >= 1 && dt.date.day <= 31;
}

}  // namespace

extern "C" {

void klp_ser_init(klpx_serializer_t *ser, const klpx_sink_t *sink, bool pretty, uint8_t max_array_nesting,
                  uint8_t max_struct_nesting, klp_unit_flags_t unit_flags) {
    // Only the head of the record needs clearing; the output buffer is
    // written before it is read.
    std::memset(static_cast<void *>(ser), 0, offsetof(klpx_serializer_t, wbuf));
    ser->wbuf_pos = 0;
    if (sink) klp_ser_set_sink(ser, sink);
    ser->pretty = pretty;
    ser->max_array_nesting = max_array_nesting;
    ser->max_struct_nesting = max_struct_nesting;
    ser->unit_flags = unit_flags;
}

void klp_ser_set_sink(klpx_serializer_t *ser, const klpx_sink_t *sink) {
    ser->sink = *sink;
    // Only a non-memory sink with a push callback goes through the 65536-byte buffer.
    ser->buffered = !sink_is_mem(ser->sink) && sink_field<klpx_push_fn>(ser->sink, offsetof(klp_sink_impl_t, push)) != nullptr;
}

uint32_t klp_ser_render_unit(klpx_serializer_t *ser, const value_unit_t &u, char *buf, value_unit_t *parsed,
                             bool *parsed_ok) {
    // A four-entry cache keyed by the exact component bytes. A hit copies the stored text and
    // parses it once, only when a caller first asks for the parse.
    if (u.num_components > KLP_UNIT_MAX_COMPONENTS) return KLP_UNIT_TEXT_FAILED;
    for (auto &c : ser->render_cache) {
        if (!c.used || !same_record(c.unit, u)) continue;
        std::memcpy(buf, c.text, c.len);
        buf[c.len] = '\0';
        if (parsed) {
            if (!c.parsed) {
                c.parse = klp_parse_unit_n(c.text, c.len, &c.parsed_ok);
                c.parsed = true;
            }
            *parsed = c.parse;
            *parsed_ok = c.parsed_ok;
        }
        return c.len;
    }
    const uint32_t n = klp_unit_to_string_ex(u, buf, KLP_SER_UNIT_BUF, ser->unit_flags);
    // A failed render gives an empty parsed record and parsed_ok false.
    if (parsed) *parsed = n == KLP_UNIT_TEXT_FAILED ? value_unit_t{} : klp_parse_unit_n(buf, n, parsed_ok);
    if (parsed && n == KLP_UNIT_TEXT_FAILED) *parsed_ok = false;
    // Failures and texts too long for a cache slot are returned without being cached.
    if (n == KLP_UNIT_TEXT_FAILED || n >= sizeof ser->render_cache[0].text) return n;
    auto &c = ser->render_cache[ser->render_next];
    // Slots are replaced in turn: a fifth distinct unit overwrites the first slot.
    ser->render_next = static_cast<uint8_t>((ser->render_next + 1) % 4);
    c.used = true;
    c.len = static_cast<uint8_t>(n);
    c.unit.num_components = u.num_components;
    std::memcpy(c.unit.components, u.components, u.num_components * sizeof u.components[0]);
    std::memcpy(c.text, buf, n);
    // Records whether the parse was stored, so a later hit that wants it parses only when this
    // call did not.
    c.parsed = parsed != nullptr;
    if (parsed) {
        c.parse = *parsed;
        c.parsed_ok = *parsed_ok;
    }
    return n;
}

uint64_t klp_ser_output_offset(const klpx_serializer_t *ser) { return klp_ser_offset(*ser); }

bool klp_ser_push_out(klpx_serializer_t *ser, const void *bytes, uint32_t len) {
    // Zero bytes succeed at once, even on a sink with no push callback.
    if (len == 0) return true;
    if (sink_is_mem(ser->sink)) return push_mem_direct(ser, bytes, len);
    if (sink_field<klpx_push_fn>(ser->sink, offsetof(klp_sink_impl_t, push)) == nullptr) {
        ser->ser_error = KLP_ERR_WRITING_TO_SINK;
        return false;
    }
    const auto *p = static_cast<const uint8_t *>(bytes);
    while (len > 0) {
        // A block left full by a refused push is offered again first.
        if (ser->wbuf_pos == KLP_SER_WBUF_SIZE) {
            if (!push_block(ser, ser->wbuf, KLP_SER_WBUF_SIZE)) return false;
            ser->wbuf_pos = 0;
        }
        if (ser->wbuf_pos == 0 && len >= KLP_SER_WBUF_SIZE) {
            // Whole blocks go out without a copy: the sink sees the same pushes.
            if (!push_block(ser, p, KLP_SER_WBUF_SIZE)) return false;
            p += KLP_SER_WBUF_SIZE;
            len -= KLP_SER_WBUF_SIZE;
            continue;
        }
        const uint32_t n = std::min(len, KLP_SER_WBUF_SIZE - ser->wbuf_pos);
        // Copies as much as fits. For example, with 65530 bytes buffered and 10 to write, 6 go in
        // and the rest wait for the next pass.
        std::memcpy(ser->wbuf + ser->wbuf_pos, p, n);
        ser->wbuf_pos += n;
        p += n;
        len -= n;
        // A buffer that has just filled goes out at once. If the sink refuses it, the buffer stays
        // full and the bytes already copied are counted as taken.
        if (ser->wbuf_pos == KLP_SER_WBUF_SIZE) {
            if (!push_block(ser, ser->wbuf, KLP_SER_WBUF_SIZE)) return false;
            ser->wbuf_pos = 0;
        }
    }
    return true;
}

// Two characters for each value from 0 to 99: the pair for r starts at index 2*r.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// (std::to_chars would put a libstdc++ table among the shared library's
// exported symbols.)
char *klp_ser_put_decimal(char *p, uint64_t v) {
    static constexpr uint64_t kPow10[20] = {1u,
                                            10u,
                                            100u,
                                            1000u,
                                            10000u,
                                            100000u,
                                            1000000u,
                                            10000000u,
                                            100000000u,
                                            1000000000u,
                                            10000000000u,
                                            100000000000u,
                                            1000000000000u,
                                            10000000000000u,
                                            100000000000000u,
                                            1000000000000000u,
                                            10000000000000000u,
                                            100000000000000000u,
                                            1000000000000000000u,
                                            10000000000000000000u};
    // The digit count from the bit length: bits * log10(2), then one more
    // when v reaches the next power of ten.
    const uint32_t bits = 64 - static_cast<uint32_t>(__builtin_clzll(v | 1));
    // v = 1000 has 10 bits: 10*1233>>12 gives 3, and 1000 reaches kPow10[3], so n is 4. For v =
    // 999, n stays 3. For v = 0, n comes out 0 and is raised to 1. The caller needs room for up to
    // 20 characters; no NUL is written.
    uint32_t n = (bits * 1233) >> 12;
    n += v >= kPow10[n];
    if (n == 0) n = 1;
    char *const end = p + n;
    char *q = end;
    // Digits are written from the end, two per division by 100. The last one or two digits go to
    // the front.
    while (v >= 100) {
        const auto r = static_cast<unsigned>(v % 100);
        v /= 100;
        q -= 2;
        q[0] = kPairs[2 * r];
        q[1] = kPairs[2 * r + 1];
    }
    if (v >= 10) {
        q[-2] = kPairs[2 * v];
        q[-1] = kPairs[2 * v + 1];
    } else {
        q[-1] = static_cast<char>('0' + v);
    }
    return end;
}

// Hands out room for up to max bytes to be written in place. The caller must then call
// klp_ser_commit with the count actually used. Null means there is no such room, and the caller
// goes through klp_ser_push instead.
uint8_t *klp_ser_reserve(klpx_serializer_t *ser, uint32_t max) {
    if (sink_field<klpx_push_fn>(ser->sink, offsetof(klp_sink_impl_t, push)) == nullptr) return nullptr;
    if (sink_is_mem(ser->sink)) {
        if (sink_field<uint64_t>(ser->sink, kMemLeft) < max) return nullptr;
        return sink_field<unsigned char *>(ser->sink, kMemPtr);
    }
    // The buffer must not fill: a full buffer goes to the sink at once.
    if (max >= KLP_SER_WBUF_SIZE - ser->wbuf_pos) return nullptr;
    return ser->wbuf + ser->wbuf_pos;
}

void klp_ser_commit(klpx_serializer_t *ser, uint32_t n) {
    if (sink_is_mem(ser->sink)) {
        set_sink_field(ser->sink, kMemPtr, sink_field<unsigned char *>(ser->sink, kMemPtr) + n);
        set_sink_field(ser->sink, kMemLeft, sink_field<uint64_t>(ser->sink, kMemLeft) - n);
        set_sink_field(ser->sink, kMemWritten, sink_field<uint64_t>(ser->sink, kMemWritten) + n);
    } else {
        // Within the room reserve promised, so the buffer stays short of full.
        ser->wbuf_pos += n;
    }
}

bool klp_ser_push_byte_out(klpx_serializer_t *ser, uint8_t b) {
    if (sink_is_mem(ser->sink)) return push_mem_direct(ser, &b, 1);
    // The fast path stores a byte only while at least two bytes are free, so it never fills the
    // buffer. Any other case goes through klp_ser_push_out, which pushes a full buffer.
    if (ser->wbuf_pos < KLP_SER_WBUF_SIZE - 1 &&
        sink_field<klpx_push_fn>(ser->sink, offsetof(klp_sink_impl_t, push)) != nullptr) {
        ser->wbuf[ser->wbuf_pos++] = b;
        return true;
    }
    return klp_ser_push_out(ser, &b, 1);
}

bool klp_ser_push_str(klpx_serializer_t *ser, const char *text) {
    // A null text writes nothing and succeeds.
    if (text == nullptr) return true;
    return klp_ser_push(ser, text, static_cast<uint32_t>(std::strlen(text)));
}

bool klp_ser_flush_wbuf(klpx_serializer_t *ser) {
    if (ser->wbuf_pos == 0) return true;
    // A partly filled buffer goes out as one short block. On refusal its bytes stay, so a later
    // call offers them again.
    if (!push_block(ser, ser->wbuf, ser->wbuf_pos)) return false;
    ser->wbuf_pos = 0;
    return true;
}

bool klp_ser_finish_stream(klpx_serializer_t *ser) {
    // Closes a statement still waiting for its ';', then flushes. The serializer's finished flag
    // is not set here.
    if (ser->need_semi) {
        if (!close_statement(ser)) return false;
        ser->need_semi = false;
    }
    return klp_ser_flush_wbuf(ser);
}

bool klp_ser_emit_version(klpx_serializer_t *ser, uint16_t major, uint16_t minor) {
    // Written only before any output and only once, as "#!kelpix major.minor" and a line feed. At
    // most 21 bytes, which fits line.
    if (ser->finished || ser->stream_begun || ser->version_emitted) return false;
    char line[32];
    char *p = line;
    std::memcpy(p, "#!kelpix ", 9);
    p += 9;
    p = put_decimal(p, major);
    *p++ = '.';
    p = put_decimal(p, minor);
    *p++ = '\n';
    if (!klp_ser_push(ser, line, static_cast<uint32_t>(p - line))) return false;
    ser->version_emitted = true;
    ser->version_major = major;
    ser->version_minor = minor;
    return true;
}

bool klp_ser_serialize_string(klpx_serializer_t *ser, const char *data, uint32_t len) {
    if (!klp_ser_push_byte(ser, '"')) return false;
    if (data == nullptr) len = 0;
    // Plain bytes between escapes go out in one push. For example, a"b is written as "a\"b" in
    // three pushes plus the quotes. Bytes outside the seven listed pass through raw.
    uint32_t run = 0;  // start of the pending run of plain bytes
    for (uint32_t i = 0; i < len; ++i) {
        char esc;
        switch (static_cast<unsigned char>(data[i])) {
            case 0x09: esc = 't'; break;
            case 0x0A: esc = 'n'; break;
            case 0x0B: esc = 'v'; break;
            case 0x0C: esc = 'f'; break;
            case 0x0D: esc = 'r'; break;
            case 0x22: esc = '"'; break;
            case 0x5C: esc = '\\'; break;
            default: continue;
        }
        const char pair[2] = {'\\', esc};
        if (!klp_ser_push(ser, data + run, i - run) || !klp_ser_push(ser, pair, 2)) return false;
        run = i + 1;
    }
    return klp_ser_push(ser, data + run, len - run) && klp_ser_push_byte(ser, '"');
}

bool klp_ser_is_direct_array_element(const klpx_serializer_t *ser) { return klp_ser_direct_in_row(*ser); }

bool klp_ser_emit_pending_comma(klpx_serializer_t *ser) {
    // A comma (followed by a space in pretty mode) is written only for a direct element of a row
    // that already holds one, and then it is disarmed.
    if (!klp_ser_is_direct_array_element(ser)) return true;
    const uint32_t row = ser->array_depth - 1;
    if (!ser->arr_need_comma[row]) return true;
    ser->arr_need_comma[row] = false;
    return klp_ser_push_byte(ser, ',') && klp_ser_space(ser);
}

void klp_ser_mark_value_done(klpx_serializer_t *ser) {
    // Every value arms ';'. In a row it also arms the next comma and restores the row's saved unit
    // state.
    ser->need_semi = true;
    if (klp_ser_is_direct_array_element(ser)) {
        const uint32_t row = ser->array_depth - 1;
        ser->arr_need_comma[row] = true;
        ser->emitted_unit = ser->arr_emitted_unit[row];
    }
}

bool klp_ser_append_inline_unit(klpx_serializer_t *ser, const klpx_data_t *d) {
    // A unit already written in the annotation, or no unit at all, adds nothing. Inside a row an
    // inline unit is refused with unit_illegal.
    if (ser->emitted_unit || is_no_unit(d->value_unit)) return true;
    if (klp_ser_is_direct_array_element(ser)) {
        ser->ser_error = KLP_ERR_UNIT_ILLEGAL;
        return false;
    }
    const std::string_view source = unit_source_of(d);
    // With flag word 0, the source text is written verbatim after a space.
    if (ser->unit_flags == 0 && !source.empty()) return klp_ser_push_byte(ser, ' ') && push_sv(ser, source);
    char buf[KLP_SER_UNIT_BUF];
    const uint32_t n = render_unit(ser, d->value_unit, buf);
    // Over 255 rendered bytes is unit_too_long. A failed or empty rendering is unit_illegal.
    if (n != KLP_UNIT_TEXT_FAILED && n > 255) {
        ser->ser_error = KLP_ERR_UNIT_TOO_LONG;
        return false;
    }
    if (n == KLP_UNIT_TEXT_FAILED || n == 0) {
        ser->ser_error = KLP_ERR_UNIT_ILLEGAL;
        return false;
    }
    const std::string_view text(buf, n);
    // A unit that renders as "no_unit" writes nothing.
    if (text == "no_unit") return true;
    return klp_ser_push_byte(ser, ' ') && push_sv(ser, text);
}

bool klp_ser_space(klpx_serializer_t *ser) { return !ser->pretty || klp_ser_push_byte(ser, ' '); }

bool klp_ser_newline(klpx_serializer_t *ser) { return !ser->pretty || klp_ser_push_byte(ser, '\n'); }

bool klp_ser_indent(klpx_serializer_t *ser) {
    if (!ser->pretty) return true;
    static const char tabs[64] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                  '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                  '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                  '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                  '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
    // Tabs are pushed in runs of at most 64. For example, indent 70 takes a run of 64 and a run of
    // 6.
    for (uint32_t left = ser->indent; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, 64);
        if (!klp_ser_push(ser, tabs, n)) return false;
        left -= n;
    }
    return true;
}

bool klp_ser_family_has_width(value_type_family_t family) {
    return family_is(family, {KLP_FAMILY_SINT, KLP_FAMILY_UINT, KLP_FAMILY_FLOAT, KLP_FAMILY_FLOAT_FIX,
                              KLP_FAMILY_FLOAT_DEC, KLP_FAMILY_DATETIME});
}

bool klp_ser_canon_width(klpx_serializer_t *ser) {
    // In canonical mode, an annotation of a family with a width that has no parameter yet gets
    // ":64". It runs before each later parameter and at the annotation's end, so the width always
    // comes first.
    if (!(ser->unit_flags & KLP_UNIT_FLAG_CANONICAL) || ser->emitted_type_param ||
        !klp_ser_family_has_width(ser->ann_family))
        return true;
    ser->emitted_type_param = true;
    return push_sv(ser, ":64");
}

bool klp_ser_canon_default_base(const klpx_serializer_t *ser, const klpx_data_t *d) {
    // In canonical mode, base 10 (or 0, or a family fixed at 10) is left out of sint, uint and
    // float annotations.
    if (!(ser->unit_flags & KLP_UNIT_FLAG_CANONICAL)) return false;
    if (!family_is(ser->ann_family, {KLP_FAMILY_SINT, KLP_FAMILY_UINT, KLP_FAMILY_FLOAT})) return false;
    return d->type.base == 0 || d->type.base == 10 ||
           family_is(d->type.family, {KLP_FAMILY_FLOAT_FIX, KLP_FAMILY_FLOAT_DEC, KLP_FAMILY_DATETIME});
}

int klp_ser_datetime_to_civil(klpx_serializer_t *ser, const klpx_data_t *d) {
    const std::string_view frac = frac_of(d);
    if (d->type.family != KLP_FAMILY_DATETIME || frac.empty()) return 0;
    // A value with fraction digits is written in civil form or not at all:
    // as bare seconds it would lose its fraction.
    const klp_epoch_t epoch = klpx_datetime_epoch_mjd(d->type);
    // For these four epochs, a value with fraction digits is refused with
    // datetime_literal_unsupported_epoch.
    if (epoch == 44244 || epoch == 50083 || epoch == 51412 || epoch == 53736) {
        ser->ser_error = KLP_ERR_DATETIME_LITERAL_UNSUPPORTED_EPOCH;
        return -1;
    }
    // Preset so that every early refusal below reports invalid_datetime_literal; it is cleared
    // only once the civil date is known.
    ser->ser_error = KLP_ERR_INVALID_DATETIME_LITERAL;
    const std::string_view secs = data_of(d);
    // At most 23 characters of seconds, so text keeps room for its NUL.
    if (d->data == nullptr || secs.empty() || secs.size() > 23) return -1;
    for (const char c : frac)
        if (c < '0' || c > '9') return -1;
    char text[24];
    std::memcpy(text, secs.data(), secs.size());
    text[secs.size()] = '\0';
    int64_t seconds = 0;
    // An embedded NUL would cut the text short for klp_parse_int64, so such a value is refused.
    if (std::memchr(text, 0, secs.size()) != nullptr || !klp_parse_int64(text, d->type, &seconds)) return -1;
    klp_datetime_t dt;
    if (!civil_of(d, seconds, dt) || dt.date.year < 0 || dt.date.year > 9999) return -1;
    ser->ser_error = KLP_ERR_NONE;
    char buf[32];
    // Writes four-digit year, month, day, 'T', hours, minutes, seconds and a '.'. The fraction
    // digits and 'Z' follow as given.
    const int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.",
                                static_cast<long long>(dt.date.year), static_cast<long long>(dt.date.month),
                                static_cast<long long>(dt.date.day), static_cast<long long>(dt.hour),
                                static_cast<long long>(dt.minute), static_cast<long long>(dt.second));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
        ser->ser_error = KLP_ERR_INVALID_DATETIME_LITERAL;
        return -1;
    }
    if (!klp_ser_push(ser, buf, static_cast<uint32_t>(n)) || !push_sv(ser, frac) || !klp_ser_push_byte(ser, 'Z'))
        return -1;
    return 1;
}

bool klp_ser_serialize_event(klpx_serializer_t *ser, klpx_event_t ev, const klpx_data_t *d) {
    // A null record is read as an empty one, so every handler can read its fields.
    static const klpx_data_t kNone{};
    if (d == nullptr) d = &kNone;
    switch (ev) {
        case KLPX_EV_ASSIGN_START: return write_assign_start(ser, d);
        case KLPX_EV_OCTET_START:
            // An octet stream opens and closes with a 0x00 byte, and the chunks in between each
            // start with 0x01.
            if (!open_value(ser) || !klp_ser_push_byte(ser, 0x00)) return false;
            ser->in_octet_stream = true;
            return true;
        case KLPX_EV_OCTET_END:
            if (!klp_ser_push_byte(ser, 0x00)) return false;
            ser->in_octet_stream = false;
            klp_ser_mark_value_done(ser);
            return true;
        case KLPX_EV_STRUCT_OPEN:
            // Opening a struct clears need_semi, so its first member gets no ';' before it.
            if (!open_value(ser) || !klp_ser_push_byte(ser, '{') || !klp_ser_newline(ser)) return false;
            ser->indent += 1;
            ser->struct_depth += 1;
            ser->need_semi = false;
            return true;
        case KLPX_EV_STRUCT_CLOSE: return write_struct_close(ser);
        case KLPX_EV_ARRAY_ROW_START: return write_row_start(ser);
        case KLPX_EV_ARRAY_ROW_END: return write_row_end(ser);
        case KLPX_EV_ARRAY_DIM_START: return write_dim_start(ser);
        case KLPX_EV_DATA: return write_data(ser, d);
        case KLPX_EV_TYPE_START: return write_type_start(ser);
        case KLPX_EV_TYPE_END: return write_type_end(ser);
        case KLPX_EV_TYPE_FAMILY:
            // A family beyond the known ones is written "plain" and treated as none.
            ser->ann_family = d->type.family <= KLP_FAMILY_DATETIME ? static_cast<value_type_family_t>(d->type.family)
                                                                    : KLP_FAMILY_NONE;
            return klp_ser_push_str(ser, family_word(d->type.family));
        case KLPX_EV_TYPE_PARAM: return write_type_param(ser, d);
        default: return true;  // stream_start, stream_end and unknown events write nothing
    }
}

}

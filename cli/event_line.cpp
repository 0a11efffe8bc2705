// Display lines of the events command.
#include "event_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *event_names[] = {
    "stream_start", "assign_start", "octet_start",     "octet_end", "struct_open",
    "struct_close", "array_row_start", "array_row_end", "array_dim_start", "data",
    "type_start",   "type_end",     "type_family",     "type_param", "stream_end",
};

constexpr const char *token_names[] = {
    "identifier", "string", "number", "symbol",     "reference", "arr_number", "arr_string", "type",  "octets",
    "null",       "structure", "unit", "type_width", "type_base", "type_q",     "bool",       "unknown",
};

// Family names by value_type_family_t; 0 (none) is never shown.
constexpr const char *family_names[] = {
    nullptr, "utf8", "sint", "uint", "float", "float_fix", "float_dec", "bool", "datetime",
};

// Caps of the value texts shown.
constexpr uint32_t text_cap = 60;       // bytes of a token's text
constexpr size_t text_stop = 507;       // no further text byte once the line is longer
constexpr uint32_t converted_cap = 40;  // bytes of a converted value
constexpr size_t converted_stop = 504;  // no further converted byte once the line is this long

constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view arrow = " \u2192 ";

// A line being built in a fixed buffer. Every append stops at the buffer's
// end; a cut never leaves half a UTF-8 character behind.
class Line {
public:
    explicit Line(char *buf) : buf_(buf) { buf_[0] = '\0'; }

    size_t size() const { return len_; }

    void append(std::string_view s) {
        size_t n = s.size();
        const size_t room = evt_line_size - 1 - len_;
        if (n > room) {
            n = room;
            // Back off to the start of a character the cut would split.
            size_t k = n;
            while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
            n = k;
        }
        std::memcpy(buf_ + len_, s.data(), n);
        len_ += n;
        buf_[len_] = '\0';
    }

    void appendf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[evt_line_size];
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        if (n <= 0) return;
        append(std::string_view(tmp, static_cast<size_t>(n) < sizeof tmp ? static_cast<size_t>(n) : sizeof tmp - 1));
    }

    // A token's text between double quotes: printable ASCII as it is, every
    // other byte as \xNN, at most text_cap bytes and an ellipsis after a
    // longer text.
    void quoted_text(const char *text, uint32_t length) {
        static const char hex[] = "0123456789abcdef";
        append("\"");
        const uint32_t shown = length < text_cap ? length : text_cap;
        for (uint32_t i = 0; i < shown && len_ <= text_stop; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c <= 0x7E) {
                append(std::string_view(reinterpret_cast<const char *>(&text[i]), 1));
            } else {
                const char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
                append(std::string_view(esc, 4));
            }
        }
        if (length > text_cap) append(ellipsis);
        append("\"");
    }

    // A converted value between double quotes, copied as it is, at most
    // converted_cap bytes and an ellipsis after a longer one.
    void converted_text(const char *text, uint32_t length) {
        append("\"");
        const uint32_t shown = length < converted_cap ? length : converted_cap;
        for (uint32_t i = 0; i < shown && len_ < converted_stop; ++i) append(std::string_view(&text[i], 1));
        if (length > converted_cap) append(ellipsis);
        append("\"");
    }

private:
    char *buf_;
    size_t len_ = 0;
};

bool is_type_event(klpx_event_t ev) {
    return ev == KLPX_EV_TYPE_START || ev == KLPX_EV_TYPE_END || ev == KLPX_EV_TYPE_FAMILY;
}

bool has_base_unit(const value_unit_t &u) {
    const uint32_t n = u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
    for (uint32_t i = 0; i < n; ++i)
        if (u.components[i].base != 0) return true;
    return false;
}

// The annotation in force: " <family>" and, for numbers, ":width,_base,unit".
void append_annotation(Line &line, const klpx_data_t &d) {
    const uint32_t family = d.type.family;
    line.append(" <");
    line.append(family < sizeof family_names / sizeof family_names[0] ? family_names[family] : "ILLEGAL");
    if (family >= KLP_FAMILY_SINT && family <= KLP_FAMILY_FLOAT_DEC) {
        const unsigned width = d.type.width == 0 ? 64u : d.type.width;
        const bool decimal = family == KLP_FAMILY_FLOAT_FIX || family == KLP_FAMILY_FLOAT_DEC || d.type.base == 0;
        line.appendf(":%u,_%u", width, decimal ? 10u : d.type.base);
        if (has_base_unit(d.value_unit)) {
            char unit[2048];
            const uint32_t n = klp_unit_to_string(d.value_unit, unit, sizeof unit);
            line.append(",");
            line.append(n != KLP_UNIT_TEXT_FAILED ? std::string_view(unit, n) : std::string_view("<unprintable unit>"));
        } else {
            line.append(",no_unit");
        }
    }
    line.append(">");
}

void append_conversion(Line &line, const klpx_data_t &d) {
    line.append(arrow);
    if (d.conv.text != nullptr)
        line.converted_text(d.conv.text, d.conv.length);
    else
        line.append("<non-terminating>");
    char unit[2048];
    const uint32_t n = klp_unit_to_string(d.conv.unit, unit, sizeof unit);
    if (n != KLP_UNIT_TEXT_FAILED && n != 0) {
        line.append(" ");
        line.append(std::string_view(unit, n));
    }
    if (d.conv.base != 0) line.appendf(" _%u", d.conv.base);
}

}  // namespace

const char *evt_ev_str(klpx_event_t ev) {
    const auto i = static_cast<uint32_t>(ev);
    return i < sizeof event_names / sizeof event_names[0] ? event_names[i] : "?";
}

const char *evt_tok_str(uint32_t token_type) {
    return token_type < sizeof token_names / sizeof token_names[0] ? token_names[token_type] : "?";
}

void evt_format_token(const klpx_data_t *d, klpx_event_t ev, char out[evt_line_size]) {
    static const klpx_data_t empty{};
    if (d == nullptr) d = &empty;
    Line line(out);
    const uint32_t tok = d->token_type;
    line.appendf("%-15s %-13s", evt_ev_str(ev), evt_tok_str(tok));

    if (tok == KLP_TOKEN_TYPE_WIDTH) {
        line.appendf("%u", d->type.width);
    } else if (tok == KLP_TOKEN_TYPE_BASE) {
        line.appendf("%u", d->type.base);
    } else if (tok == KLP_TOKEN_UNIT) {
        if (d->data != nullptr && d->length != 0) line.quoted_text(d->data, d->length);
    } else if (!is_type_event(ev)) {
        if (tok == KLP_TOKEN_OCTETS)
            line.appendf("<%u bytes>", d->length == 0 ? 65536u : d->length);
        else if (d->data != nullptr && d->length != 0)
            line.quoted_text(d->data, d->length);
    }

    if (d->type.family != KLP_FAMILY_NONE && tok != KLP_TOKEN_UNIT && tok != KLP_TOKEN_TYPE_WIDTH &&
        tok != KLP_TOKEN_TYPE_BASE)
        append_annotation(line, *d);

    if (d->converted) append_conversion(line, *d);
}

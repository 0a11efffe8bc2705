// convert, JSON to document: every JSON member becomes an assignment written
// through a writer in pretty form; the finished text must read back as a
// document before a byte of it reaches standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "convert.h"
#include "json_reader.h"
#include "kelpix.h"
#include "kelpix_dom.h"
#include "klp_int.h"

namespace {

// Output totals must stay below this: buffer_push refuses a push that would bring the length to it
// or past it, and convert_json_text refuses a written-byte count that reaches it.
constexpr uint64_t four_gib = 4294967296u;
// The widest width write_wide_integer will choose; widths double from 128, so the candidates are
// 128, 256, 512 and so on up to this value.
constexpr uint32_t max_int_bits = 32768;

// The growing output buffer behind the writer's callback sink. It refuses to
// grow to 4 GiB, the most the self-check can read.
struct out_buffer {
    // Owned heap block, null until the first non-empty push, and freed by the destructor on every
    // return path of convert_json_text.
    char *data = nullptr;
    // len bytes of cap are in use; cap starts at 65536 and only ever doubles.
    size_t len = 0, cap = 0;
    // Set only by the size limit, so convert_json_text can tell that refusal apart from an
    // allocation failure or any other writer error.
    bool too_large = false;
    ~out_buffer() { std::free(data); }
};

// The writer's sink callback: appends len bytes to the out_buffer held as userdata, and a false
// return makes the writer's write fail.
bool buffer_push(klpx_sink_t *s, const void *buf, uint32_t len) {
    auto *b = static_cast<out_buffer *>(klpx_sink_get_userdata(s));
    if (len == 0) return true;
    // Checked before any growth, so too_large means the size limit alone and never a failed
    // realloc.
    if (b->len + len >= four_gib) {
        b->too_large = true;
        return false;
    }
    if (b->len + len > b->cap) {
        // Doubles until the new length fits: with cap 65536 and len 65000, a push of 1000 bytes
        // needs 66000, so cap becomes 131072.
        size_t cap = b->cap == 0 ? 65536 : b->cap;
        while (cap < b->len + len) cap *= 2;
        void *p = std::realloc(b->data, cap);
        // On failure realloc leaves the old block in place, still owned and freed by the
        // destructor.
        if (p == nullptr) return false;
        b->data = static_cast<char *>(p);
        b->cap = cap;
    }
    std::memcpy(b->data + b->len, buf, len);
    b->len += len;
    return true;
}

// Every byte already sits in out_buffer, so a flush has nothing to do.
bool buffer_flush(klpx_sink_t *) { return true; }

// Wraps one writer event: token, type and NUL-terminated text go into a data record; a null text
// becomes the empty string with length 0, so structural events pass nullptr.
bool event(klpx_writer_t *w, klpx_event_t ev, uint32_t token, value_type_spec_t type, const char *text) {
    klpx_data_t d{};
    d.token_type = token;
    d.type = type;
    d.data = text != nullptr ? text : "";
    d.length = static_cast<uint32_t>(std::strlen(d.data));
    return klpx_write_event(w, ev, &d);
}

// Starts an assignment whose key text is sent as an identifier token.
bool emit_key(klpx_writer_t *w, const char *key) { return event(w, KLPX_EV_ASSIGN_START, KLP_TOKEN_IDENTIFIER, {}, key); }

// The events of an annotation without unit: the family, and the width when
// there is one.
bool emit_annotation(klpx_writer_t *w, value_type_spec_t vt) {
    // The empty value_unit_t{} is passed as the unit, so no unit is written.
    return klpx_write_type_annotation(w, vt, value_unit_t{});
}

// An annotated number: the annotation, then the value.
bool emit_numeric(klpx_writer_t *w, value_type_spec_t vt, const char *text, uint32_t token) {
    // The && stops after a failed annotation, so no value event follows it.
    return emit_annotation(w, vt) && event(w, KLPX_EV_DATA, token, vt, text);
}

// A type spec with the given family and width and its third member zero; the member writers pass
// width 0 for the plain families.
constexpr value_type_spec_t type_of(uint32_t family, uint32_t width = 0) { return {family, width, 0}; }

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The identifier byte rule (well-formed UTF-8 is the writer's own check).
bool is_identifier(const char *key) {
    // The first byte must be an ASCII letter, '_' or a byte from 0xC3 to 0xF4 (UTF-8 lead bytes,
    // 0xC2 excluded); an empty key fails at once.
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    if (p[0] == 0 || !(is_letter(p[0]) || p[0] == '_' || (p[0] >= 0xC3 && p[0] <= 0xF4))) return false;
    for (++p; *p != 0; ++p) {
        const unsigned char c = *p;
        // Later bytes also allow digits, '+', '-' and any byte from 0x80 except 0xC2, which lets
        // continuation bytes through: "a-1" and "_x+" pass, while "1a" and "a.b" fail.
        const bool ok = is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-' ||
                        (c >= 0x80 && c != 0xC2);
        if (!ok) return false;
    }
    return true;
}

// Refuses control bytes 0x01 to 0x08, 0x0E to 0x1F and 0x7F (tab through carriage return may
// stay), then any text klp_validate_string rejects; each complaint names the key json_key_name
// gives.
bool json_string_fits_klpx(const char *text) {
    // The length ends at the first NUL byte, and only those bytes are checked.
    const size_t len = std::strlen(text);
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x1F) || c == 0x7F) {
            cwe("convert: the JSON string under key '%s' contains the control character U+%04X, which a kelpix "
                "string cannot carry\n",
                json_key_name(), c);
            return false;
        }
    }
    if (!klp_validate_string(text, len)) {
        cwe("convert: the JSON string under key '%s' is not valid UTF-8\n", json_key_name());
        return false;
    }
    return true;
}

// The shortest text that reads back as `d`, in scientific form with the
// exponent's digits only (1.5e+0, 1e-1); zeros as 0.0 and -0.0.
void member_double_text(char out[64], double d) {
    // Both zeros compare equal to 0, so signbit picks between the fixed texts "0.0" and "-0.0".
    if (d == 0) {
        std::strcpy(out, std::signbit(d) ? "-0.0" : "0.0");
        return;
    }
    char buf[64];
    // Scientific to_chars with no precision gives the shortest digits that read back to the same
    // double, such as "1e-01" for 0.1; one byte of buf is held back for the NUL.
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, d, std::chars_format::scientific);
    *r.ptr = '\0';
    // Drop the exponent's leading zeros: "1.5e+00" becomes "1.5e+0".
    char *e = std::strchr(buf, 'e');
    // e + 2 skips the 'e' and the sign that scientific to_chars always writes.
    char *digits = e + 2;
    char *first = digits;
    while (first[0] == '0' && first[1] != '\0') ++first;
    // memmove because source and destination overlap; the +1 carries the NUL along.
    std::memmove(digits, first, std::strlen(first) + 1);
    std::strcpy(out, buf);
}

// A magnitude test over the limbs: every limb below the top one must be zero and the top limb must
// have at most one bit set; a number with no limbs used is refused.
bool is_power_of_two(const klp_int_t *n) {
    if (n->nused == 0) return false;
    for (uint32_t i = 0; i + 1 < n->nused; ++i)
        if (n->limbs[i] != 0) return false;
    const uint32_t top = n->limbs[n->nused - 1];
    return (top & (top - 1)) == 0;
}

// Names the key json_key_name gives and the max_int_bits limit.
void report_too_wide() {
    cwe("convert: the JSON integer under key '%s' is wider than the %u bits a kelpix integer can hold\n",
        json_key_name(), max_int_bits);
}

// An integer beyond 64 bits: width 128, or the next power of two its bits
// need (a negative power of two needs only its bit length).
bool write_wide_integer(klpx_writer_t *w, const char *text) {
    klp_int_t *n = klp_int_alloc();
    if (n == nullptr) return false;
    // Any failure of klp_int_from_str is reported as the too-wide message.
    if (!klp_int_from_str(n, text, 10)) {
        klp_int_free(n);
        report_too_wide();
        return false;
    }
    const uint32_t bits = klp_int_bitlen(n);
    // A negative value needs one sign bit above its bit length unless its magnitude is a power of
    // two: -128 has bit length 8 and fits 8 bits, while -129 needs 9.
    const uint32_t need = bits + (n->negative && !is_power_of_two(n) ? 1 : 0);
    uint32_t width = 128;
    while (width < need && width < max_int_bits) width *= 2;
    // Only a need above max_int_bits can still exceed the width here.
    if (need > width) {
        klp_int_free(n);
        report_too_wide();
        return false;
    }
    // The emitted digits come from klp_int_to_str on the parsed number, not from the JSON text.
    const size_t size = klp_int_str_bufsize(bits, 10);
    char *digits = static_cast<char *>(std::malloc(size));
    // 0xFFFFFFFF is klp_int_to_str's failure value; a failed malloc takes the same path, and both
    // are reported as value out of range.
    bool ok = digits != nullptr && klp_int_to_str(n, digits, size, 10) != 0xFFFFFFFFu;
    if (!ok) {
        cwe("Kelpix writer error: %s\n", klp_error_to_string(KLP_ERR_VALUE_OUT_OF_RANGE));
    } else {
        // The family follows the sign and the width is the one chosen above.
        ok = emit_numeric(w, type_of(n->negative ? KLP_FAMILY_SINT : KLP_FAMILY_UINT, width), digits,
                          KLP_TOKEN_NUMBER);
    }
    std::free(digits);
    klp_int_free(n);
    return ok;
}

// Declared ahead because write_members and write_klp_array_body recurse through it.
bool write_klp_value(klpx_writer_t *w, const char *key, const json_node *node);

// One object as a struct: the open and close events surround the members, each sent through
// write_klp_value so its key is checked and made current; the first failure stops the rest.
bool write_members(klpx_writer_t *w, const json_node *object) {
    if (!event(w, KLPX_EV_STRUCT_OPEN, KLP_TOKEN_STRUCTURE, {}, nullptr)) return false;
    for (uint32_t i = 0; i < object->count; ++i)
        if (!write_klp_value(w, object->keys[i], object->items[i])) return false;
    return event(w, KLPX_EV_STRUCT_CLOSE, KLP_TOKEN_STRUCTURE, {}, nullptr);
}

// One array row: nested JSON arrays become nested rows and objects become keyless structs.
// Integers go in bare without annotations, unlike members, and whether the elements agree in type
// is left to the read-back in convert_json_text.
bool write_klp_array_body(klpx_writer_t *w, const json_node *array) {
    if (!event(w, KLPX_EV_ARRAY_ROW_START, KLP_TOKEN_ARR_NUMBER, {}, nullptr)) return false;
    char text[64];
    for (uint32_t i = 0; i < array->count; ++i) {
        const json_node *item = array->items[i];
        bool ok = true;
        switch (item->kind) {
            case JSON_ARRAY: ok = write_klp_array_body(w, item); break;
            case JSON_OBJECT: ok = write_members(w, item); break;
            case JSON_NULL: ok = event(w, KLPX_EV_DATA, KLP_TOKEN_NULL, {}, nullptr); break;
            case JSON_BOOL: ok = event(w, KLPX_EV_DATA, KLP_TOKEN_BOOL, {}, item->b ? "true" : "false"); break;
            case JSON_NEG_INT:
                std::snprintf(text, sizeof text, "%ld", static_cast<long>(item->i));
                ok = event(w, KLPX_EV_DATA, KLP_TOKEN_ARR_NUMBER, {}, text);
                break;
            case JSON_UINT:
                std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(item->u));
                ok = event(w, KLPX_EV_DATA, KLP_TOKEN_ARR_NUMBER, {}, text);
                break;
            case JSON_DOUBLE: {
                // %.17g is enough to read a double back exactly, but it prints whole values
                // without a point: 3.0 comes out as "3", which is why an annotation is added
                // below.
                std::snprintf(text, sizeof text, "%.17g", item->d);
                const value_type_spec_t vt = type_of(KLP_FAMILY_FLOAT);
                // A text without '.', 'e' or 'E' would read back as an integer.
                if (std::strpbrk(text, ".eE") == nullptr) ok = emit_annotation(w, vt);
                ok = ok && event(w, KLPX_EV_DATA, KLP_TOKEN_ARR_NUMBER, vt, text);
                break;
            }
            case JSON_STRING:
                ok = json_string_fits_klpx(item->text) && event(w, KLPX_EV_DATA, KLP_TOKEN_ARR_STRING, {}, item->text);
                break;
            // Any other kind is treated as a wide integer and refused instead of widened.
            default:  // JSON_INT_TEXT
                cwe("convert: the JSON array under key '%s' holds the integer %s, which is wider than 64 bits; "
                    "outside an array it would be written as a wider <uint>/<sint>, inside one it cannot share the "
                    "elements' type\n",
                    json_key_name(), item->text);
                ok = false;
        }
        if (!ok) return false;
    }
    return event(w, KLPX_EV_ARRAY_ROW_END, KLP_TOKEN_STRUCTURE, {}, nullptr);
}

// Every number member gets an explicit annotation: sint for negatives, uint otherwise, float for
// doubles and a chosen width for wide integers. A string is checked before its key is emitted, so
// a rejected string leaves no assignment half written.
bool write_member(klpx_writer_t *w, const char *key, const json_node *node) {
    char text[64];
    switch (node->kind) {
        case JSON_NULL: return emit_key(w, key) && event(w, KLPX_EV_DATA, KLP_TOKEN_NULL, {}, nullptr);
        case JSON_BOOL: return emit_key(w, key) && event(w, KLPX_EV_DATA, KLP_TOKEN_BOOL, {}, node->b ? "true" : "false");
        case JSON_NEG_INT:
            std::snprintf(text, sizeof text, "%ld", static_cast<long>(node->i));  // -0 is written 0
            return emit_key(w, key) && emit_numeric(w, type_of(KLP_FAMILY_SINT), text, KLP_TOKEN_NUMBER);
        case JSON_UINT:
            std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(node->u));
            return emit_key(w, key) && emit_numeric(w, type_of(KLP_FAMILY_UINT), text, KLP_TOKEN_NUMBER);
        case JSON_INT_TEXT: return emit_key(w, key) && write_wide_integer(w, node->text);
        case JSON_DOUBLE:
            // For example 2.5 is written "2.5e+0" and 0.1 "1e-1".
            member_double_text(text, node->d);
            return emit_key(w, key) && emit_numeric(w, type_of(KLP_FAMILY_FLOAT), text, KLP_TOKEN_NUMBER);
        case JSON_STRING:
            return json_string_fits_klpx(node->text) && emit_key(w, key) &&
                   event(w, KLPX_EV_DATA, KLP_TOKEN_STRING, {}, node->text);
        case JSON_ARRAY: return emit_key(w, key) && write_klp_array_body(w, node);
        // The kinds left over here are objects, which become structs.
        default: return emit_key(w, key) && write_members(w, node);
    }
}

// Checks the key, then makes it json_cur_key while the member is written; the outer key is
// restored whether the write succeeds or fails, so sibling members see the right one.
bool write_klp_value(klpx_writer_t *w, const char *key, const json_node *node) {
    if (!is_identifier(key)) {
        cwe("convert: JSON key '%s' is not a valid kelpix identifier (must start with a letter or '_' and contain "
            "only letters, digits, '_', '+', '-')\n",
            key);
        return false;
    }
    const char *outer = json_cur_key;
    json_cur_key = key;
    const bool ok = write_member(w, key, node);
    json_cur_key = outer;
    return ok;
}

// A hint for each read-back error that a JSON shape causes; every other code gets the generic
// sentence.
const char *self_check_reason(error_code_t err) {
    switch (err) {
        case KLP_ERR_STRUCT_SHAPE_MISMATCH:
            return "an array of objects with differing key sets — kelpix array elements must share one shape; "
                   "model mixed data as a struct";
        case KLP_ERR_DUPLICATE_STRUCT_KEY:
            return "a JSON object with a duplicate key — kelpix keys must be unique within a scope";
        case KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH:
        case KLP_ERR_ARRAY_ROW_SIZE_MISMATCH:
            return "a heterogeneous or ragged array — kelpix 1.0 arrays are homogeneous; model mixed data as a "
                   "struct";
        default: return "the converted text does not read back as a kelpix document";
    }
}

// Reads the whole file into a NUL-terminated buffer; 0, or the exit status.
int read_json_file(const char *path, char **out, size_t *out_len) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return CLI_FAILED;
    }
    // The size comes from seeking to the end, so a pipe or other input that cannot seek is refused
    // before anything is read.
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        cwe("convert: %s: cannot seek — not a regular file?\n", path);
        close(fd);
        return CLI_FAILED;
    }
    if (lseek(fd, 0, SEEK_SET) < 0) {
        std::perror(path);
        close(fd);
        return CLI_FAILED;
    }
    // Sizes of 4294967295 bytes and above are refused.
    if (static_cast<uint64_t>(end) >= 4294967295u) {
        cwe("convert: file exceeds 4 GiB limit\n");
        close(fd);
        return CLI_FAILED;
    }
    const auto size = static_cast<size_t>(end);
    char *buf = static_cast<char *>(std::malloc(size + 1));
    if (buf == nullptr) {
        close(fd);
        return CLI_FAILED;
    }
    size_t got = 0;
    // read may return fewer bytes than asked, so the loop repeats; EINTR retries, while an error
    // or an early end of file fails, for example a file that shrank after the seek.
    while (got < size) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::free(buf);
            close(fd);
            return CLI_FAILED;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // The NUL after the text, which convert_json_text expects.
    buf[size] = '\0';
    *out = buf;
    *out_len = size;
    return 0;
}

}  // namespace

// Parses the JSON, requires an object at the root and writes each member into out_buffer through a
// writer. It then checks the size, then the writer error, reads the buffer back as a document tree
// and only after a clean read copies the bytes to standard output.
int convert_json_text(const char *text, size_t len) {
    json_node *root = json_parse_text(text, len);
    if (root == nullptr) return CLI_FAILED;
    if (root->kind != JSON_OBJECT) {
        cwe("JSON root must be an object\n");
        json_free_node(root);
        return CLI_FAILED;
    }
    // Declared before the writer exists, so its destructor frees the buffer on every return below.
    out_buffer out;
    klpx_writer_t *w = klpx_writer_create();
    if (w == nullptr) {
        json_free_node(root);
        return CLI_FAILED;
    }
    klpx_sink_t sink;
    klpx_sink_to_callback(&sink, buffer_push, buffer_flush, &out);
    klpx_write_flags_t opts{};
    opts.max_struct_nesting = 255;
    opts.max_array_nesting = 255;
    bool ok = klpx_open_write_sink(w, &sink, true, &opts);
    // Stops at the first member that fails; finish runs only when all of them succeeded.
    for (uint32_t i = 0; ok && i < root->count; ++i) ok = write_klp_value(w, root->keys[i], root->items[i]);
    ok = ok && klpx_write_finish(w);
    json_free_node(root);
    // Read before the writer is destroyed; it is checked ahead of ok so that a size refusal is
    // reported as a size refusal.
    const uint64_t written = klpx_writer_bytes_written(w);
    if (out.too_large || written >= four_gib) {
        cwe("convert: output too large to validate (%lu bytes exceeds the 4 GiB limit)\n",
            static_cast<unsigned long>(written));
        klpx_writer_destroy(w);
        return CLI_FAILED;
    }
    if (!ok) {
        const error_code_t err = klpx_writer_get_error(w);
        // Failures whose cause was already reported by the member checks may leave no writer
        // error, and then nothing more is printed.
        if (err != KLP_ERR_NONE) cwe("Kelpix writer error: %s\n", klp_error_to_string(err));
        klpx_writer_destroy(w);
        return CLI_FAILED;
    }
    klpx_writer_destroy(w);
    // An empty buffer is passed as "" with length 0; the uint32_t cast is exact because len stays
    // below four_gib.
    klp_dom_doc_t *doc = klp_dom_parse_policy(out.data != nullptr ? out.data : "", static_cast<uint32_t>(out.len),
                                              nullptr);
    if (doc == nullptr) {
        cwe("convert: out of memory validating output\n");
        return CLI_FAILED;
    }
    const error_code_t err = klp_dom_doc_get_parse_error(doc);
    klp_dom_doc_destroy(doc);
    if (err != KLP_ERR_NONE) {
        cwe("convert: the JSON has no kelpix representation: %s (%s)\n", klp_error_to_string(err),
            self_check_reason(err));
        return CLI_FAILED;
    }
    // Reached only after the read-back passed, so standard output gets either the whole text or
    // nothing.
    if (out.len > 0) std::fwrite(out.data, 1, out.len, stdout);
    // A text larger than the stream's buffer is written at once; a failure
    // then keeps its cause for the program's final check.
    (void)cli_stdout_failed();
    return CLI_OK;
}

// Reads the whole file, converts it and frees the text whatever the result.
int cmd_convert_json_to_klpx(const char *path) {
    char *text = nullptr;
    size_t len = 0;
    if (int rc = read_json_file(path, &text, &len); rc != 0) return rc;
    const int rc = convert_json_text(text, len);
    std::free(text);
    return rc;
}

// convert, document to JSON: the tree printed as one JSON object, then a
// report of everything JSON could not carry.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "convert.h"
#include "dom_print.h"
#include "kelpix.h"

namespace {

// 268435456 bytes, 256 MiB: the most klp_dom_parse_fd_policy is asked to read.
constexpr uint64_t tree_max_bytes = 268435456u;

// One capacity per loss kind in enum order: 160 for unit, base, multi-dim, wide float and
// datetime, 128 for the rest; none exceeds the 160-byte example row.
constexpr uint32_t loss_capacity[JSON_LOSS_KINDS] = {160, 128, 128, 128, 128, 160, 160, 128, 160, 160, 128};

// A datetime is an integer node of the datetime family.
bool is_datetime(const klp_dom_node_t *node) {
    return node->type == KLP_DOM_INTEGER && node->value_type.family == KLP_FAMILY_DATETIME;
}

// Only widths above 64 count, so a width of 0 or 64 is not wide.
bool is_wide_integer(const klp_dom_node_t *node) { return node->value_type.width > 64; }

// Neither no components nor the lone no-unit component.
bool has_unit(const klp_dom_node_t *node) {
    const value_unit_t unit = klp_dom_get_unit(node);
    if (unit.num_components == 0) return false;
    // A single component byte-equal to klp_unit_no_unit's first component means no unit.
    if (unit.num_components == 1 &&
        std::memcmp(&unit.components[0], &klp_unit_no_unit.components[0], sizeof unit.components[0]) == 0)
        return false;
    return true;
}

// Counts each occurrence but keeps only the first example: the post-increment tests the old count,
// so every later call just counts and returns.
void note(json_loss_report *report, json_loss_kind kind, const char *fmt, const char *path, const char *detail) {
    if (report->count[kind]++ != 0) return;
    // Formatted whole, then cut at the kind's capacity.
    char text[json_path_max + 1 + 256];
    std::snprintf(text, sizeof text, fmt, path, detail);
    // The example is cut to the capacity less one: with 128, at most 127 bytes and the NUL are
    // kept.
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(loss_capacity[kind] - 1));
    std::memcpy(report->example[kind], text, n);
    report->example[kind][n] = '\0';
}

// The child path "%s.%s" / "%s[%u]", cut at json_path_max bytes.
void member_path(char out[json_path_max + 1], const char *path, const char *key) {
    // A null key counts as empty; for example path ".a" and key "b" give ".a.b", cut at
    // json_path_max bytes.
    std::snprintf(out, json_path_max + 1, "%s.%s", path, key != nullptr ? key : "");
}

// Integers wider than 64 bits print as quoted decimal strings, or null if the conversion fails;
// the others try the signed getter (skipped for the uint family), then the unsigned one, then the
// raw int_val read as unsigned.
void put_number(const klp_dom_node_t *node) {
    if (is_wide_integer(node)) {
        char *text = klp_dom_int_to_str(node, 10);
        if (text == nullptr) {
            std::fputs("null", stdout);
            return;
        }
        std::fprintf(stdout, "\"%s\"", text);
        klp_dom_free_string(text);
        return;
    }
    int64_t i = 0;
    uint64_t u = 0;
    if (node->value_type.family != KLP_FAMILY_UINT && klp_dom_get_i64(node, &i))
        std::fprintf(stdout, "%ld", static_cast<long>(i));
    else if (klp_dom_get_u64(node, &u))
        std::fprintf(stdout, "%lu", static_cast<unsigned long>(u));
    else  // an unsigned payload of a hand-built node no getter takes
        std::fprintf(stdout, "%lu", static_cast<unsigned long>(static_cast<uint64_t>(node->val.int_val)));
}

void put_blanks(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) std::fputc(' ', stdout);
}

void put_key(const char *key) { print_json_string_escaped(key != nullptr ? key : "", key != nullptr ? std::strlen(key) : 0); }

// Two spaces per depth level; an empty struct prints "{}" inline, and the closing brace takes the
// parent's indent with no newline after it, which the caller supplies.
void put_struct(const klp_dom_node_t *node, uint32_t depth) {
    const uint32_t count = node->val.members.count;
    const klp_dom_entry_t *entries = node->val.members.entries;
    if (count == 0) {
        std::fputs("{}", stdout);
        return;
    }
    std::fputs("{\n", stdout);
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) std::fputs(",\n", stdout);
        put_blanks(2 * (depth + 1));
        put_key(entries[i].key);
        std::fputs(": ", stdout);
        print_json_node(entries[i].value, depth + 1);
    }
    std::fputc('\n', stdout);
    put_blanks(2 * depth);
    std::fputc('}', stdout);
}

// Called only for wide floats; any family other than float and float_fix is named float_dec.
const char *family_name(uint32_t family) {
    switch (family) {
        case KLP_FAMILY_FLOAT: return "float";
        case KLP_FAMILY_FLOAT_FIX: return "float_fix";
        default: return "float_dec";
    }
}

// The value losses (NaN, infinities, negative zero) need klp_dom_get_float to succeed, while the
// width loss is judged from the type alone.
void scan_float(const klp_dom_node_t *node, const char *path, json_loss_report *report) {
    double d = 0;
    if (klp_dom_get_float(node, &d)) {
        if (std::isnan(d))
            note(report, JSON_LOSS_NON_FINITE, "%s (%s)", path, "nan");
        else if (std::isinf(d))
            note(report, JSON_LOSS_NON_FINITE, "%s (%s)", path, d > 0 ? "inf" : "ninf");
        else if (d == 0 && std::signbit(d))
            note(report, JSON_LOSS_NEG_ZERO, "%s", path, "");
    }
    const value_type_spec_t vt = node->value_type;
    const uint32_t width = vt.width != 0 ? vt.width : 64;  // a missing width counts as 64
    // Binary floats lose only above 64 bits; float_fix and float_dec lose at 64 and above, since
    // print_json_node prints every float through a double: <float_dec:64> counts, <float:64> does
    // not.
    const bool wide = vt.family == KLP_FAMILY_FLOAT ? vt.width > 64
                                                     : (vt.family == KLP_FAMILY_FLOAT_FIX ||
                                                        vt.family == KLP_FAMILY_FLOAT_DEC) && width >= 64;
    if (wide) {
        char annotation[48];
        std::snprintf(annotation, sizeof annotation, "<%s:%u>", family_name(vt.family), width);
        note(report, JSON_LOSS_WIDE_FLOAT, "%s (%s)", path, annotation);
    }
}

}  // namespace

// Indexes the table directly, so kind must be below JSON_LOSS_KINDS.
uint32_t json_loss_capacity(json_loss_kind kind) { return loss_capacity[kind]; }

void print_json_string_escaped(const char *bytes, size_t len) {
    std::fputc('"', stdout);
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\\': std::fputs("\\\\", stdout); break;
            case '"': std::fputs("\\\"", stdout); break;
            case 0x08: std::fputs("\\b", stdout); break;
            case 0x09: std::fputs("\\t", stdout); break;
            case 0x0A: std::fputs("\\n", stdout); break;
            case 0x0C: std::fputs("\\f", stdout); break;
            case 0x0D: std::fputs("\\r", stdout); break;
            default:
                if (c < 0x20)
                    std::fprintf(stdout, "\\u%04x", c);
                else
                    std::fputc(c, stdout);
        }
    }
    std::fputc('"', stdout);
}

// A null node, a float that is unreadable or not finite, and any unlisted type print as null;
// strings, symbols and references become JSON strings, and arrays go to print_array_rows with this
// function as the element printer.
void print_json_node(const klp_dom_node_t *node, uint32_t depth) {
    if (node == nullptr) {
        std::fputs("null", stdout);
        return;
    }
    switch (node->type) {
        case KLP_DOM_INTEGER: put_number(node); return;
        case KLP_DOM_FLOAT: {
            double d = 0;
            char buf[64];
            if (klp_dom_get_float(node, &d) && std::isfinite(d))
                std::fputs(klp_cli_format_double(buf, d), stdout);
            else
                std::fputs("null", stdout);
            return;
        }
        case KLP_DOM_STRING:
        case KLP_DOM_SYMBOL:
        case KLP_DOM_REFERENCE:
            print_json_string_escaped(node->val.str.data != nullptr ? node->val.str.data : "", node->val.str.len);
            return;
        case KLP_DOM_STRUCT: put_struct(node, depth); return;
        case KLP_DOM_ARRAY: print_array_rows(node, depth, print_json_node); return;
        case KLP_DOM_OCTETS:
            std::fputc('"', stdout);
            // Two lowercase hex digits per byte: the bytes 0x0A and 0xFF print as "0aff".
            for (uint32_t i = 0; i < node->val.octets.len; ++i) std::fprintf(stdout, "%02x", node->val.octets.data[i]);
            std::fputc('"', stdout);
            return;
        case KLP_DOM_BOOL: std::fputs(node->val.int_val != 0 ? "true" : "false", stdout); return;
        default: std::fputs("null", stdout); return;
    }
}

// Depth first, struct members and array items in order; a datetime node returns itself when the
// fraction getter gives non-null text of length above zero, and is otherwise not searched further.
const klp_dom_node_t *find_fractional_datetime(const klp_dom_node_t *node) {
    if (node == nullptr) return nullptr;
    if (is_datetime(node)) {
        uint32_t len = 0;
        return klp_dom_get_datetime_fraction(node, &len) != nullptr && len > 0 ? node : nullptr;
    }
    if (node->type == KLP_DOM_STRUCT) {
        for (uint32_t i = 0; i < node->val.members.count; ++i)
            if (const klp_dom_node_t *hit = find_fractional_datetime(node->val.members.entries[i].value)) return hit;
    } else if (node->type == KLP_DOM_ARRAY) {
        for (uint32_t i = 0; i < node->val.arr.count; ++i)
            if (const klp_dom_node_t *hit = find_fractional_datetime(node->val.arr.items[i])) return hit;
    }
    return nullptr;
}

void json_loss_scan(const klp_dom_node_t *node, const char *path, json_loss_report *report) {
    if (node == nullptr) return;
    if (has_unit(node)) {
        char text[160];
        const uint32_t n = klp_unit_to_string(klp_dom_get_unit(node), text, sizeof text);
        note(report, JSON_LOSS_UNIT, "%s (%s)", path, n != 0xFFFFFFFFu && text[0] != '\0' ? text : "a unit");
    }
    char child[json_path_max + 1];
    switch (node->type) {
        case KLP_DOM_INTEGER:
            // At most one integer loss per node, in this order: datetime, then a non-decimal base
            // (0 and 10 count as decimal) only when not wide, then width.
            if (is_datetime(node)) {
                char text[64];
                std::snprintf(text, sizeof text, "seconds since the %s epoch",
                              klpx_datetime_epoch_name(node->value_type));
                note(report, JSON_LOSS_DATETIME, "%s (%s)", path, text);
            } else if (!is_wide_integer(node) && node->value_type.base != 0 && node->value_type.base != 10) {
                note(report, JSON_LOSS_BASE, "%s (%s)", path, "written in a non-decimal base");
            } else if (is_wide_integer(node)) {
                note(report, JSON_LOSS_WIDE_INT, "%s (%s)", path, "emitted as a JSON string");
            }
            return;
        case KLP_DOM_FLOAT: scan_float(node, path, report); return;
        case KLP_DOM_SYMBOL: note(report, JSON_LOSS_SYMBOL, "%s", path, ""); return;
        case KLP_DOM_REFERENCE: note(report, JSON_LOSS_REFERENCE, "%s", path, ""); return;
        case KLP_DOM_OCTETS: note(report, JSON_LOSS_OCTETS, "%s", path, ""); return;
        case KLP_DOM_STRUCT:
            for (uint32_t i = 0; i < node->val.members.count; ++i) {
                member_path(child, path, node->val.members.entries[i].key);
                json_loss_scan(node->val.members.entries[i].value, child, report);
            }
            return;
        case KLP_DOM_ARRAY: {
            const uint32_t count = node->val.arr.count;
            // A multi-dimensional array counts once, and its items are still scanned with paths
            // like ".m[3]".
            if (node->ext.dims != nullptr && node->ext.dims->num_dims > 1) {
                char text[64];
                std::snprintf(text, sizeof text, "%u-dimensional, %u element(s)", node->ext.dims->num_dims, count);
                note(report, JSON_LOSS_MULTI_DIM, "%s (%s)", path, text);
            }
            for (uint32_t i = 0; i < count; ++i) {
                std::snprintf(child, sizeof child, "%s[%u]", path, i);
                json_loss_scan(node->val.arr.items[i], child, report);
            }
            return;
        }
        default: return;
    }
}

// Prints nothing when every counter is zero; the lines follow this table's order, not the enum's,
// each with its count and first example.
void json_loss_print(const char *file, const json_loss_report &r) {
    bool any = false;
    for (uint32_t c : r.count) any = any || c != 0;
    if (!any) return;
    cwe("convert: %s: JSON cannot carry everything in this document; the output above is LOSSY:\n", file);
    struct Line {
        json_loss_kind kind;
        const char *fmt;
    };
    static constexpr Line lines[] = {
        {JSON_LOSS_UNIT, "  %u value(s) lose their unit entirely, e.g. %s\n"},
        {JSON_LOSS_WIDE_INT, "  %u integer(s) wider than 64 bits become JSON strings, e.g. %s\n"},
        {JSON_LOSS_BASE, "  %u integer(s) lose their numeric base, e.g. %s\n"},
        {JSON_LOSS_NON_FINITE, "  %u non-finite float(s) become null, e.g. %s\n"},
        {JSON_LOSS_NEG_ZERO, "  %u negative zero(s) lose their sign, e.g. %s\n"},
        {JSON_LOSS_WIDE_FLOAT, "  %u float(s) wider or more exact than a 64-bit binary float are rounded to one, e.g. %s\n"},
        {JSON_LOSS_DATETIME, "  %u datetime(s) become bare integers, e.g. %s\n"},
        {JSON_LOSS_SYMBOL, "  %u symbol(s) become plain strings, e.g. %s\n"},
        {JSON_LOSS_REFERENCE, "  %u reference(s) become plain strings and stop resolving, e.g. %s\n"},
        {JSON_LOSS_OCTETS, "  %u octet stream(s) become hex strings, e.g. %s\n"},
        {JSON_LOSS_MULTI_DIM,
         "  %u \"/\"-separated multi-dimensional array(s) become nested JSON arrays and read back as nested arrays, "
         "e.g. %s\n"},
    };
    for (const Line &l : lines)
        if (r.count[l.kind] != 0) cwe(l.fmt, r.count[l.kind], r.example[l.kind]);
    cwe("convert: exiting 1: this JSON does not convert back to the document it came from.\n");
}

// Parses the whole file into a tree, refuses fractional datetimes before any output, scans for
// losses, prints the top-level object and reports the losses afterwards on standard error.
int cmd_convert_klpx_to_json(const char *file) {
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(file);
        return CLI_FAILED;
    }
    klp_dom_doc_t *doc = klp_dom_parse_fd_policy(fd, tree_max_bytes, nullptr);
    // Nothing later reads the descriptor once the parse has returned.
    close(fd);
    if (doc == nullptr) {
        cwe("Failed to parse %s\n", file);
        return CLI_FAILED;
    }
    const error_code_t err = klp_dom_doc_get_parse_error(doc);
    if (err != KLP_ERR_NONE) {
        cwe("Parse error in %s: %s\n", file, klp_error_to_string(err));
        klp_dom_doc_destroy(doc);
        return CLI_FAILED;
    }
    const uint32_t count = klp_dom_doc_count(doc);
    const klp_dom_entry_t *entries = klp_dom_doc_entries(doc);
    for (uint32_t i = 0; i < count; ++i) {
        // Checked before anything is printed, so a refusal leaves standard output empty.
        if (find_fractional_datetime(entries[i].value) != nullptr) {
            cwe("convert: %s: a datetime with sub-second digits cannot be represented in JSON without dropping the "
                "fraction; refusing rather than silently truncating (under top-level key '%s')\n",
                file, entries[i].key);
            klp_dom_doc_destroy(doc);
            return CLI_FAILED;
        }
    }
    json_loss_report report{};
    char path[json_path_max + 1];
    for (uint32_t i = 0; i < count; ++i) {
        // Top-level paths start with ".", as in ".name".
        std::snprintf(path, sizeof path, ".%s", entries[i].key);
        json_loss_scan(entries[i].value, path, &report);
    }
    if (count == 0) {
        std::fputs("{}\n", stdout);
    } else {
        std::fputs("{\n", stdout);
        for (uint32_t i = 0; i < count; ++i) {
            if (i > 0) std::fputs(",\n", stdout);
            std::fputs("  ", stdout);
            put_key(entries[i].key);
            std::fputs(": ", stdout);
            // Depth 1 because top-level members are indented by two spaces.
            print_json_node(entries[i].value, 1);
        }
        std::fputs("\n}\n", stdout);
    }
    klp_dom_doc_destroy(doc);
    // A failed flush drops what it could not write: its cause is kept for
    // the program's final check, which then finds nothing left to write.
    std::fflush(stdout);
    (void)cli_stdout_failed();
    json_loss_print(file, report);
    bool lossy = false;
    // Any nonzero counter makes the exit status 1, even though the JSON was printed in full.
    for (uint32_t c : report.count) lossy = lossy || c != 0;
    return lossy ? CLI_FAILED : CLI_OK;
}

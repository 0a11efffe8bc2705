// The program's own JSON reader. Recursive descent over a NUL-terminated
// text; nesting is bounded (json_max_depth) so the recursion is too.
#include "json_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"

// Set by parse_object to the key whose value is being parsed and restored afterwards, so messages
// name the innermost key; null at the top level.
const char *json_cur_key = nullptr;

const char *json_key_name() { return json_cur_key != nullptr ? json_cur_key : "(top level)"; }

namespace {

bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// calloc zeroes every field, so counts and pointers start empty and json_free_node can free a node
// that is only partly built.
json_node *new_node(uint32_t kind) {
    auto *n = static_cast<json_node *>(std::calloc(1, sizeof(json_node)));
    if (n != nullptr) n->kind = kind;
    return n;
}

// Grows a vector of `T` from 8 entries, doubling; false when memory or the
// 32-bit count runs out.
template <class T>
bool grow(T **vec, uint32_t count, uint32_t *cap) {
    // Capacities go 0, 8, 16, 32 and so on; the UINT32_MAX / 2 check keeps the doubling from
    // wrapping.
    if (count < *cap) return true;
    if (*cap >= UINT32_MAX / 2) return false;
    const uint32_t next = *cap == 0 ? 8 : *cap * 2;
    void *p = std::realloc(*vec, sizeof(T) * next);
    if (p == nullptr) return false;
    *vec = static_cast<T *>(p);
    *cap = next;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at p (the caller knows they lie inside the text).
long hex4(const char *p) {
    // Example: "00e9" gives 233; any non-hex character makes the result -1.
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Writes one to four bytes and returns the position after them: 0xE9 gives C3 A9, and 0x1F600
// gives F0 9F 98 80.
char *put_utf8(char *out, unsigned long cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

json_node *parse_number(const char **cursor) {
    const char *start = *cursor;
    const char *p = start;
    bool negative = false, is_float = false;
    // The sign stays in the text given to strtoll; here it only chooses which conversion runs.
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (!is_digit(*p)) {
        cwe("convert: malformed JSON number\n");
        return nullptr;
    }
    // After a leading 0 no more digits are taken, so in "012" the 1 is left for the caller, which
    // rejects it as a missing separator or as trailing content.
    if (*p == '0') {
        ++p;  // a leading zero ends the integer part
    } else {
        while (is_digit(*p)) ++p;
    }
    if (*p == '.') {
        ++p;
        if (!is_digit(*p)) {
            cwe("convert: malformed JSON number\n");
            return nullptr;
        }
        while (is_digit(*p)) ++p;
        is_float = true;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!is_digit(*p)) {
            cwe("convert: malformed JSON number\n");
            return nullptr;
        }
        while (is_digit(*p)) ++p;
        is_float = true;
    }
    // The conversions get the number's text alone, so nothing after it (a
    // hexadecimal 'x', "inf") can be read as part of it.
    const std::string text(start, static_cast<size_t>(p - start));
    json_node *n = nullptr;
    // Overflow to infinity is refused (for example "1e400"), while an underflow such as "1e-400"
    // keeps whatever strtod returns.
    if (is_float) {
        errno = 0;
        const double d = std::strtod(text.c_str(), nullptr);
        if (std::isinf(d)) {
            cwe("convert: the JSON number under key '%s' is too large for a 64-bit float (it would become "
                "infinity)\n",
                json_key_name());
            return nullptr;
        }
        n = new_node(JSON_DOUBLE);
        if (n == nullptr) return nullptr;
        n->d = d;
    } else {
        errno = 0;
        int64_t i = 0;
        uint64_t u = 0;
        if (negative)
            i = std::strtoll(text.c_str(), nullptr, 10);
        else
            u = std::strtoull(text.c_str(), nullptr, 10);
        // Integers beyond 64 bits keep their digits as text: "18446744073709551616" and
        // "-9223372036854775809" both become JSON_INT_TEXT nodes.
        if (errno == ERANGE) {
            n = new_node(JSON_INT_TEXT);
            if (n == nullptr) return nullptr;
            n->text = strdup(text.c_str());
            if (n->text == nullptr) {
                std::free(n);
                return nullptr;
            }
        } else {
            // Negative numbers fill i and the others fill u; the other field stays 0, so "-0" is a
            // JSON_NEG_INT with i = 0.
            n = new_node(negative ? JSON_NEG_INT : JSON_UINT);
            if (n == nullptr) return nullptr;
            n->i = i;
            n->u = u;
        }
    }
    *cursor = p;
    return n;
}

json_node *parse_array(const char **cursor, int depth) {
    json_node *n = new_node(JSON_ARRAY);
    if (n == nullptr) return nullptr;
    // The cursor is on '[' on entry; "[ ]" returns at once with no item vector.
    const char *p = json_skip_ws(*cursor + 1);
    if (*p == ']') {
        *cursor = p + 1;
        return n;
    }
    uint32_t cap = 0;
    for (;;) {
        // A failed grow, a failed item or a bad separator leaves the loop, and the array is freed
        // along with the items parsed so far. "[1,]" fails because the item parse after the comma
        // finds ']'.
        if (!grow(&n->items, n->count, &cap)) break;
        json_node *item = json_parse_value_depth(&p, depth + 1);
        if (item == nullptr) break;
        n->items[n->count++] = item;
        p = json_skip_ws(p);
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == ']') {
            *cursor = p + 1;
            return n;
        }
        break;
    }
    json_free_node(n);
    return nullptr;
}

json_node *parse_object(const char **cursor, int depth) {
    json_node *n = new_node(JSON_OBJECT);
    if (n == nullptr) return nullptr;
    const char *p = json_skip_ws(*cursor + 1);
    if (*p == '}') {
        *cursor = p + 1;
        return n;
    }
    uint32_t cap = 0;
    for (;;) {
        if (*p != '"') break;
        char *key = parse_json_string(&p);
        if (key == nullptr) break;
        // keys and items share one capacity; key_cap is a copy, so the second grow still sees the
        // old cap and grows items as well.
        uint32_t key_cap = cap;
        if (!grow(&n->keys, n->count, &key_cap) || !grow(&n->items, n->count, &cap)) {
            std::free(key);
            break;
        }
        n->keys[n->count] = key;
        n->items[n->count] = nullptr;
        // The count rises before the value is parsed, with a null item, so any later failure frees
        // this key along with the node.
        ++n->count;  // the key is owned by the node from here on
        p = json_skip_ws(p);
        if (*p != ':') break;
        p = json_skip_ws(p + 1);
        const char *outer = json_cur_key;
        json_cur_key = key;
        json_node *value = json_parse_value_depth(&p, depth + 1);
        json_cur_key = outer;
        if (value == nullptr) break;
        n->items[n->count - 1] = value;
        p = json_skip_ws(p);
        if (*p == ',') {
            // After a comma the next key must begin with a quote, so {"a":1,} fails at the top of
            // the loop.
            p = json_skip_ws(p + 1);
            continue;
        }
        if (*p == '}') {
            *cursor = p + 1;
            return n;
        }
        break;
    }
    json_free_node(n);
    return nullptr;
}

}  // namespace

// Vertical tab and form feed are skipped as well; the terminating NUL is not whitespace, so the
// scan stops there.
const char *json_skip_ws(const char *p) {
    while (is_json_ws(*p)) ++p;
    return p;
}

// Returns a malloc'd, NUL-terminated UTF-8 copy and moves the cursor past the closing quote; on
// any error it returns null and leaves the cursor alone.
char *parse_json_string(const char **cursor) {
    const char *p = *cursor;
    if (*p != '"') return nullptr;
    const char *start = p + 1;
    // First pass: find the closing quote; an escape takes its bytes along,
    // and the text's terminating NUL is never stepped over.
    const char *q = start;
    for (;;) {
        const char c = *q;
        if (c == '\0') return nullptr;
        if (c == '"') break;
        if (c == '\\') {
            if (q[1] == '\0') return nullptr;
            if (q[1] == 'u') {
                for (int i = 2; i < 6; ++i)
                    if (q[i] == '\0') return nullptr;
                q += 6;
            } else {
                q += 2;
            }
        } else {
            ++q;
        }
    }
    const char *end = q;
    // No escape makes its text longer, so the source length bounds the result.
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(end - start) + 1));
    if (out == nullptr) return nullptr;
    char *w = out;
    for (const char *s = start; s < end;) {
        const auto c = static_cast<unsigned char>(*s);
        // Raw control bytes below 0x20 inside a string make the whole string fail.
        if (c < 0x20) {
            std::free(out);
            return nullptr;
        }
        if (c != '\\') {
            *w++ = static_cast<char>(c);
            ++s;
            continue;
        }
        const char e = s[1];
        // The backslash and escape letter are consumed together; each continue in the switch moves
        // on to the next source byte.
        s += 2;
        switch (e) {
            case '"': *w++ = '"'; continue;
            case '\\': *w++ = '\\'; continue;
            case '/': *w++ = '/'; continue;
            case 'b': *w++ = '\b'; continue;
            case 'f': *w++ = '\f'; continue;
            case 'n': *w++ = '\n'; continue;
            case 'r': *w++ = '\r'; continue;
            case 't': *w++ = '\t'; continue;
            case 'u': break;
            default: std::free(out); return nullptr;
        }
        long cp = hex4(s);
        s += 4;
        bool ok = cp >= 0;
        if (ok && cp >= 0xDC00 && cp <= 0xDFFF) ok = false;  // a lone low surrogate
        if (ok && cp >= 0xD800 && cp <= 0xDBFF) {
            // The low half must follow at once, inside the string.
            ok = end - s >= 6 && s[0] == '\\' && s[1] == 'u';
            const long low = ok ? hex4(s + 2) : -1;
            ok = ok && low >= 0xDC00 && low <= 0xDFFF;
            if (ok) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                s += 6;
            }
        }
        // The result is NUL-terminated text, so an escaped NUL would cut it short and is refused.
        if (ok && cp == 0) {
            cwe("convert: JSON string contains a NUL (\\u0000), which kelpix cannot represent in a string\n");
            ok = false;
        }
        if (!ok) {
            std::free(out);
            return nullptr;
        }
        w = put_utf8(w, static_cast<unsigned long>(cp));
    }
    *w = '\0';
    *cursor = end + 1;
    return out;
}

json_node *json_parse_value_depth(const char **cursor, int depth) {
    // The top-level value is depth 0 and each array or object element is one deeper; a value at
    // json_max_depth still parses, while one below it fails here.
    if (depth > json_max_depth) {
        cwe("convert: JSON nesting exceeds limit (%d)\n", json_max_depth);
        return nullptr;
    }
    const char *p = json_skip_ws(*cursor);
    json_node *n = nullptr;
    switch (*p) {
        case '"': {
            char *text = parse_json_string(&p);
            if (text == nullptr) return nullptr;
            n = new_node(JSON_STRING);
            if (n == nullptr) {
                std::free(text);
                return nullptr;
            }
            n->text = text;
            break;
        }
        case '[': n = parse_array(&p, depth); break;
        case '{': n = parse_object(&p, depth); break;
        case 'n':
            // strncmp stops at the text's NUL, so a truncated "nu" fails without reading past the
            // end; whatever follows "null" is checked by the caller.
            if (std::strncmp(p, "null", 4) != 0) return nullptr;
            n = new_node(JSON_NULL);
            p += 4;
            break;
        case 't':
        case 'f': {
            const bool value = *p == 't';
            const char *word = value ? "true" : "false";
            const size_t len = std::strlen(word);
            if (std::strncmp(p, word, len) != 0) return nullptr;
            n = new_node(JSON_BOOL);
            if (n != nullptr) n->b = value;
            p += len;
            break;
        }
        default:
            if (*p == '-' || is_digit(*p)) {
                n = parse_number(&p);
                break;
            }
            return nullptr;
    }
    // The cursor moves only on success.
    if (n != nullptr) *cursor = p;
    return n;
}

void json_free_node(json_node *node) {
    if (node == nullptr) return;
    // Recursive: the reader's trees are at most json_max_depth + 1 deep.
    std::free(node->text);
    for (uint32_t k = 0; k < node->count; ++k) {
        // Arrays have no keys vector, hence the null checks; an object's item may be null after a
        // failed value, and the recursive call ignores it.
        if (node->keys != nullptr) std::free(node->keys[k]);
        if (node->items != nullptr) json_free_node(node->items[k]);
    }
    std::free(node->keys);
    std::free(node->items);
    std::free(node);
}

// The text must be NUL-terminated at text + len; an earlier NUL ends the parse and is reported as
// trailing content. The caller frees the returned tree with json_free_node.
json_node *json_parse_text(const char *text, size_t len) {
    const char *p = text;
    json_node *root = json_parse_value_depth(&p, 0);
    if (root == nullptr) {
        cwe("Failed to parse JSON\n");
        return nullptr;
    }
    p = json_skip_ws(p);
    // Only whitespace may follow the value, so "1 2" fails here.
    if (p != text + len) {
        cwe("convert: trailing content after JSON value%s\n", *p == '\0' ? " (a NUL byte)" : "");
        json_free_node(root);
        return nullptr;
    }
    return root;
}

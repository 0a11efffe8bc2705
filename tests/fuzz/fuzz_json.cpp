// libFuzzer target for convert's JSON reader and the JSON-to-document
// conversion: arbitrary bytes are read as a whole JSON file (an exact-size
// copy with a NUL after it). The reader must refuse or accept without a
// crash, a leak or a read past the copy, a tree it accepts must be well
// formed, and the conversion must end with 0 or 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert.h"
#include "json_reader.h"

namespace {

void check_tree(const json_node *n, int depth) {
    if (n == nullptr || depth > json_max_depth) std::abort();
    switch (n->kind) {
        case JSON_STRING:
        case JSON_INT_TEXT:
            if (n->text == nullptr) std::abort();
            break;
        case JSON_ARRAY:
            for (uint32_t i = 0; i < n->count; ++i) check_tree(n->items[i], depth + 1);
            break;
        case JSON_OBJECT:
            for (uint32_t i = 0; i < n->count; ++i) {
                if (n->keys[i] == nullptr) std::abort();
                check_tree(n->items[i], depth + 1);
            }
            break;
        default:
            if (n->kind > JSON_INT_TEXT) std::abort();
    }
}

}  // namespace

// The converted documents are not looked at.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *buf = static_cast<char *>(std::malloc(size + 1));
    if (buf == nullptr) return 0;
    std::memcpy(buf, data, size);
    buf[size] = '\0';
    json_node *root = json_parse_text(buf, size);
    if (root != nullptr) check_tree(root, 0);
    if (json_cur_key != nullptr) std::abort();
    json_free_node(root);
    const int status = convert_json_text(buf, size);
    if (status != 0 && status != 1) std::abort();
    if (json_cur_key != nullptr) std::abort();
    std::free(buf);
    return 0;
}

// Unit profiles.
//
// Stand-in until the profile vocabularies are built: the namespace is
// recognised, but no code of any profile can be expressed yet, so every
// well-formed profile text is reported as known but unsupported.
#include "klp_profile_impl.h"

#include <cstring>

value_unit_t klpi_parse_profile_unit(const char *s, uint32_t len, klpi_profile_status_t *status) {
    const value_unit_t empty{};
    klpi_profile_status_t dummy;
    if (status == nullptr) status = &dummy;
    *status = KLPI_PROFILE_MALFORMED;
    if (s == nullptr || len == 0) return empty;
    const void *colon_at = std::memchr(s, ':', len);
    if (colon_at == nullptr) return empty;
    const auto ns_len = static_cast<uint32_t>(static_cast<const char *>(colon_at) - s);
    bool known = false;
    for (uint32_t i = 0; i < klp_unit_profile_count(); ++i) {
        const char *ns = klp_unit_profile_name(i);
        if (std::strlen(ns) == ns_len && std::memcmp(ns, s, ns_len) == 0) known = true;
    }
    if (!known) {
        *status = KLPI_PROFILE_UNKNOWN_NS;
        return empty;
    }
    if (ns_len + 1 == len) return empty;  // empty code
    *status = KLPI_PROFILE_UNSUPPORTED;
    return empty;
}

// Builds value_unit_t records for tests from a compact description:
// space-separated components "[prefix~]symbol[^exponent]", the symbol being a
// canonical base-unit symbol, "$CODE" for a currency, "#id" for a raw base id
// or "1" for the dimensionless base; prefix "Ki".."Qi" is IEC, any other SI
// prefix symbol is SI, "!s:id" / "!i:id" give raw SI / IEC ids. Test-only.
#ifndef KLPX_TESTS_UNIT_BUILDERS_H
#define KLPX_TESTS_UNIT_BUILDERS_H

#include "kelpix.h"
#include "kelpix_currency.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace unit_test {

inline value_base_unit_t base_by_symbol(const std::string &sym) {
    if (sym == "1") return 0;
    if (sym[0] == '#') return static_cast<value_base_unit_t>(std::strtoul(sym.c_str() + 1, nullptr, 10));
    if (sym[0] == '$') return klp_parse_currency_str(sym.c_str() + 1, static_cast<uint32_t>(sym.size() - 1));
    const value_base_unit_t ranges[][2] = {{100000, 100263}, {200000, 200039}, {300000, 300024}};
    for (const auto &r : ranges) {
        for (value_base_unit_t b = r[0]; b <= r[1]; ++b) {
            if (sym == base_unit_str(b)) return b;
        }
    }
    ADD_FAILURE() << "no unit with symbol " << sym;
    return 0;
}

inline value_unit_prefix_t prefix_by_symbol(const std::string &p) {
    value_unit_prefix_t r{};
    if (p.empty()) return r;
    if (p.rfind("!s:", 0) == 0 || p.rfind("!i:", 0) == 0) {
        r.system = p[1] == 's' ? KLP_PREFIX_SI : KLP_PREFIX_IEC;
        r.id.si = static_cast<uint32_t>(std::strtoul(p.c_str() + 3, nullptr, 10));
        return r;
    }
    for (uint32_t id = 1; id <= 10; ++id) {
        if (p == iec_prefix_str(id)) {
            r.system = KLP_PREFIX_IEC;
            r.id.iec = id;
            return r;
        }
    }
    if (p == "u") {
        r.id.si = 9;
        return r;
    }
    for (uint32_t id = 1; id <= 24; ++id) {
        if (p == si_prefix_str(id)) {
            r.id.si = id;
            return r;
        }
    }
    ADD_FAILURE() << "no prefix " << p;
    return r;
}

inline value_unit_component_t C(const std::string &text) {
    value_unit_component_t c{};
    std::string rest = text;
    std::string prefix;
    const size_t tilde = rest.find('~');
    if (tilde != std::string::npos) {
        prefix = rest.substr(0, tilde);
        rest = rest.substr(tilde + 1);
    }
    c.exponent = 1;
    const size_t caret = rest.find('^');
    if (caret != std::string::npos) {
        c.exponent = static_cast<int32_t>(std::strtol(rest.c_str() + caret + 1, nullptr, 10));
        rest = rest.substr(0, caret);
    }
    c.base = base_by_symbol(rest);
    c.prefix = prefix_by_symbol(prefix);
    return c;
}

// "" gives the empty unit.
inline value_unit_t U(const std::string &text) {
    value_unit_t u{};
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        if (u.num_components == KLP_UNIT_MAX_COMPONENTS) {
            ADD_FAILURE() << "too many components";
            break;
        }
        u.components[u.num_components++] = C(tok);
    }
    return u;
}

inline value_unit_t no_unit_constant() { return U("1"); }

// Renders a unit for failure messages.
inline std::string describe(const value_unit_t &u) {
    std::ostringstream o;
    o << "{";
    for (uint32_t i = 0; i < u.num_components && i < KLP_UNIT_MAX_COMPONENTS; ++i) {
        const value_unit_component_t &c = u.components[i];
        o << (i ? " " : "") << c.base << "^" << c.exponent;
        if (c.prefix.id.si != 0) o << "[" << (c.prefix.system ? "iec" : "si") << c.prefix.id.si << "]";
    }
    o << "}";
    return o.str();
}

}  // namespace unit_test

#endif

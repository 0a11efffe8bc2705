// The version command: library version, notation version and unit profiles.
#include "cli.h"
#include "commands.h"
#include "kelpix.h"

#include <cstdint>

// GAP (unit vocabulary not merged yet): the library's unit-profile name
// queries klp_unit_profile_count / klp_unit_profile_name are not available
// on this branch. Until they are, the version command lists no profiles.
// Replace these two helpers with calls to the library once it has them.
static uint32_t profile_count() { return 0; }
static const char *profile_name(uint32_t) { return nullptr; }

int cmd_version(int argc, char **argv) {
    if (argc > 2) {
        cwe("%s: takes no arguments\n", argv[1]);
        return CLI_USAGE;
    }
    uint16_t major = 0, minor = 0;
    klpx_spec_version(&major, &minor);
    cwf("kelpix %s (spec %u.%u)\n", klpx_version_string(), static_cast<unsigned>(major),
        static_cast<unsigned>(minor));
    cwf("unit profiles: ");
    bool any = false;
    for (uint32_t i = 0, n = profile_count(); i < n; ++i) {
        const char *name = profile_name(i);
        if (name == nullptr) continue;
        cwf("%s%s", any ? " " : "", name);
        any = true;
    }
    cwf("%s\n", any ? "" : "none");
    return CLI_OK;
}

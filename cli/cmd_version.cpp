// The version command: library version, notation version and unit profiles.
#include "cli.h"
#include "commands.h"
#include "kelpix.h"

#include <cstdint>

// Prints the library version string and the notation version from klpx_spec_version, then every
// unit profile name on one line, separated by spaces; indexes whose name is null are skipped,
// "none" is printed when no name was, and any further argument is a usage error.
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
    for (uint32_t i = 0, n = klp_unit_profile_count(); i < n; ++i) {
        const char *name = klp_unit_profile_name(i);
        if (name == nullptr) continue;
        cwf("%s%s", any ? " " : "", name);
        any = true;
    }
    cwf("%s\n", any ? "" : "none");
    return CLI_OK;
}

/* Links against the installed library and checks the version it reports. */
#include <kelpix.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    if (klpx_version() != 20100 || strcmp(klpx_version_string(), "2.1.0") != 0) return 1;
    printf("%s %s\n", klpx_version_string(), klp_error_to_string(KLP_ERR_INVALID_ARGUMENT));
    return 0;
}

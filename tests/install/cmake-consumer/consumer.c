/* A host that links the installed library through find_package(rasterout):
 * it opens a context, checks the inert export and closes the context.
 * Prints "consumer ok" and exits 0 when every call answers as the header
 * says. */
#include <rasterout/rasterout.h>
#include <stdio.h>

int main(void)
{
    void* slot = NULL;
    if (OutputOpen(&slot) != OUTPUT_OPEN_OK || slot == NULL) {
        fprintf(stderr, "OutputOpen failed\n");
        return 1;
    }
    if (OutputInit() != OUTPUT_BAD_ARGUMENT) {
        fprintf(stderr, "OutputInit did not refuse\n");
        return 1;
    }
    OutputClose(&slot);
    if (slot != NULL) {
        fprintf(stderr, "OutputClose left the slot set\n");
        return 1;
    }
    puts("consumer ok");
    return 0;
}

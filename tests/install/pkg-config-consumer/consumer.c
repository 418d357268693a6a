/* A host built as C99 against the installed library with the flags of
 * `pkg-config --cflags --libs rasterout` alone: it opens a context, hands it
 * a settings record of the wrong size, which must be refused, and closes
 * it.  Prints "consumer ok" and exits 0 when every call answers as the
 * header says. */
#include <rasterout/rasterout.h>
#include <stdio.h>

int main(void)
{
    static unsigned char settings[OUTPUT_SETTINGS_SIZE];
    void* slot = NULL;
    if (OutputOpen(&slot) != OUTPUT_OPEN_OK || slot == NULL) {
        fprintf(stderr, "OutputOpen failed\n");
        return 1;
    }
    if (OutputInitTwo(&slot, settings, OUTPUT_SETTINGS_SIZE - 1) != OUTPUT_BAD_ARGUMENT) {
        fprintf(stderr, "OutputInitTwo took a record of the wrong size\n");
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

/*
 * A program linked the way MSVC links a host: compiled for the MSVC target
 * and linked by lld-link, the MSVC-compatible linker, with the kit's
 * rasterout.lib and no C runtime at all.  It shows that the import library
 * serves both ways a compiler refers to an export: the plain name (a call
 * through the import thunk, what code without __declspec(dllimport) uses)
 * and __imp_NAME (the import address slot that dllimport code reads).
 *
 * Built and run by scripts/test-windows.sh:
 *
 *   clang --target=x86_64-pc-windows-msvc -ffreestanding -c msvc_link_probe.c
 *   lld-link /nodefaultlib /entry:ProbeEntry msvc_link_probe.obj rasterout.lib kernel32.lib
 *
 * Exit code 0 when the module took a job's settings and the context closed;
 * otherwise the number of the step that failed.
 */
#include "rasterout/rasterout.h"

__declspec(dllimport) void ExitProcess(unsigned int code);

/* OutputClose reached through its import address slot. */
extern void (*__imp_OutputClose)(void** slot);

/* The settings record; zero-initialized storage, so that no memset from a
 * C runtime is needed. */
static uint8_t settings[OUTPUT_SETTINGS_SIZE];

/* Stores a little-endian int16 field of the settings record. */
static void PutSetting(int offset, int value)
{
    settings[offset] = (uint8_t)(value & 0xFF);
    settings[offset + 1] = (uint8_t)((value >> 8) & 0xFF);
}

void ProbeEntry(void);

/* The program's entry point: opens a context, hands it a job's settings and
 * closes it, calling the exports through both kinds of import symbol. */
void ProbeEntry(void)
{
    void* slot = 0;
    PutSetting(OUTPUT_SETTINGS_QUALITY_CODE, 15);
    PutSetting(OUTPUT_SETTINGS_RESOLUTION, 300);
    PutSetting(OUTPUT_SETTINGS_WIDTH, 16);
    if (OutputOpen(&slot) != OUTPUT_OPEN_OK || slot == 0) ExitProcess(2);
    if (OutputInitTwo(&slot, settings, OUTPUT_SETTINGS_SIZE) != OUTPUT_OK) ExitProcess(3);
    /* A second settings record is refused: the module really holds the job. */
    if (OutputInitTwo(&slot, settings, OUTPUT_SETTINGS_SIZE) != OUTPUT_WRONG_STATE) ExitProcess(4);
    __imp_OutputClose(&slot);
    ExitProcess(slot == 0 ? 0 : 5);
}

/*
 * example_host.c - a minimal host of rasterout.dll, as a starting point.
 *
 * Drives one small job through the module: opens a context, hands it the
 * job's settings, sends two raster lines of a 16-pixel-wide page, ends the
 * page and closes the context.  Every list of bytes the module returns is
 * written to a file, in order; a real host sends the same bytes to the
 * printer.  Every status is checked: on the first failure the program says
 * which call failed and with what status, closes the context and exits 1.
 *
 * The one file builds two ways (run from the top folder of the kit):
 *
 *   linked with the import library; Windows loads the DLL with the program:
 *     cl /W4 /I include examples\example_host.c lib\rasterout.lib
 *     x86_64-w64-mingw32-gcc -I include examples/example_host.c -L lib -lrasterout
 *
 *   loading the DLL at run time with LoadLibraryExW and GetProcAddress:
 *     cl /W4 /I include /DEXAMPLE_LOAD_AT_RUN_TIME examples\example_host.c
 *     x86_64-w64-mingw32-gcc -DEXAMPLE_LOAD_AT_RUN_TIME -I include examples/example_host.c
 *
 * Usage: example_host [OUTPUT]      (OUTPUT defaults to example.prn)
 *
 * Put bin\rasterout.dll next to the program.  The job code is the same in
 * both builds: it calls the module through a table of function pointers that
 * LoadOutputModule fills either way.
 */

/* fopen is standard C; keep MSVC from suggesting its fopen_s instead. */
#define _CRT_SECURE_NO_WARNINGS

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef EXAMPLE_LOAD_AT_RUN_TIME
#include <windows.h>
#endif

#include "rasterout/rasterout.h"

/* The width of the example page in pixels.  Color mode 3 (below) takes one
 * bit a pixel on each plane, so a plane's line is 2 bytes. */
#define PAGE_WIDTH 16

/* The exports this host calls, one pointer each.  x64 Windows has a single
 * calling convention, so these types match the declarations of rasterout.h
 * for both builds. */
typedef int32_t (*OpenFunction)(void** slot);
typedef void (*CloseFunction)(void** slot);
typedef int16_t (*InitTwoFunction)(void** slot, const void* settings, int16_t size);
typedef int16_t (*InitPartFunction)(void** slot, const void* settings);
typedef int16_t (*ProduceTwoFunction)(void** slot, RasterLine* line, OutputList** out);
typedef int16_t (*CompleteFunction)(void** slot);
typedef int16_t (*FlushFunction)(void** slot, OutputList** out);

typedef struct Module {
    OpenFunction open;
    CloseFunction close;
    InitTwoFunction initTwo;
    InitPartFunction initPart;
    ProduceTwoFunction produceTwo;
    CompleteFunction complete;
    FlushFunction flush;
} Module;

#ifdef EXAMPLE_LOAD_AT_RUN_TIME

static HMODULE library;

/* Looks up one export by name; says so when the DLL lacks it.  The cast goes
 * through void (*)(void), the generic function pointer type, because FARPROC
 * does not match the export's real type. */
static void (*FindExport(const char* name))(void)
{
    FARPROC address = GetProcAddress(library, name);
    if (address == NULL) {
        fprintf(stderr, "rasterout.dll has no export %s (error %lu)\n", name, (unsigned long)GetLastError());
    }
    return (void (*)(void))address;
}

/* Loads rasterout.dll and fills the table; 0 when the DLL or an export is
 * missing.  LOAD_LIBRARY_SEARCH_DEFAULT_DIRS looks in the program's folder
 * and the system folders, never in the current directory, so a stray DLL
 * of the same name in the user's documents is not picked up. */
static int LoadOutputModule(Module* module)
{
    library = LoadLibraryExW(L"rasterout.dll", NULL, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == NULL) {
        fprintf(stderr, "cannot load rasterout.dll (error %lu)\n", (unsigned long)GetLastError());
        return 0;
    }
    module->open = (OpenFunction)FindExport("OutputOpen");
    module->close = (CloseFunction)FindExport("OutputClose");
    module->initTwo = (InitTwoFunction)FindExport("OutputInitTwo");
    module->initPart = (InitPartFunction)FindExport("OutputInitPart");
    module->produceTwo = (ProduceTwoFunction)FindExport("OutputProduceTwo");
    module->complete = (CompleteFunction)FindExport("OutputComplete");
    module->flush = (FlushFunction)FindExport("OutputFlush");
    if (module->open && module->close && module->initTwo && module->initPart && module->produceTwo &&
        module->complete && module->flush) {
        return 1;
    }
    FreeLibrary(library);
    library = NULL;
    return 0;
}

/* Unloads the DLL once no context is left open. */
static void UnloadOutputModule(void)
{
    FreeLibrary(library);
    library = NULL;
}

#else

/* Fills the table with the functions the import library resolved; the
 * Windows loader has loaded rasterout.dll before main runs. */
static int LoadOutputModule(Module* module)
{
    module->open = OutputOpen;
    module->close = OutputClose;
    module->initTwo = OutputInitTwo;
    module->initPart = OutputInitPart;
    module->produceTwo = OutputProduceTwo;
    module->complete = OutputComplete;
    module->flush = OutputFlush;
    return 1;
}

/* Nothing to do: the DLL stays loaded until the program ends. */
static void UnloadOutputModule(void)
{
}

#endif

/* What a status of the int16 exports means. */
static const char* StatusText(int status)
{
    switch (status) {
    case OUTPUT_OK: return "OK";
    case OUTPUT_WRONG_STATE: return "wrong state";
    case OUTPUT_NO_MEMORY: return "out of memory";
    case OUTPUT_BAD_ARGUMENT: return "bad argument";
    case OUTPUT_REFUSED: return "refused: call out of order";
    default: return "unknown status";
    }
}

/* 1 when a call succeeded; otherwise says which call failed and returns 0. */
static int Check(const char* call, int status)
{
    if (status == OUTPUT_OK) return 1;
    fprintf(stderr, "%s failed: %d (%s)\n", call, status, StatusText(status));
    return 0;
}

/* Stores an int16 field of the settings record, little-endian as the module
 * reads it. */
static void PutSetting(uint8_t* settings, size_t offset, int16_t value)
{
    settings[offset] = (uint8_t)((uint16_t)value & 0xFF);
    settings[offset + 1] = (uint8_t)((uint16_t)value >> 8);
}

/* Sends one list: its entries in order, each a run of bytes inside the
 * module's buffers.  Adds the bytes written to *total; 0 when the file
 * refuses them. */
static int SendList(const OutputList* list, FILE* printer, long* total)
{
    int16_t i;
    for (i = 0; i < list->count; ++i) {
        const OutputEntry* entry = &list->entryArray[i];
        const size_t length = entry->length;
        if (fwrite(entry->data, 1, length, printer) != length) {
            fprintf(stderr, "cannot write the printer stream\n");
            return 0;
        }
        *total += (long)length;
    }
    return 1;
}

/* Runs the job and writes its stream to printer; 0 on the first failure. */
static int RunJob(const Module* module, FILE* printer, long* total)
{
    /* The settings record: every field not set here stays 0.  Quality code
     * 15 on media 0 selects color mode 3 (C, M, Y and K planes, one bit a
     * pixel); at 300 dpi the module builds blocks of 8 lines. */
    uint8_t settings[OUTPUT_SETTINGS_SIZE] = {0};
    PutSetting(settings, OUTPUT_SETTINGS_MEDIA_CODE, 0);
    PutSetting(settings, OUTPUT_SETTINGS_QUALITY_CODE, 15);
    PutSetting(settings, OUTPUT_SETTINGS_RESOLUTION, 300);
    PutSetting(settings, OUTPUT_SETTINGS_WIDTH, PAGE_WIDTH);

    /* Two raster lines, pixels packed first pixel in the top bit: line 0 is
     * black across the width; line 3 has cyan at pixels 0 and 7 and yellow
     * at pixels 12 to 15.  Lines 1 and 2 have no ink and are not sent at
     * all.  Planes without ink keep null pixels. */
    uint8_t black[PAGE_WIDTH / 8] = {0xFF, 0xFF};
    uint8_t cyan[PAGE_WIDTH / 8] = {0x81, 0x00};
    uint8_t yellow[PAGE_WIDTH / 8] = {0x00, 0x0F};
    RasterLine lines[2];
    memset(lines, 0, sizeof lines);
    lines[0].line = 0;
    lines[0].planes[3].pixels = black;
    lines[0].planes[3].end = PAGE_WIDTH;
    lines[1].line = 3;
    lines[1].planes[0].pixels = cyan;
    lines[1].planes[0].end = PAGE_WIDTH;
    lines[1].planes[2].pixels = yellow;
    lines[1].planes[2].end = PAGE_WIDTH;

    void* slot = NULL;
    if (module->open(&slot) != OUTPUT_OPEN_OK) {
        fprintf(stderr, "OutputOpen failed: no context\n");
        return 0;
    }
    int ok = Check("OutputInitTwo", module->initTwo(&slot, settings, OUTPUT_SETTINGS_SIZE)) &&
             Check("OutputInitPart", module->initPart(&slot, settings));

    /* Each line: take the list, send all of it, then acknowledge it.  The
     * listed bytes stay valid only until OutputComplete. */
    size_t i;
    for (i = 0; ok && i < sizeof lines / sizeof lines[0]; ++i) {
        OutputList* list = NULL;
        ok = Check("OutputProduceTwo", module->produceTwo(&slot, &lines[i], &list)) &&
             SendList(list, printer, total) && Check("OutputComplete", module->complete(&slot));
    }

    /* End of the page: the module lists the page's last block. */
    if (ok) {
        OutputList* list = NULL;
        ok = Check("OutputFlush", module->flush(&slot, &list)) && SendList(list, printer, total) &&
             Check("OutputComplete", module->complete(&slot));
    }

    /* OutputClose is right in any state, after a failure too. */
    module->close(&slot);
    return ok;
}

/* Loads the module, runs the job into the output file and reports. */
int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "example.prn";
    if (argc > 2) {
        fprintf(stderr, "usage: example_host [OUTPUT]\n");
        return 2;
    }
    Module module;
    if (!LoadOutputModule(&module)) return 1;

    FILE* printer = fopen(path, "wb");
    if (printer == NULL) {
        fprintf(stderr, "cannot create %s\n", path);
        UnloadOutputModule();
        return 1;
    }
    long total = 0;
    int ok = RunJob(&module, printer, &total);
    if (fclose(printer) != 0) {
        fprintf(stderr, "cannot write %s\n", path);
        ok = 0;
    }
    UnloadOutputModule();
    if (!ok) return 1;
    printf("wrote %ld bytes of printer stream to %s\n", total, path);
    return 0;
}

// Decoding of the settings record, independent of the host's byte order.
#include "setup/settings_record.h"

#include "rasterout/rasterout.h"

namespace rasterout {
namespace {

// Reads the little-endian int16 at `offset`.
int16_t FieldAt(const uint8_t* bytes, int offset)
{
    // Builds the value low byte first, so the result is the same on any host byte order; bytes
    // 0x34 then 0x12 give 0x1234.
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)));
}

}  // namespace

// Checks neither null nor size itself, and reads two bytes at each offset. SetupJob checks the
// size against OUTPUT_SETTINGS_SIZE before it calls this.
PrintSettings ReadSettings(const void* record)
{
    const auto* bytes = static_cast<const uint8_t*>(record);
    PrintSettings settings{};
    settings.mediaCode = FieldAt(bytes, OUTPUT_SETTINGS_MEDIA_CODE);
    settings.reservedCode = FieldAt(bytes, OUTPUT_SETTINGS_RESERVED_CODE);
    settings.monochrome = FieldAt(bytes, OUTPUT_SETTINGS_MONOCHROME);
    settings.resolution = FieldAt(bytes, OUTPUT_SETTINGS_RESOLUTION);
    settings.continuous = FieldAt(bytes, OUTPUT_SETTINGS_CONTINUOUS);
    settings.qualityCode = FieldAt(bytes, OUTPUT_SETTINGS_QUALITY_CODE);
    settings.altBlack = FieldAt(bytes, OUTPUT_SETTINGS_ALT_BLACK);
    settings.blackMix = FieldAt(bytes, OUTPUT_SETTINGS_BLACK_MIX);
    settings.width = FieldAt(bytes, OUTPUT_SETTINGS_WIDTH);
    return settings;
}

}  // namespace rasterout

// Reading the host's settings record, whose fields are little-endian int16
// values at fixed byte offsets.
#ifndef RASTEROUT_SETUP_SETTINGS_RECORD_H
#define RASTEROUT_SETUP_SETTINGS_RECORD_H

#include <cstdint>

namespace rasterout {

// The fields of the settings record that the module reads.
struct PrintSettings {
    int16_t mediaCode;
    int16_t reservedCode;
    int16_t monochrome;
    int16_t resolution;
    int16_t continuous;
    int16_t qualityCode;
    int16_t altBlack;
    int16_t blackMix;
    int16_t width;
};

// Reads the module's fields out of a settings record of the documented size.
PrintSettings ReadSettings(const void* record);

}  // namespace rasterout

#endif

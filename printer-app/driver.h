// The printer application's one driver: what the printer takes, for PAPPL's
// IPP attributes and web pages, and the raster callbacks that print a job's
// pages through the host's ink conversion, halftoning and job driver.
#ifndef RASTEROUT_PRINTER_APP_DRIVER_H
#define RASTEROUT_PRINTER_APP_DRIVER_H

#include <pappl/pappl.h>

namespace rasterout::app {

// Name of the driver, as `add -m` and the web page take it.
inline constexpr const char* kDriverName = "rasterout_inkjet";

// The drivers of the application, for papplMainloop.
pappl_pr_driver_t* Drivers(int* count);

// PAPPL's driver callback: fills `data` for a printer of driver `driverName`.
bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attributes, void* context);

// PAPPL's auto-add callback: the driver for a printer found on a device.
const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* context);

// The raster callbacks, PAPPL's rstartjob ... rendjob: the job's pages,
// line by line, to one module job (a new one where a page's width,
// resolution or color changes), the printer stream to the device.  Each
// returns false, with the job's message (and document-unprintable-error
// for settings that do not print) set, when the job cannot go on.

// Starts a job: reads its media type, quality, ink option and photo quality.
bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
// Starts page `page` of options->header, cut to the printable area.
bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
// Prints line `y` of the page where it lies inside the printable area.
bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
// Ends the page.
bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
// Ends the job and flushes the device.
bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// Printer setup PAPPL 1.3.1 needs on every printer, created or loaded.
void ConfigurePrinter(pappl_printer_t* printer, void* context);

}  // namespace rasterout::app

#endif

// PDF documents printed through Ghostscript and the driver's raster path.
#ifndef RASTEROUT_PRINTER_APP_PDF_JOB_H
#define RASTEROUT_PRINTER_APP_PDF_JOB_H

#include <pappl/pappl.h>

namespace rasterout::app {

// PAPPL's filter callback for application/pdf: renders the document with
// Ghostscript page by page and prints each page as it arrives.  False (the
// job aborts, with a job-state-message) when Ghostscript cannot be run or
// fails, or when a page cannot be printed.
bool PrintPdf(pappl_job_t* job, pappl_device_t* device, void* context);

}  // namespace rasterout::app

#endif

# The host's sources that turn pixels into ink amounts and planes and drive
# the module (settings and modes, ink conversion, raster lines to ink
# amounts, halftoning, the job driver), listed once for the host library and
# for the fuzz harness of the CUPS filter, which compiles them with its own
# instrumentation.
set(RASTEROUT_JOB_SOURCES
  print_modes.cpp
  ink_conversion.cpp
  halftoner.cpp
  plane_packing.cpp
  plane_workers.cpp
  job_driver.cpp
  raster_line.cpp
)

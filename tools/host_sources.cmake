# The host's sources that turn ink amounts into planes and drive the module
# (settings and modes, ink conversion, halftoning, the job driver), listed
# once for the host library and for the fuzz harness of the CUPS filter,
# which compiles them with its own instrumentation.
set(RASTEROUT_JOB_SOURCES
  print_modes.cpp
  ink_conversion.cpp
  halftoner.cpp
  plane_packing.cpp
  plane_workers.cpp
  job_driver.cpp
)

# The Windows kit made from the cross build: the DLL with its version
# resource, import libraries for MSVC and mingw linkers, the .def file, the
# header, an example host and a README for Windows host authors.

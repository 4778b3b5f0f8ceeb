# Sourced by scripts/test.sh and scripts/package.sh: Debian's hardening flags (dpkg-buildflags:
# fortified functions, stack protector, read-only relocations bound at start) as CMake settings, in
# the array `hardening_flags`. The package is built with them, and so are the test trees of
# test.sh: the tests run the code the package ships, and the package tree compiles from the
# compiler cache the test trees filled. As CMake settings they go to the tree's own code alone:
# whisper.cpp's cached build stays as it is. (dpkg-buildflags maps the current folder's path out of
# the objects: source this from the checkout's root.)
hardening_buildflag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
hardening_flags=(
  "-DCMAKE_C_FLAGS=$(hardening_buildflag CPPFLAGS) $(hardening_buildflag CFLAGS)"
  "-DCMAKE_CXX_FLAGS=$(hardening_buildflag CPPFLAGS) $(hardening_buildflag CXXFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(hardening_buildflag LDFLAGS)"
)

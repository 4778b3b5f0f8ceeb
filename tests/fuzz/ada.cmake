# ada, a C++ implementation of the URL standard, as the fuzz target's reference parser. Its
# source comes from the Python binding's pinned source archive, unpacked once per machine.
#
# Provides: ada_reference (static library), whose header is <ada.h>.

set(ADA_VERSION "4.0.0")
set(ADA_SDIST_SHA256 "9f399ec867349800a4c2d3aa8df8c533c340494b04d34b1f082b97d9a8b76a07")

include(QuilloraDeps)
quillora_deps_dir(_deps)
set(_root "${_deps}/ada-${ADA_VERSION}-${ADA_SDIST_SHA256}")
file(MAKE_DIRECTORY "${_root}")
file(LOCK "${_root}/.lock" GUARD FILE TIMEOUT 600)
if(NOT EXISTS "${_root}/src/ada.cpp")
  quillora_pip_sdist_fetch(ada-url "${ADA_VERSION}" "${ADA_SDIST_SHA256}" "${_root}/pkg" _archive)
  file(REMOVE_RECURSE "${_root}/extract" "${_root}/src")
  file(ARCHIVE_EXTRACT INPUT "${_archive}" DESTINATION "${_root}/extract"
       PATTERNS "ada_url-${ADA_VERSION}/ada_url/ada.cpp" "ada_url-${ADA_VERSION}/ada_url/ada.h")
  file(RENAME "${_root}/extract/ada_url-${ADA_VERSION}/ada_url" "${_root}/src")
  file(REMOVE_RECURSE "${_root}/extract")
endif()
file(LOCK "${_root}/.lock" RELEASE)

add_library(ada_reference STATIC "${_root}/src/ada.cpp")
target_include_directories(ada_reference SYSTEM PUBLIC "${_root}/src")
# The reference is not what is being fuzzed: plain optimised code, no coverage feedback.
target_compile_options(ada_reference PRIVATE -O2 -w)
set_target_properties(ada_reference PROPERTIES CXX_STANDARD 20)

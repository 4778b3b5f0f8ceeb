# Shared helpers for third-party downloads: one cache folder per machine, pinned checksums.

# The cache folder for fetched and built dependencies; never inside the source tree.
function(quillora_deps_dir out)
  if(QUILLORA_DEPS_DIR)
    set(_d "${QUILLORA_DEPS_DIR}")
  elseif(DEFINED ENV{QUILLORA_DEPS_DIR})
    set(_d "$ENV{QUILLORA_DEPS_DIR}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_d "$ENV{XDG_CACHE_HOME}/quillora-deps")
  else()
    set(_d "$ENV{HOME}/.cache/quillora-deps")
  endif()
  file(MAKE_DIRECTORY "${_d}")
  set(${out} "${_d}" PARENT_SCOPE)
endfunction()

# Checks a file against its pinned SHA-256; stops the configure with a clear message otherwise.
function(quillora_verify_sha256 file expected what)
  file(SHA256 "${file}" _got)
  if(NOT _got STREQUAL expected)
    message(FATAL_ERROR "${what}: checksum mismatch for ${file}\n  expected ${expected}\n  got      ${_got}\n"
                        "Refusing to use it. Delete the file to fetch it again.")
  endif()
endfunction()

# Fetches an npm package tarball with `npm pack` into dir (once) and verifies it.
function(quillora_npm_fetch spec sha256 dir out_tarball)
  file(MAKE_DIRECTORY "${dir}")
  file(GLOB _existing "${dir}/*.tgz")
  if(NOT _existing)
    find_program(NPM npm REQUIRED)
    execute_process(COMMAND ${NPM} pack "${spec}" --silent --pack-destination "${dir}"
                    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "npm pack ${spec} failed (${_rc}): ${_err}")
    endif()
    file(GLOB _existing "${dir}/*.tgz")
  endif()
  list(GET _existing 0 _tgz)
  quillora_verify_sha256("${_tgz}" "${sha256}" "${spec}")
  set(${out_tarball} "${_tgz}" PARENT_SCOPE)
endfunction()

# Fetches a source distribution from PyPI with `pip download` into dir (once) and verifies it.
function(quillora_pip_sdist_fetch name version sha256 dir out_archive)
  file(MAKE_DIRECTORY "${dir}")
  file(GLOB _existing "${dir}/*.tar.gz")
  if(NOT _existing)
    find_program(PIP NAMES pip3 pip REQUIRED)
    execute_process(COMMAND ${PIP} download --quiet --no-deps --no-binary "${name}" --dest "${dir}"
                            "${name}==${version}"
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "pip download ${name}==${version} failed (${_rc}): ${_err}")
    endif()
    file(GLOB _existing "${dir}/*.tar.gz")
  endif()
  list(GET _existing 0 _archive)
  quillora_verify_sha256("${_archive}" "${sha256}" "${name} ${version}")
  set(${out_archive} "${_archive}" PARENT_SCOPE)
endfunction()

# The end-to-end build's ports (the test web application's origin and, on the next port, a
# foreign one): each build tree gets its own pair when it is first configured, kept in its cache,
# so the e2e runs of several trees on one host never share a port and never wait for each other.
# A port given with -DQUILLORA_E2E_PORT, or in -DQUILLORA_WEB_BASE_URL, is taken as it is.
# Include before QUILLORA_WEB_BASE_URL gets its product default.
if(NOT QUILLORA_E2E)
  return()
endif()
if(NOT DEFINED CACHE{QUILLORA_E2E_PORT})
  if(DEFINED CACHE{QUILLORA_WEB_BASE_URL} AND QUILLORA_WEB_BASE_URL MATCHES "^https://127\\.0\\.0\\.1:([0-9]+)/$")
    set(_e2e_port "${CMAKE_MATCH_1}")
  else()
    if(DEFINED ENV{XDG_CACHE_HOME})
      set(_claims "$ENV{XDG_CACHE_HOME}/quillora-e2e-ports")
    else()
      set(_claims "$ENV{HOME}/.cache/quillora-e2e-ports")
    endif()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/choose_e2e_port.py
                            ${PROJECT_BINARY_DIR} ${_claims}
                    OUTPUT_VARIABLE _e2e_port OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not choose the end-to-end ports; give them with -DQUILLORA_E2E_PORT=<port>")
    endif()
    message(STATUS "end-to-end ports of this tree: ${_e2e_port} and the next one")
  endif()
  set(QUILLORA_E2E_PORT "${_e2e_port}" CACHE STRING
      "Port of the end-to-end test web application (the next one serves a foreign origin)")
endif()
if(NOT DEFINED CACHE{QUILLORA_WEB_BASE_URL})
  set(QUILLORA_WEB_BASE_URL "https://127.0.0.1:${QUILLORA_E2E_PORT}/" CACHE STRING "Base address of the web application")
endif()

# Shared by the patch scripts of the fetched whisper.cpp tree: replaces one exact block of text in
# a file, and stops the build with a clear message when the block is not there exactly once (a new
# whisper.cpp whose code moved must not build silently without the change).
function(patch_text file what old new)
  file(READ "${file}" _src)
  string(FIND "${_src}" "${old}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "whisper.cpp patch: ${what}: the expected code was not found in ${file}")
  endif()
  string(SUBSTRING "${_src}" 0 ${_at} _before)
  string(LENGTH "${old}" _len)
  math(EXPR _after_at "${_at} + ${_len}")
  string(SUBSTRING "${_src}" ${_after_at} -1 _after)
  string(FIND "${_after}" "${old}" _again)
  if(NOT _again EQUAL -1)
    message(FATAL_ERROR "whisper.cpp patch: ${what}: the expected code appears more than once in ${file}")
  endif()
  file(WRITE "${file}" "${_before}${new}${_after}")
endfunction()

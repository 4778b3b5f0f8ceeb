# Data the tests and benchmarks read: the files in tests/data, and a speech sample taken from the
# whisper.cpp source tree the build fetches anyway (include after Whisper).
#
# Provides: QUILLORA_FIXTURES_DIR (folder), QUILLORA_JFK_WAV (11 s of English speech, 16 kHz mono).
include(QuilloraDeps)

set(QUILLORA_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/tests/data" CACHE PATH "Test data folder")

set(QUILLORA_JFK_WAV "${WHISPER_SOURCE_DIR}/bindings/go/samples/jfk.wav" CACHE INTERNAL "Speech sample of the tests")
if(QUILLORA_BUILD_TESTS OR QUILLORA_BUILD_BENCH)
  quillora_verify_sha256("${QUILLORA_JFK_WAV}"
    "59dfb9a4acb36fe2a2affc14bacbee2920ff435cb13cc314a08c13f66ba7860e" "speech sample of the tests")
endif()

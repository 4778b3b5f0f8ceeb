# Meeting notes at the page: end of a spoken sentence to its transcript:segment, next to the
# provider's own transcription time, and start_capture to "recording". A timed tool that runs the
# application binary of the end-to-end build on a private audio server:
#   cmake --build build-e2e --target capture_latency_bench
#   bash tests/support/with-pulse.sh bash tests/support/with-x11.sh build-e2e/bench/capture_latency_bench 10
if(QUILLORA_E2E AND TARGET quillora_e2e_support AND TARGET meeting_capture_audio_test_support)
  add_executable(capture_latency_bench capture_latency_bench.cpp)
  target_link_libraries(capture_latency_bench PRIVATE quillora_e2e_support meeting_capture_audio_test_support)
  target_include_directories(capture_latency_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/meeting-capture/tests)
  target_compile_definitions(capture_latency_bench PRIVATE QUILLORA_APP_BINARY="$<TARGET_FILE:quillora>"
    QUILLORA_BASE_TEST_MODEL="${WHISPER_BASE_TEST_MODEL}")
  add_dependencies(capture_latency_bench quillora)
  quillora_target(capture_latency_bench)
endif()

# Timed tools that run the application binary of the end-to-end build on a private audio server:
# - capture_latency_bench: end of a spoken sentence to its transcript:segment at the page, next to
#   the provider's own transcription time, and start_capture to "recording";
# - capture_main_thread_bench: the main thread's CPU share during a capture against the
#   application idle, with the busiest threads.
#   cmake --build build-e2e --target capture_latency_bench capture_main_thread_bench
#   bash tests/support/with-pulse.sh bash tests/support/with-x11.sh build-e2e/bench/capture_latency_bench 10
#   bash tests/support/with-pulse.sh bash tests/support/with-x11.sh build-e2e/bench/capture_main_thread_bench 30
if(QUILLORA_E2E)
  foreach(tool capture_latency_bench capture_main_thread_bench)
    add_executable(${tool} ${tool}.cpp)
    target_link_libraries(${tool} PRIVATE quillora_e2e_support quillora_test_audio_server)
    target_compile_definitions(${tool} PRIVATE QUILLORA_APP_BINARY="$<TARGET_FILE:quillora>"
      QUILLORA_BASE_TEST_MODEL="${WHISPER_BASE_TEST_MODEL}")
    add_dependencies(${tool} quillora)
    quillora_target(${tool})
  endforeach()
endif()

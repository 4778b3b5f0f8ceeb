# The application's main thread during a capture against the same application idle: CPU shares of
# one core per thread. A timed tool that runs the application binary of the end-to-end build:
#   cmake --build build-e2e --target capture_main_thread_bench
#   bash tests/support/with-pulse.sh bash tests/support/with-x11.sh build-e2e/bench/capture_main_thread_bench 30
if(QUILLORA_E2E AND TARGET quillora_e2e_support AND TARGET meeting_capture_audio_test_support)
  add_executable(capture_main_thread_bench capture_main_thread_bench.cpp)
  target_link_libraries(capture_main_thread_bench PRIVATE quillora_e2e_support meeting_capture_audio_test_support)
  target_include_directories(capture_main_thread_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/meeting-capture/tests)
  target_compile_definitions(capture_main_thread_bench PRIVATE QUILLORA_APP_BINARY="$<TARGET_FILE:quillora>"
    QUILLORA_BASE_TEST_MODEL="${WHISPER_BASE_TEST_MODEL}")
  add_dependencies(capture_main_thread_bench quillora)
  quillora_target(capture_main_thread_bench)
endif()

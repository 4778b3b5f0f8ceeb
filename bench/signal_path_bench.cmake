# Capture signal path: resample, mix, segment with the product's detector.
# It reads its speech with the test support library, which is built with the tests.
if(TARGET meeting_capture_test_support)
  add_executable(signal_path_bench ${CMAKE_CURRENT_LIST_DIR}/signal_path_bench.cpp)
  target_link_libraries(signal_path_bench PRIVATE meeting_capture_internal meeting_capture_test_support
                                                  benchmark::benchmark)
  target_compile_definitions(signal_path_bench PRIVATE QUILLORA_JFK_WAV="${QUILLORA_JFK_WAV}")
  quillora_target(signal_path_bench)
endif()

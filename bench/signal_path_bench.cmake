# Capture signal path: resample, mix, segment with the product's detector.
# It reads its speech with the tests' WAV reader (tests/support/sound).
add_executable(signal_path_bench ${CMAKE_CURRENT_LIST_DIR}/signal_path_bench.cpp)
target_link_libraries(signal_path_bench PRIVATE meeting_capture_internal quillora_test_sound benchmark::benchmark)
target_compile_definitions(signal_path_bench PRIVATE QUILLORA_JFK_WAV="${QUILLORA_JFK_WAV}")
quillora_target(signal_path_bench)

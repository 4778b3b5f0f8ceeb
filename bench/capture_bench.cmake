# Capture engine cost: a real capture of speech on both sources (real audio server, Silero
# detector, no-op transcription), CPU share of one core and peak memory above idle.
# Run under the test audio server: tests/support/with-pulse.sh [--server=pipewire] <build>/bench/capture_bench [seconds]
if(TARGET meeting_capture_test_support)
  add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
  target_link_libraries(capture_bench PRIVATE meeting_capture_internal meeting_capture_test_support)
  quillora_target(capture_bench)
endif()

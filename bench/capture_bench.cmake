# Capture engine cost: a real capture of speech on both sources (real audio server, Silero
# detector, no-op transcription), CPU share of one core and peak memory above idle.
# Run under the test audio server: tests/support/with-pulse.sh [--server=pipewire] <build>/bench/capture_bench [seconds]
if(TARGET meeting_capture_test_support)
  add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
  target_link_libraries(capture_bench PRIVATE meeting_capture meeting_capture_test_support)
  # The engine's own stream code, to report the fragment sizes the server delivers.
  target_include_directories(capture_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/meeting-capture/src)
  quillora_target(capture_bench)
endif()

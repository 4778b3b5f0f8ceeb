# Capture engine cost: a real capture of speech on both sources (real audio server, Silero
# detector, no-op transcription), CPU share of one core and peak memory above idle.
# Run under the test audio server: tests/support/with-pulse.sh [--server=pipewire] <build>/bench/capture_bench [seconds]
add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_link_libraries(capture_bench PRIVATE meeting_capture_internal quillora_test_sound)
quillora_target(capture_bench)

# Microphone-status query cost (run under tests/support/with-pulse.sh).
add_executable(permission_status_bench ${CMAKE_CURRENT_LIST_DIR}/permission_status_bench.cpp)
quillora_target(permission_status_bench)
target_link_libraries(permission_status_bench PRIVATE meeting_capture_internal benchmark::benchmark)

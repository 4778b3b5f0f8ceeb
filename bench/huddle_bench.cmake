# Huddle scan and poller tick cost (needs the tests' stand-in Slack app; run under tests/support/with-x11.sh).
add_executable(huddle_scan_bench ${CMAKE_CURRENT_LIST_DIR}/huddle_scan_bench.cpp)
quillora_target(huddle_scan_bench)
target_link_libraries(huddle_scan_bench PRIVATE quillora_app_lib huddle_detect quillora_test_slack benchmark::benchmark)

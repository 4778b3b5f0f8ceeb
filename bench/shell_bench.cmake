# Web-view shell: invoke round trip, start-up to the main window, idle memory. A timed tool that
# runs the application binary of the end-to-end build, so it exists only there:
#   cmake -S . -B build-e2e -DQUILLORA_E2E=ON -DQUILLORA_BUILD_BENCH=ON
#   cmake --build build-e2e --target shell_bench
#   bash tests/support/with-x11.sh build-e2e/bench/shell_bench
if(QUILLORA_E2E)
  add_executable(shell_bench shell_bench.cpp)
  target_link_libraries(shell_bench PRIVATE quillora_e2e_support)
  target_compile_definitions(shell_bench PRIVATE QUILLORA_APP_BINARY="$<TARGET_FILE:quillora>")
  add_dependencies(shell_bench quillora)
  quillora_target(shell_bench)
endif()

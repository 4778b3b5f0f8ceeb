# Model download against `curl | sha256sum` (needs the download tests' file server; curl and
# sha256sum on the PATH).
add_executable(model_download_bench ${CMAKE_CURRENT_LIST_DIR}/model_download_bench.cpp)
quillora_target(model_download_bench)
target_link_libraries(model_download_bench PRIVATE meeting_capture_internal quillora_test_file_server_client
                                                   benchmark::benchmark)

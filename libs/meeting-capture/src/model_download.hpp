// The model download with an explicit HTTPS client configuration (tests, benchmarks).
#pragma once

#include "meeting_capture/model.hpp"

#include "https_client.hpp"

namespace meeting_capture {

std::expected<std::filesystem::path, CaptureError> ensure_model_downloaded(
    const ModelSpec& spec, const std::filesystem::path& models_dir, const DownloadProgressCallback& on_progress,
    const HttpsClientOptions& client_options);

}  // namespace meeting_capture

// The model download with the HTTPS client's options given: tests shorten its waits here (a
// server that stops sending, one that never answers). The public ensure_model_downloaded is this
// with the certificates it trusts and the product's waits.
#pragma once

#include "https_client.hpp"
#include "meeting_capture/model.hpp"

namespace meeting_capture {

std::expected<std::filesystem::path, CaptureError> ensure_model_downloaded(const ModelSpec& spec,
                                                                           const std::filesystem::path& models_dir,
                                                                           const DownloadProgressCallback& on_progress,
                                                                           const HttpsClientOptions& client_options);

}  // namespace meeting_capture

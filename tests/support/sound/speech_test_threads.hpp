// The threads the speech-model tests transcribe with on the CPU.
#pragma once

#include <cstdint>

#include "pipeline.hpp"

namespace meeting_capture::test {

// One. whisper.cpp's threads spin while they wait for each other, so beside other busy processes
// several of them make a transcription many times slower (a test of 10 s ran past 300 s on a busy
// host); one thread slows down only by its share of the machine. How many threads the product
// asks for is checked on its own (TranscriberThreads, Pipeline.StartOnTwoCpus…).
inline constexpr std::int32_t kSpeechTestThreads = 1;

// The product's whisper.cpp model loader, with providers that transcribe on kSpeechTestThreads
// threads whatever the capture asks for; for start_capture.
ModelLoader whisper_on_test_threads();

}  // namespace meeting_capture::test

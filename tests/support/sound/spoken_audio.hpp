// Test audio assembled from utterances and silence, remembering where the speech is.
#pragma once

#include <cstddef>
#include <vector>

namespace meeting_capture::test {

// Half-open sample range [begin, end).
struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;
};

class SpokenAudio {
 public:
  void add_silence(std::size_t samples) { samples_.resize(samples_.size() + samples, 0.0f); }
  // Appends an utterance; its stretch runs from its first to its last sample above `floor`, so
  // the silence a synthesizer leaves around words is not counted as speech.
  void add_speech(const std::vector<float>& utterance, float floor = 0.003f);
  // Appends audio that holds no speech.
  void add_other(const std::vector<float>& audio) { samples_.insert(samples_.end(), audio.begin(), audio.end()); }

  const std::vector<float>& samples() const { return samples_; }
  const std::vector<Stretch>& speech() const { return speech_; }
  // Whether [begin, end) is at least `margin` samples away from every speech stretch.
  bool clear_of_speech(std::size_t begin, std::size_t end, std::size_t margin) const;

 private:
  std::vector<float> samples_;
  std::vector<Stretch> speech_;
};

}  // namespace meeting_capture::test

/*
 * Joins utterances into one sample buffer and notes where each is audible, so a range can be
 * checked for nearby speech.
 */
#include "sound/spoken_audio.hpp"

#include <cmath>

namespace meeting_capture::test {

void SpokenAudio::add_speech(const std::vector<float>& utterance, float floor) {
  const std::size_t base = samples_.size();
  samples_.insert(samples_.end(), utterance.begin(), utterance.end());
  std::size_t first = utterance.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < utterance.size(); ++i) {
    if (std::fabs(utterance[i]) > floor) {
      if (first == utterance.size()) first = i;
      last = i;
    }
  }
  // An utterance with nothing above floor adds samples but no stretch.
  if (first < utterance.size()) speech_.push_back({base + first, base + last + 1});
}

bool SpokenAudio::clear_of_speech(std::size_t begin, std::size_t end, std::size_t margin) const {
  // With speech at [100, 200) and margin 10, [210, 220) is clear and [209, 220) is not.
  for (const Stretch& s : speech_)
    if (begin < s.end + margin && s.begin < end + margin) return false;
  return true;
}

}  // namespace meeting_capture::test

// The capture engine's signal path for two sources, as the ingest side runs it per capture:
// 48 kHz stereo (system audio) and 48 kHz mono (microphone) blocks of 10 ms are resampled to
// 16 kHz mono, mixed by timestamp and cut into speech segments with the product's detector.
//
// Figures are multiples of real time on one core: seconds of audio per second of this thread's
// CPU time (the detector computes on the calling thread). Run pinned for steady numbers:
//   taskset -c 0 build/bench/signal_path_bench
//
//   SignalPath/staged        every stage over the whole recording in turn; counters give each
//                            stage's share of the total and its own multiple of real time
//   SignalPath/interleaved   the same work in ingest order, 10 ms at a time (cross-check)
//   Detector/frames_only     the detector alone on every frame of the mix: the baseline the
//                            segmenter's own overhead is measured against
//   Network/direct           the detector's network alone on the mix's 512-sample windows, back
//                            to back (hot caches): microseconds per window
//   Network/whisper_graph    the same windows through whisper.cpp's graph of the same network,
//                            which answers bit for bit the same: the baseline of the line above
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "audio_chunk.hpp"
#include "mixer.hpp"
#include "resample.hpp"
#include "silero_model.hpp"
#include "silero_network.hpp"
#include "sound/wav.hpp"
#include "thread_cpu_time.hpp"
#include "vad.hpp"

namespace mc = meeting_capture;

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t BLOCK_FRAMES = RATE / 100;  // 10 ms
constexpr std::size_t SECONDS = 40;
constexpr std::uint64_t MIC_SKEW_MS = 3;  // the two callbacks do not tick together

// Speech at 48 kHz, by linear interpolation of the 16 kHz recording.
std::vector<float> speech_48k() {
  auto wav = mc::test::read_wav(QUILLORA_JFK_WAV);
  if (!wav || wav->sample_rate != 16000) {
    std::fprintf(stderr, "signal_path_bench: cannot read jfk.wav\n");
    std::exit(1);
  }
  const auto mono = mc::test::to_mono(*wav);
  std::vector<float> out(mono.size() * 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t a = i / 3;
    const std::size_t b = std::min(a + 1, mono.size() - 1);
    const float t = static_cast<float>(i % 3) / 3.0f;
    out[i] = mono[a] + (mono[b] - mono[a]) * t;
  }
  return out;
}

// SECONDS of quiet noise (about -50 dBFS) with the speech placed at the given seconds.
std::vector<float> timeline(const std::vector<float>& speech, std::initializer_list<std::size_t> at_seconds,
                            std::uint32_t seed) {
  std::vector<float> out(SECONDS * RATE);
  std::uint32_t state = seed;
  for (auto& s : out) {
    state = state * 1664525u + 1013904223u;
    s = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.006f;
  }
  for (std::size_t at : at_seconds) {
    for (std::size_t i = 0; i < speech.size() && at * RATE + i < out.size(); ++i) out[at * RATE + i] += speech[i];
  }
  return out;
}

struct Input {
  std::vector<std::vector<float>> others;  // 10 ms blocks, stereo interleaved
  std::vector<std::vector<float>> mic;     // 10 ms blocks, mono
  double seconds = 0;
};

const Input& input() {
  static const Input in = [] {
    const auto speech = speech_48k();
    const auto others = timeline(speech, {0, 20}, 1);
    const auto mic = timeline(speech, {14}, 2);
    Input r;
    for (std::size_t at = 0; at + BLOCK_FRAMES <= others.size(); at += BLOCK_FRAMES) {
      std::vector<float> stereo(BLOCK_FRAMES * 2);
      for (std::size_t k = 0; k < BLOCK_FRAMES; ++k) {
        stereo[2 * k] = others[at + k];
        stereo[2 * k + 1] = others[at + k] * 0.8f;
      }
      r.others.push_back(std::move(stereo));
      r.mic.emplace_back(mic.begin() + static_cast<std::ptrdiff_t>(at),
                         mic.begin() + static_cast<std::ptrdiff_t>(at + BLOCK_FRAMES));
    }
    r.seconds = static_cast<double>(r.others.size()) * 0.01;
    return r;
  }();
  return in;
}

mc::Resampler resampler(std::uint16_t channels) {
  auto r = mc::Resampler::create(RATE, channels);
  if (!r) std::abort();
  return std::move(*r);
}

// The product's detector, counting the frames it is given (re-classification after cuts shows).
class CountingDetector : public mc::VoiceActivityDetector {
 public:
  explicit CountingDetector(std::size_t& frames) : inner_(mc::make_default_detector()), frames_(frames) {}
  float probability(std::span<const float, mc::FRAME_SAMPLES> frame) override {
    ++frames_;
    return inner_->probability(frame);
  }

 private:
  std::unique_ptr<mc::VoiceActivityDetector> inner_;
  std::size_t& frames_;
};

void send_segments(std::vector<mc::Segment> segments, std::size_t& count) {
  count += segments.size();
  benchmark::DoNotOptimize(segments.data());
}

void staged(benchmark::State& state) {
  const Input& in = input();
  double resample_s = 0, mix_s = 0, segment_s = 0;
  std::size_t segments = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Once per capture, not part of the signal path.
    mc::SegmentAccumulator accumulator(std::make_unique<CountingDetector>(frames));
    frames -= mc::PRIMING_FRAMES;
    state.ResumeTiming();

    const double t0 = bench::thread_cpu_seconds();
    auto others = resampler(2);
    auto mic = resampler(1);
    std::vector<mc::AudioChunk> chunks;
    chunks.reserve(in.others.size() * 2);
    for (std::size_t i = 0; i < in.others.size(); ++i) {
      chunks.push_back({others.process(in.others[i]), i * 10, mc::AudioChannel::Others});
      chunks.push_back({mic.process(in.mic[i]), i * 10 + MIC_SKEW_MS, mc::AudioChannel::Me});
    }
    const double t1 = bench::thread_cpu_seconds();
    mc::Mixer mixer;
    std::vector<mc::MixedBlock> blocks;
    for (const auto& chunk : chunks) {
      mixer.push(chunk);
      while (auto block = mixer.drain()) blocks.push_back(std::move(*block));
    }
    if (auto rest = mixer.flush()) blocks.push_back(std::move(*rest));
    const double t2 = bench::thread_cpu_seconds();
    for (const auto& block : blocks) send_segments(accumulator.push(block.start_ms, block.samples), segments);
    if (auto last = accumulator.finish()) ++segments;
    const double t3 = bench::thread_cpu_seconds();

    resample_s += t1 - t0;
    mix_s += t2 - t1;
    segment_s += t3 - t2;
  }
  const double total = resample_s + mix_s + segment_s;
  const double audio = in.seconds * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = audio / total;
  state.counters["resample_pct"] = 100 * resample_s / total;
  state.counters["mix_pct"] = 100 * mix_s / total;
  state.counters["segment_pct"] = 100 * segment_s / total;
  state.counters["resample_x"] = audio / resample_s;
  state.counters["mix_x"] = audio / mix_s;
  state.counters["segment_x"] = audio / segment_s;
  state.counters["segments"] = static_cast<double>(segments) / static_cast<double>(state.iterations());
  state.counters["detector_frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

void interleaved(benchmark::State& state) {
  const Input& in = input();
  double busy = 0;
  std::size_t segments = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto accumulator = mc::SegmentAccumulator::create();
    state.ResumeTiming();
    const double t0 = bench::thread_cpu_seconds();
    auto others = resampler(2);
    auto mic = resampler(1);
    mc::Mixer mixer;
    const auto ingest = [&](const mc::AudioChunk& chunk) {
      mixer.push(chunk);
      while (auto block = mixer.drain()) send_segments(accumulator.push(block->start_ms, block->samples), segments);
    };
    for (std::size_t i = 0; i < in.others.size(); ++i) {
      ingest({others.process(in.others[i]), i * 10, mc::AudioChannel::Others});
      ingest({mic.process(in.mic[i]), i * 10 + MIC_SKEW_MS, mc::AudioChannel::Me});
    }
    if (auto rest = mixer.flush()) send_segments(accumulator.push(rest->start_ms, rest->samples), segments);
    if (auto last = accumulator.finish()) ++segments;
    busy += bench::thread_cpu_seconds() - t0;
  }
  state.counters["x_realtime"] = in.seconds * static_cast<double>(state.iterations()) / busy;
  state.counters["segments"] = static_cast<double>(segments) / static_cast<double>(state.iterations());
}

// The mix the segmenter sees, computed once.
const std::vector<float>& mix() {
  static const std::vector<float> samples = [] {
    const Input& in = input();
    auto others = resampler(2);
    auto mic = resampler(1);
    mc::Mixer mixer;
    for (std::size_t i = 0; i < in.others.size(); ++i) {
      mixer.push({others.process(in.others[i]), i * 10, mc::AudioChannel::Others});
      mixer.push({mic.process(in.mic[i]), i * 10 + MIC_SKEW_MS, mc::AudioChannel::Me});
    }
    auto all = mixer.flush();
    return all ? std::move(all->samples) : std::vector<float>{};
  }();
  return samples;
}

void detector_only(benchmark::State& state) {
  const Input& in = input();
  const std::vector<float>& samples = mix();
  double busy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto detector = mc::make_default_detector();
    state.ResumeTiming();
    const double t0 = bench::thread_cpu_seconds();
    float sum = 0;
    for (std::size_t at = 0; at + mc::FRAME_SAMPLES <= samples.size(); at += mc::FRAME_SAMPLES) {
      sum += detector->probability(std::span<const float, mc::FRAME_SAMPLES>(samples.data() + at, mc::FRAME_SAMPLES));
    }
    benchmark::DoNotOptimize(sum);
    busy += bench::thread_cpu_seconds() - t0;
  }
  state.counters["x_realtime"] = in.seconds * static_cast<double>(state.iterations()) / busy;
  state.counters["detector_frames"] = static_cast<double>(samples.size() / mc::FRAME_SAMPLES);
}

template <typename Model>
void network_windows(benchmark::State& state) {
  const std::vector<float>& samples = mix();
  auto model = Model::load_embedded();
  if (!model) {
    state.SkipWithError(model.error().c_str());
    return;
  }
  const std::size_t windows = samples.size() / mc::SILERO_WINDOW_SAMPLES;
  double busy = 0;
  for (auto _ : state) {
    const double t0 = bench::thread_cpu_seconds();
    float sum = 0;
    for (std::size_t i = 0; i < windows; ++i)
      sum += model->window(std::span<const float, mc::SILERO_WINDOW_SAMPLES>(
          samples.data() + i * mc::SILERO_WINDOW_SAMPLES, mc::SILERO_WINDOW_SAMPLES));
    benchmark::DoNotOptimize(sum);
    busy += bench::thread_cpu_seconds() - t0;
  }
  state.counters["us_per_window"] = 1e6 * busy / static_cast<double>(windows * state.iterations());
}

}  // namespace

BENCHMARK(staged)->Name("SignalPath/staged")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(interleaved)->Name("SignalPath/interleaved")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(detector_only)->Name("Detector/frames_only")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(network_windows<mc::SileroNetwork>)->Name("Network/direct")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(network_windows<mc::SileroModel>)->Name("Network/whisper_graph")->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();

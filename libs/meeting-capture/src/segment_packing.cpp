#include "segment_packing.hpp"

#include <algorithm>
#include <cmath>

#include "meeting_capture/types.hpp"
#include "whisper_provider.hpp"

namespace meeting_capture {

namespace {

constexpr std::uint64_t WINDOW_SAMPLES = PACKED_WINDOW_MS * SAMPLES_PER_MS;

// A word (a token that begins with a space, and the tokens after it) with the time the model
// gives it.
struct Word {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

std::vector<Word> words_of(const TimedResult& result) {
  std::vector<Word> words;
  for (const TimedToken& token : result.tokens) {
    if (words.empty() || (!token.text.empty() && token.text.front() == ' ')) {
      words.push_back({token.text, token.start_ms, token.end_ms});
      continue;
    }
    Word& word = words.back();
    word.text += token.text;
    word.start_ms = std::min(word.start_ms, token.start_ms);
    word.end_ms = std::max(word.end_ms, token.end_ms);
  }
  return words;
}

std::uint64_t overlap(std::uint64_t a0, std::uint64_t a1, const WindowSpan& span) {
  const std::uint64_t from = std::max(a0, span.start_ms), to = std::min(a1, span.end_ms);
  return to > from ? to - from : 0;
}

// The span whose share of the window holds the time: the borders lie halfway across each gap.
std::size_t nearest_span(std::uint64_t ms, std::span<const WindowSpan> spans) {
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
    if (ms < (spans[i].end_ms + spans[i + 1].start_ms) / 2) return i;
  }
  return spans.size() - 1;
}

// A time of the model's that is known to be a time of the window.
struct Anchor {
  double model_ms = 0.0;
  double window_ms = 0.0;
};

// The model's timestamps in a packed window drift (measured: up to 3 s early by the end of 17 s of
// short German sentences), but its results still break where the speech pauses. So the pauses
// between results are matched to the gaps between segments, in order, where their spacing agrees
// (a dynamic programme over both lists; either may have members without a partner: a pause
// inside a segment, a result running across a gap); the matched pairs and the window's start
// anchor a piecewise-linear map from the model's time to the window's.
std::vector<Anchor> anchors_of(std::span<const TimedResult> results, std::span<const WindowSpan> spans) {
  std::vector<double> model = {0.0};
  for (std::size_t k = 0; k + 1 < results.size(); ++k) {
    model.push_back((static_cast<double>(results[k].end_ms) + static_cast<double>(results[k + 1].start_ms)) / 2.0);
  }
  std::vector<double> window = {0.0};
  for (std::size_t j = 0; j + 1 < spans.size(); ++j) {
    window.push_back((static_cast<double>(spans[j].end_ms) + static_cast<double>(spans[j + 1].start_ms)) / 2.0);
  }

  const std::size_t m = model.size(), n = window.size();
  constexpr double UNREACHED = 1e300;
  std::vector<double> cost(m * n, UNREACHED);
  std::vector<std::size_t> from(m * n, 0);
  cost[0] = 0.0;  // both clocks start with the window's first sample
  std::size_t best = 0;
  double best_cost = UNPAIRED_MS * static_cast<double>((m - 1) + (n - 1));
  for (std::size_t i = 1; i < m; ++i) {
    for (std::size_t j = 1; j < n; ++j) {
      for (std::size_t pi = 0; pi < i; ++pi) {
        for (std::size_t pj = 0; pj < j; ++pj) {
          const double before = cost[pi * n + pj];
          if (before >= UNREACHED) continue;
          const double c = before + std::abs((model[i] - model[pi]) - (window[j] - window[pj])) +
                           UNPAIRED_MS * static_cast<double>((i - pi - 1) + (j - pj - 1));
          if (c < cost[i * n + j]) {
            cost[i * n + j] = c;
            from[i * n + j] = pi * n + pj;
          }
        }
      }
      // Whatever comes after the last pair stays without a partner.
      const double total = cost[i * n + j] + UNPAIRED_MS * static_cast<double>((m - 1 - i) + (n - 1 - j));
      if (total < best_cost) {
        best_cost = total;
        best = i * n + j;
      }
    }
  }
  std::vector<Anchor> anchors;
  for (std::size_t at = best;; at = from[at]) {
    anchors.push_back({model[at / n], window[at % n]});
    if (at == 0) break;
  }
  std::reverse(anchors.begin(), anchors.end());
  return anchors;
}

// Linear between anchors; before the first and after the last the model's clock runs on unscaled.
std::uint64_t warp(std::uint64_t ms, const std::vector<Anchor>& anchors) {
  const double t = static_cast<double>(ms);
  std::size_t k = 0;
  while (k < anchors.size() && t > anchors[k].model_ms) ++k;
  double mapped = 0.0;
  if (k == 0 || k == anchors.size()) {
    const Anchor& nearest = anchors[k == 0 ? 0 : k - 1];
    mapped = nearest.window_ms + (t - nearest.model_ms);
  } else {
    const Anchor& a = anchors[k - 1];
    const Anchor& b = anchors[k];
    mapped = a.window_ms + (t - a.model_ms) * (b.window_ms - a.window_ms) / (b.model_ms - a.model_ms);
  }
  return static_cast<std::uint64_t>(std::max(0.0, mapped) + 0.5);
}

// The results with every time mapped onto the window's.
std::vector<TimedResult> on_window_time(std::span<const TimedResult> results, std::span<const WindowSpan> spans) {
  std::vector<TimedResult> mapped(results.begin(), results.end());
  if (mapped.empty() || spans.size() < 2) return mapped;
  const std::vector<Anchor> anchors = anchors_of(results, spans);
  for (TimedResult& result : mapped) {
    result.start_ms = warp(result.start_ms, anchors);
    result.end_ms = warp(result.end_ms, anchors);
    for (TimedToken& token : result.tokens) {
      token.start_ms = warp(token.start_ms, anchors);
      token.end_ms = warp(token.end_ms, anchors);
    }
  }
  return mapped;
}

}  // namespace

std::size_t segments_in_window(const std::deque<Segment>& waiting, std::uint64_t gap_ms) {
  if (waiting.empty()) return 0;
  const std::uint64_t gap = ms_to_samples(gap_ms);
  std::uint64_t used = waiting.front().samples.size();
  std::size_t count = 1;
  while (count < waiting.size()) {
    const std::uint64_t next = used + gap + waiting[count].samples.size();
    if (next > WINDOW_SAMPLES) break;
    used = next;
    ++count;
  }
  return count;
}

PackedWindow pack_window(std::span<const Segment> segments, std::uint64_t gap_ms) {
  PackedWindow window;
  const std::size_t gap = static_cast<std::size_t>(ms_to_samples(gap_ms));
  for (const Segment& segment : segments) {
    if (!window.spans.empty()) window.samples.resize(window.samples.size() + gap, 0.0f);
    const std::uint64_t start = window.samples.size();
    window.samples.insert(window.samples.end(), segment.samples.begin(), segment.samples.end());
    window.spans.push_back({samples_to_ms(start), samples_to_ms(window.samples.size())});
  }
  return window;
}

std::vector<std::string> split_timed_results(std::span<const TimedResult> results, std::span<const WindowSpan> spans) {
  if (spans.empty()) return {};
  // Each span's share of each result, in order: (text, no-speech probability).
  std::vector<std::vector<std::pair<std::string, float>>> parts(spans.size());
  for (const TimedResult& result : on_window_time(results, spans)) {
    std::string text;
    for (const TimedToken& token : result.tokens) text += token.text;
    // The spans the model's own timestamps place the result in, by a real share of them.
    std::size_t first = spans.size(), last = 0;
    std::uint64_t best_overlap = 0;
    std::size_t best = nearest_span((result.start_ms + result.end_ms) / 2, spans);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const std::uint64_t shared = overlap(result.start_ms, result.end_ms, spans[i]);
      if (shared > best_overlap) {
        best_overlap = shared;
        best = i;
      }
      if (shared >= CROSSING_MS) {
        first = std::min(first, i);
        last = std::max(last, i);
      }
    }
    if (first >= last) {
      parts[best].emplace_back(std::move(text), result.no_speech_prob);
      continue;
    }
    // A result running across a gap: its words by their own times, in order, within those spans.
    std::size_t current = first;
    bool started = false;
    for (Word& word : words_of(result)) {
      const std::size_t at = std::clamp(nearest_span((word.start_ms + word.end_ms) / 2, spans), current, last);
      if (!started || at != current) parts[at].emplace_back(std::string(), result.no_speech_prob);
      parts[at].back().first += word.text;
      current = at;
      started = true;
    }
  }

  std::vector<std::string> texts;
  texts.reserve(spans.size());
  for (const auto& span_parts : parts) {
    std::vector<WhisperSegmentResult> joined;
    joined.reserve(span_parts.size());
    for (const auto& [text, no_speech] : span_parts) joined.push_back({text, no_speech});
    texts.push_back(build_transcript_text(joined));
  }
  return texts;
}

}  // namespace meeting_capture

#include "segment_packing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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
// anchor the model's time to the window's.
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

// The results moved onto the window's time: each by the offset of the last anchor at or before
// its start, whole (times within one result are the model's best; only between results does its
// clock drift).
std::vector<TimedResult> on_window_time(std::span<const TimedResult> results, std::span<const WindowSpan> spans) {
  std::vector<TimedResult> mapped(results.begin(), results.end());
  if (mapped.empty() || spans.size() < 2) return mapped;
  const std::vector<Anchor> anchors = anchors_of(results, spans);
  auto shift = [](std::uint64_t ms, double offset) {
    return static_cast<std::uint64_t>(std::max(0.0, static_cast<double>(ms) + offset) + 0.5);
  };
  for (TimedResult& result : mapped) {
    double offset = 0.0;
    for (const Anchor& anchor : anchors) {
      if (anchor.model_ms <= static_cast<double>(result.start_ms)) offset = anchor.window_ms - anchor.model_ms;
    }
    result.start_ms = shift(result.start_ms, offset);
    result.end_ms = shift(result.end_ms, offset);
    for (TimedToken& token : result.tokens) {
      token.start_ms = shift(token.start_ms, offset);
      token.end_ms = shift(token.end_ms, offset);
    }
  }
  return mapped;
}

// True when a text holds no spoken word: only the model's descriptions of sounds ("[Musik]",
// "*schreit*", "(Lachen)", music notes), punctuation and spaces. A window packed with nothing but
// noise invites such a description, and the split hands it to one segment whole, where one call
// per segment mostly gives nothing (measured in bench/whisper_packing_bench).
bool describes_only_sounds(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 closer = 0;  // the mark that ends the description being read, 0 outside one
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (closer != 0) {
      if (c == closer) closer = 0;
      continue;
    }
    if (c == '[') {
      closer = ']';
    } else if (c == '(') {
      closer = ')';
    } else if (c == '*') {
      closer = '*';
    } else if (c >= 0 && u_isalnum(c)) {
      return false;
    }
  }
  return true;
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
    // A result running across a gap is cut where its words pause, and each stretch between the
    // pauses goes to the segment it shares most (in order, within the segments the result covers).
    std::vector<Word> words = words_of(result);
    std::size_t current = first;
    for (std::size_t begin = 0; begin < words.size();) {
      std::size_t end = begin + 1;
      std::uint64_t stretch_end = words[begin].end_ms;
      while (end < words.size() && words[end].start_ms < stretch_end + PAUSE_MS) {
        stretch_end = std::max(stretch_end, words[end].end_ms);
        ++end;
      }
      std::uint64_t most = 0;
      std::size_t at = nearest_span((words[begin].start_ms + stretch_end) / 2, spans);
      for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::uint64_t shared = overlap(words[begin].start_ms, stretch_end, spans[i]);
        if (shared > most) {
          most = shared;
          at = i;
        }
      }
      at = std::clamp(at, current, last);
      if (begin == 0 || at != current) parts[at].emplace_back(std::string(), result.no_speech_prob);
      for (std::size_t w = begin; w < end; ++w) parts[at].back().first += words[w].text;
      current = at;
      begin = end;
    }
  }

  std::vector<std::string> texts;
  texts.reserve(spans.size());
  for (const auto& span_parts : parts) {
    std::vector<WhisperSegmentResult> joined;
    joined.reserve(span_parts.size());
    for (const auto& [text, no_speech] : span_parts) joined.push_back({text, no_speech});
    std::string text = build_transcript_text(joined);
    if (describes_only_sounds(text)) text.clear();
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace meeting_capture

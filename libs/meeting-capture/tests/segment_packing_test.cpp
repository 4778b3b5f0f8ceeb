// Packing waiting segments into one window and splitting the window's timed text back, without a
// model: the layout, the attribution by time and the text each segment gets.
#include "segment_packing.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace meeting_capture {
namespace {

Segment of_ms(std::uint64_t ms, float value = 0.5f) {
  return Segment{std::vector<float>(ms_to_samples(ms), value), 0, ms};
}

struct FitCase {
  const char* name;
  std::vector<std::uint64_t> lengths_ms;
  std::uint64_t gap_ms;
  std::size_t expected;
};

class SegmentsInWindow : public testing::TestWithParam<FitCase> {};

TEST_P(SegmentsInWindow, TakesFromTheFrontWhatOneWindowHolds) {
  std::deque<Segment> waiting;
  for (std::uint64_t ms : GetParam().lengths_ms) waiting.push_back(of_ms(ms));
  EXPECT_EQ(segments_in_window(waiting, GetParam().gap_ms), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentsInWindow,
    testing::Values(FitCase{"nothing_waits", {}, 600, 0}, FitCase{"one_waits", {2000}, 600, 1},
                    FitCase{"two_short", {1000, 1000}, 600, 2},
                    // 4 × 7 s + 3 gaps of 600 ms = 29.8 s; a fifth does not fit.
                    FitCase{"fills_the_window", {7000, 7000, 7000, 7000, 1000}, 600, 4},
                    // Exactly 30 s with the gaps fits, one millisecond more does not.
                    FitCase{"exactly_full", {8000, 8000, 8000, 4200}, 600, 4},
                    FitCase{"one_ms_over", {8000, 8000, 8000, 4201}, 600, 3},
                    FitCase{"gaps_count", {8000, 8000, 8000, 4200}, 601, 3},
                    // Only consecutive segments: a short one after a long one that does not fit waits.
                    FitCase{"stops_at_the_first_that_does_not_fit", {20000, 9500, 1000}, 600, 1},
                    FitCase{"longer_than_the_window_goes_alone", {31000, 1000}, 600, 1}),
    [](const testing::TestParamInfo<FitCase>& param_info) { return std::string(param_info.param.name); });

TEST(PackWindow, LaysTheSegmentsOutWithSilenceBetweenAndKnowsEachSpan) {
  const std::vector<Segment> segments = {of_ms(1000, 0.1f), of_ms(2500, -0.2f), of_ms(500, 0.3f)};
  const PackedWindow window = pack_window(segments, 600);

  EXPECT_EQ(window.spans, (std::vector<WindowSpan>{{0, 1000}, {1600, 4100}, {4700, 5200}}));
  ASSERT_EQ(window.samples.size(), ms_to_samples(5200));
  auto at_ms = [&](std::uint64_t ms) { return window.samples[ms_to_samples(ms)]; };
  EXPECT_FLOAT_EQ(at_ms(0), 0.1f);
  EXPECT_FLOAT_EQ(window.samples[ms_to_samples(1000) - 1], 0.1f);
  EXPECT_FLOAT_EQ(at_ms(1000), 0.0f);  // the gap is digital silence
  EXPECT_FLOAT_EQ(window.samples[ms_to_samples(1600) - 1], 0.0f);
  EXPECT_FLOAT_EQ(at_ms(1600), -0.2f);
  EXPECT_FLOAT_EQ(window.samples[ms_to_samples(4100) - 1], -0.2f);
  EXPECT_FLOAT_EQ(at_ms(4100), 0.0f);
  EXPECT_FLOAT_EQ(at_ms(4700), 0.3f);
  EXPECT_FLOAT_EQ(window.samples.back(), 0.3f);

  const PackedWindow alone = pack_window(std::vector<Segment>{of_ms(1000)}, 600);
  EXPECT_EQ(alone.spans, (std::vector<WindowSpan>{{0, 1000}}));
  EXPECT_EQ(alone.samples.size(), ms_to_samples(1000));
}

TimedResult result(std::uint64_t start_ms, std::uint64_t end_ms, std::vector<TimedToken> tokens,
                   float no_speech_prob = 0.0f) {
  return TimedResult{start_ms, end_ms, no_speech_prob, std::move(tokens)};
}

struct SplitCase {
  const char* name;
  std::vector<TimedResult> results;
  std::vector<std::string> expected;
};

// Three segments of 2 s with 600 ms gaps: spans [0, 2000), [2600, 4600), [5200, 7200); the borders
// lie at 2300 and 4900.
const std::vector<WindowSpan> THREE_SPANS = {{0, 2000}, {2600, 4600}, {5200, 7200}};

class SplitTimedResults : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTimedResults, GivesEachSegmentTheTextHeardInIt) {
  EXPECT_EQ(split_timed_results(GetParam().results, THREE_SPANS), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTimedResults,
    testing::Values(
        SplitCase{"nothing_heard", {}, {"", "", ""}},
        // One result per segment, as whisper.cpp mostly gives them with silence between.
        SplitCase{
            "one_result_each",
            {result(100, 1300, {{" Guten", 100, 500}, {" Morgen", 500, 1200}, {".", 1200, 1300}}),
             result(2700, 3600, {{" Wie", 2700, 3000}, {" geht", 3000, 3300}, {"'s", 3300, 3500}, {"?", 3500, 3600}}),
             result(5300, 5800, {{" Gut", 5300, 5800}})},
            {"Guten Morgen.", "Wie geht's?", "Gut"}},
        // The model's own times decide a result that lies in one segment, whatever its tokens say.
        SplitCase{"result_times_over_token_times",
                  {result(2200, 4400, {{" Ask", 1800, 1900}, {" not", 2700, 3000}}),
                   result(5000, 7000, {{" what", 100, 200}})},
                  {"", "Ask not", "what"}},
        // A result with less than CROSSING_MS in a second segment goes whole to the larger share.
        SplitCase{"small_share_of_a_second_segment",
                  {result(1000, 3000, {{" eins", 1000, 1500}, {" zwei", 2700, 2900}})},
                  {"eins zwei", "", ""}},
        // A result running across a gap is cut there by its words' times.
        SplitCase{"result_across_a_gap",
                  {result(100, 4000, {{" eins", 100, 900}, {" zwei", 1000, 1900}, {" drei", 2700, 3500}})},
                  {"eins zwei", "drei", ""}},
        // Cut stretches keep their order and stay within the segments the result covers.
        SplitCase{"cut_in_order_within_the_result",
                  {result(100, 4000, {{" eins", 3000, 3200}, {" zwei", 1000, 1900}, {" drei", 6000, 6500}})},
                  {"", "eins zwei drei", ""}},
        SplitCase{
            "cut_at_each_pause",
            {result(
                1000, 6500,
                {{" a", 1000, 1200}, {" b", 2260, 2360}, {" c", 3000, 3100}, {" d", 4800, 5100}, {" e", 6000, 6100}})},
            {"a", "b c", "d e"}},
        // Without a pause between its words a result is not cut, whatever their times say.
        SplitCase{"no_cut_without_a_pause",
                  {result(1000, 4000, {{" ein", 1000, 1600}, {" Zeit", 1800, 2400}, {"plan", 2500, 3300}})},
                  {"ein Zeitplan", "", ""}},
        // A word's tokens stay together.
        SplitCase{"word_tokens_stay_together",
                  {result(100, 3500,
                          {{" Projekt", 100, 800},
                           {" Zeit", 1700, 1950},
                           {"plan", 1950, 2200},
                           {" Kosten", 2900, 3200},
                           {"punkt", 3200, 3500}})},
                  {"Projekt Zeitplan", "Kostenpunkt", ""}},
        // A result that the model places in a gap goes to the nearer segment.
        SplitCase{"result_in_a_gap",
                  {result(100, 1900, {{" eins", 100, 1900}}), result(2050, 2250, {{" früh", 2050, 2250}}),
                   result(2700, 4500, {{" zwei", 2700, 4500}}), result(5300, 7000, {{" drei", 5300, 7000}})},
                  {"eins  früh", "zwei", "drei"}},
        SplitCase{"beyond_the_last_segment", {result(7500, 9000, {{" danach", 7500, 9000}})}, {"", "", "danach"}},
        // Results keep their own leading space after the joining one, as in one call per segment.
        SplitCase{"two_results_in_one_segment",
                  {result(100, 500, {{" Ja", 100, 400}, {".", 400, 500}}),
                   result(800, 1300, {{" Nein", 800, 1200}, {".", 1200, 1300}}),
                   result(2700, 3500, {{" Doch", 2700, 3400}, {".", 3400, 3500}}),
                   result(5300, 6000, {{" Gut", 5300, 5900}, {".", 5900, 6000}})},
                  {"Ja.  Nein.", "Doch.", "Gut."}},
        // The no-speech probability belongs to the result, and to both parts of a cut one.
        SplitCase{"no_speech_results_dropped",
                  {result(100, 600, {{" Hallo", 100, 600}}, 0.1f),
                   result(2700, 6000, {{" Untertitel", 2700, 3200}, {" im", 5300, 5400}}, 0.6f),
                   result(6000, 6500, {{" Tschüss", 6000, 6500}}, 0.59f)},
                  {"Hallo", "", "Tschüss"}},
        // A window of noise draws the model's descriptions of sounds; they are no words said. A
        // description beside a word stays, as the model wrote it.
        SplitCase{
            "descriptions_of_sounds_alone_left_empty",
            {result(100, 1800, {{" *", 100, 300}, {"Motor", 300, 900}, {"-R", 900, 1200}, {"ummen*", 1200, 1800}}),
             result(2700, 4000, {{" [", 2700, 2800}, {"Musik", 2800, 3900}, {"]", 3900, 4000}}),
             result(4000, 4400, {{" \u266A", 4000, 4400}}),
             result(5300, 6500, {{" (", 5300, 5400}, {"lacht", 5400, 5900}, {")", 5900, 6000}, {" Ja.", 6000, 6500}})},
            {"", "", "(lacht) Ja."}},
        SplitCase{"words_around_a_mark_kept",
                  {result(100, 1800, {{" 5", 100, 500}, {" *", 500, 900}, {" 3", 900, 1800}}),
                   result(2700, 4000, {{" [Musik", 2700, 4000}}), result(5300, 6500, {{" (Ende)", 5300, 6500}})},
                  {"5 * 3", "", ""}},
        SplitCase{"invalid_bytes_replaced_per_result",
                  {result(100, 600,
                          {{" gr\xC3", 100, 300},
                           {"\xB6\xC3\x9F"
                            "e",
                            300, 600}}),
                   result(2700, 2900, {{" x\xFF", 2700, 2900}})},
                  {"gr\xC3\xB6\xC3\x9F"
                   "e",
                   "x\xEF\xBF\xBD", ""}}),
    [](const testing::TestParamInfo<SplitCase>& param_info) { return std::string(param_info.param.name); });

// What the real base model gave for packed windows (bench/whisper_packing_bench, 600 ms gaps): one
// result running across the first gap; results whose times fall behind by up to 3.6 s; pauses of
// the model's that span silent segments.
TEST(SplitTimedResults, PackedWindowsOfTheBaseModel) {
  struct Window {
    const char* name;
    std::vector<WindowSpan> spans;
    std::vector<TimedResult> results;
    std::vector<std::string> expected;
  };
  const Window windows[] = {
      {"jfk.wav cut at its pauses",
       {{0, 3000}, {3600, 8600}, {9200, 12200}},
       {
           result(0, 8440,
                  {{" And", 320, 400},
                   {" so", 400, 520},
                   {" my", 690, 940},
                   {" fellow", 940, 1750},
                   {" Americans", 1750, 2110},
                   {" ask", 3880, 4300},
                   {" not", 4610, 4880},
                   {" what", 4880, 5530},
                   {" your", 6010, 6060},
                   {" country", 6060, 6990},
                   {" can", 6990, 7250},
                   {" do", 7270, 7440},
                   {" for", 7440, 7680},
                   {" you", 7750, 7840},
                   {".", 7840, 8120}}),
           result(8440, 11840,
                  {{" Ask", 8760, 8790},
                   {" what", 8790, 9250},
                   {" you", 9250, 9600},
                   {" can", 9600, 9950},
                   {" do", 9950, 10120},
                   {" for", 10170, 10430},
                   {" your", 10430, 10990},
                   {" country", 10990, 11440},
                   {".", 11840, 11840}}),
       },
       {"And so my fellow Americans", "ask not what your country can do for you.",
        "Ask what you can do for your country."}},
      {"short German sentences",
       {{0, 1179}, {1779, 3398}, {3998, 6149}, {6749, 9063}, {9663, 12229}, {12829, 14062}, {14662, 17134}},
       {
           result(0, 1000, {{" Danke", 300, 620}, {".", 1000, 1000}}),
           result(1000, 2000, {{" Ja", 1200, 1200}, {",", 1300, 1380}, {" gut", 1390, 1620}, {".", 2000, 2000}}),
           result(2000, 5000,
                  {{" Alles", 2300, 2620},
                   {" klar", 3170, 3170},
                   {",", 3170, 3430},
                   {" bis", 3430, 3820},
                   {" morgen", 4070, 4600},
                   {".", 4600, 4840}}),
           result(5000, 7000,
                  {{" Genau", 5300, 5410},
                   {",", 5410, 5570},
                   {" das", 5570, 5620},
                   {" machen", 5620, 5920},
                   {" wir", 6310, 6560},
                   {" so", 6560, 6720},
                   {".", 7000, 7000}}),
           result(7000, 10000,
                  {{" Die", 7260, 7260},
                   {" Sp", 7300, 7430},
                   {"re", 7430, 7600},
                   {"chen", 7600, 7620},
                   {"m", 8030, 8030},
                   {"org", 8290, 8290},
                   {"en", 8290, 8460},
                   {" über", 8460, 8900},
                   {" die", 9070, 9160},
                   {" Kosten", 9160, 9680},
                   {".", 9680, 9840}}),
           result(10000, 11000, {{" Okay", 10300, 10570}, {".", 10570, 10620}}),
           result(11000, 16000,
                  {{" Das", 11300, 11420},
                   {" neue", 11420, 11620},
                   {" Team", 12560, 12560},
                   {" begin", 13060, 13270},
                   {"nt", 13270, 13400},
                   {" im", 13560, 13830},
                   {" Jahr", 13830, 13840},
                   {" nach", 14400, 15000},
                   {".", 15310, 15940}}),
       },
       {"Danke.", "Ja, gut.", "Alles klar, bis morgen.", "Genau, das machen wir so.",
        "Die Sprechenmorgen \u00fcber die Kosten.", "Okay.", "Das neue Team beginnt im Jahr nach."}},
      // Noise, silence and noise between the sentences: the model's long pauses span them.
      {"sentences between silence and noise",
       {{0, 3382}, {3982, 5982}, {6582, 9177}, {9777, 10777}, {11377, 14377}, {14977, 17974}},
       {
           result(0, 4000,
                  {{" Guten", 300, 430},
                   {" Morgen", 480, 930},
                   {",", 1090, 1230},
                   {" wir", 1230, 1510},
                   {" beginnen", 1510, 2270},
                   {" jetzt", 2270, 2740},
                   {" mit", 2740, 2820},
                   {" dem", 2820, 3120},
                   {" Meeting", 3980, 4000},
                   {".", 4000, 4000}}),
           result(7000, 10000,
                  {{" Un", 7000, 7000},
                   {"ser", 7000, 7000},
                   {" Projekt", 7000, 7000},
                   {" ist", 7300, 7580},
                   {" im", 7580, 7930},
                   {" Zeit", 8100, 8900},
                   {"plan", 9020, 9820},
                   {".", 9830, 10000}}),
           result(15000, 18000,
                  {{" Vielen", 15000, 15000},
                   {" Dank", 15000, 15000},
                   {",", 15000, 15000},
                   {" wir", 15000, 15000},
                   {" sehen", 15000, 15000},
                   {" uns", 15000, 15000},
                   {" morgen", 15300, 15930},
                   {" wieder", 16100, 17350},
                   {".", 17350, 17820}}),
       },
       {"Guten Morgen, wir beginnen jetzt mit dem Meeting.", "", "Unser Projekt ist im Zeitplan.", "", "",
        "Vielen Dank, wir sehen uns morgen wieder."}},
  };
  for (const Window& window : windows) {
    SCOPED_TRACE(window.name);
    EXPECT_EQ(split_timed_results(window.results, window.spans), window.expected);
  }
}

TEST(SplitTimedResults, OneSpanTakesEverything) {
  const std::vector<TimedResult> results = {result(0, 100, {{" a", 0, 100}}), result(40000, 40100, {{" b", 0, 0}})};
  EXPECT_EQ(split_timed_results(results, std::vector<WindowSpan>{{0, 1000}}), std::vector<std::string>{"a  b"});
  EXPECT_TRUE(split_timed_results(results, {}).empty());
}

}  // namespace
}  // namespace meeting_capture

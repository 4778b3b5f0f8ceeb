// Cost of the access test of one command request, against the bare grant-table lookup and the
// page-address parse it is built from.
#include <benchmark/benchmark.h>

#include <string>

#include "quillora_config/context.hpp"
#include "webview_shell/page_origin.hpp"

namespace {

using webview_shell::Origin;

const webview_shell::AppContext& context() {
  static const auto built = quillora::config::build_context(quillora::config::embedded_assets());
  if (!built) std::abort();
  return *built;
}

const webview_shell::PageClassifier& pages() {
  static const webview_shell::PageClassifier classifier(context().config.build.frontend_url, {});
  return classifier;
}

std::string page(std::string_view path) {
  const auto base = quillora::config::web_base_url();
  return std::string(base.substr(0, base.size() - 1)) + std::string(path);
}

// Baseline: finding the key in the grant table, nothing else.
void BM_GrantTableLookup(benchmark::State& state) {
  const auto& table = context().runtime_authority.resolved().allowed_commands;
  for (auto _ : state) benchmark::DoNotOptimize(table.find(std::string_view("start_capture")));
}
BENCHMARK(BM_GrantTableLookup);

// Baseline: parsing a page address.
void BM_ParsePageUrl(benchmark::State& state) {
  const std::string url = page("/notes/42?tab=summary#top");
  for (auto _ : state) benchmark::DoNotOptimize(webview_shell::parse_url(url));
}
BENCHMARK(BM_ParsePageUrl);

// The access test for a page already known to be local.
void BM_AccessTestLocal(benchmark::State& state) {
  const auto& authority = context().runtime_authority;
  const auto origin = Origin::local();
  for (auto _ : state) benchmark::DoNotOptimize(authority.check("start_capture", "scratchpad", "scratchpad", origin));
}
BENCHMARK(BM_AccessTestLocal);

// The access test for a remote page: its address is parsed and matched against the pattern.
void BM_AccessTestRemote(benchmark::State& state) {
  const auto& authority = context().runtime_authority;
  const auto origin = Origin::remote(page("/notes/42?tab=summary#top"));
  for (auto _ : state) benchmark::DoNotOptimize(authority.check("plugin:window|close", "main", "main", origin));
}
BENCHMARK(BM_AccessTestRemote);

// What the command bridge runs per call: classify the page, then the access test.
void BM_CheckCommandWithClassification(benchmark::State& state) {
  const auto& authority = context().runtime_authority;
  const std::string url = page("/notes/42?tab=summary#top");
  for (auto _ : state)
    benchmark::DoNotOptimize(webview_shell::check_command(authority, pages(), "start_capture", "main", "main", url));
}
BENCHMARK(BM_CheckCommandWithClassification);

// A refused call: the key is not granted.
void BM_CheckCommandRefused(benchmark::State& state) {
  const auto& authority = context().runtime_authority;
  const std::string url = page("/");
  for (auto _ : state)
    benchmark::DoNotOptimize(
        webview_shell::check_command(authority, pages(), "plugin:shell|execute", "main", "main", url));
}
BENCHMARK(BM_CheckCommandRefused);

}  // namespace

BENCHMARK_MAIN();

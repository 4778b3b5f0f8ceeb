/*
 * Lets a test drive real pages through an HTTPS server. A loaded page makes up an id, reports it
 * to /report and then keeps asking /poll for scripts; the test takes the id from wait_load and
 * hands it to run or post, which queue a job. The page runs the job and reports the outcome under
 * the job's id, which run waits for. Server threads in handle and the test's threads share the
 * reports, jobs and files under lock_, and changed_ is signalled when one of them should wake the
 * other. start has to succeed before pages can load.
 */
#include "web/test_web_app.hpp"

namespace e2e {
namespace {

// The page every address but the frame serves.
const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Quillora test page</title>
<style>body{font:15px sans-serif;margin:24px;background:#f4f6fb} a{display:block;margin:8px 0}</style></head>
<body><h1>Quillora end-to-end page</h1><p id="where"></p>
<a id="web-link" target="_blank" href="/external-target?from=link">a web link in a new window</a>
<a id="js-link" target="_blank" href="javascript:document.title='js-ran'">a javascript link in a new window</a>
<a id="plain-link" href="#stay">a link without target</a>
<button id="open-button" onclick="window.open('/from-window-open', '_blank')">window.open on a key press</button>
<script>
const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
document.getElementById('where').textContent = location.href;
const report = (r) => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({page, href: location.href}, r))});
const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
window.e2eEvents = [];
report({type: 'load', shell: typeof window.__webviewShell, visibility: document.visibilityState});
(async () => {
  for (;;) {
    let job = null;
    try {
      const r = await fetch('/poll?page=' + page);
      if (r.status === 200) job = await r.json();
    } catch (_) { await new Promise((res) => setTimeout(res, 100)); }
    if (!job) continue;
    let out;
    try { out = {ok: true, value: await new AsyncFunction(job.code)()}; }
    catch (e) { out = {ok: false, error: String(e && e.message !== undefined ? e.message : e)}; }
    if (out.value === undefined) out.value = null;
    report(Object.assign({type: 'result', id: job.id}, out));
  }
})();
</script></body></html>)HTML";

// A frame of the foreign origin: it must find no way to the bridge.
const char* kFrame = R"HTML(<!doctype html><html><body>foreign frame<script>
const result = {type: 'frame', shell: typeof window.__webviewShell};
const h = window.webkit && window.webkit.messageHandlers;
result.handler = !!(h && h.webviewShell);
try { result.parentShell = typeof parent.__webviewShell; } catch (e) { result.parentShell = 'blocked'; }
let replied = false;
document.addEventListener('__webview_shell_reply', () => { replied = true; });
document.dispatchEvent(new CustomEvent('__webview_shell_call',
    {detail: JSON.stringify({id: 1, cmd: 'plugin:app|version', args: {}})}));
setTimeout(() => {
  result.replied = replied;
  fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({href: location.href}, result))});
}, 1500);
</script></body></html>)HTML";

// "page=ab&x" gives page = "ab" and x = "". A repeated name keeps its last value, and nothing is
// percent-decoded, which page ids of letters and digits don't need.
std::map<std::string, std::string> query_params(const std::string& q) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < q.size()) {
    auto amp = q.find('&', start);
    std::string kv = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = kv.find('=');
    out[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace

std::string app_origin() { return "https://127.0.0.1:" + std::to_string(kAppPort); }
std::string foreign_origin() { return "https://127.0.0.1:" + std::to_string(kForeignPort); }

TestWebApp::TestWebApp()
    : server_(QUILLORA_E2E_CERT, QUILLORA_E2E_KEY, [this](const Request& r) { return handle(r); }) {}

// The flag and the signal come first because a stalled request waits without a time limit, and
// server_.stop joins its thread. The explicit stop is needed too: the members declared after
// server_, which handle uses, are destroyed before it. ports_ is declared earlier, so the lock
// outlasts the listening sockets.
TestWebApp::~TestWebApp() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  server_.stop();
}

bool TestWebApp::start(std::string* error) {
  if (!ports_.held()) {
    if (error)
      *error = "the ports " + std::to_string(kAppPort) + " and " + std::to_string(kForeignPort) +
               " are held by another test run on this host (" + PortLock::path(kAppPort).string() +
               "); give this build tree ports of its own with -DQUILLORA_E2E_PORT=<port>";
    return false;
  }
  // The second port is opened only if the first one was, so error describes the first failure.
  return server_.listen(kAppPort, error) && server_.listen(kForeignPort, error);
}

// Runs on connection threads, several at a time. The order of the checks sets the priority:
// /report by POST and /poll cannot be replaced by a file, whereas a stalled or served path hides
// the fixed pages below.
Response TestWebApp::handle(const Request& req) {
  if (req.method == "POST" && req.path == "/report") {
    // With exceptions off, malformed JSON comes back as a discarded value, which is not an object;
    // such a report is dropped but still answered with 204.
    auto report = nlohmann::json::parse(req.body, nullptr, false);
    if (report.is_object()) {
      // The port shows the test which of the two origins the report was sent to.
      report["port"] = req.port;
      auto cookie = req.headers.find("cookie");  // what the page's cookies look like to the server
      report["cookie"] = cookie == req.headers.end() ? std::string() : cookie->second;
      std::lock_guard guard(lock_);
      reports_.push_back(report);
      changed_.notify_all();
    }
    return {204, "text/plain", "", ""};
  }
  if (req.path == "/poll") {
    std::string page = query_params(req.query)["page"];
    std::unique_lock guard(lock_);
    // Long poll: the page gets its next job at once, or nothing after a second.
    changed_.wait_for(guard, std::chrono::seconds(1), [&] { return !jobs_[page].empty(); });
    // On a 204 the page simply polls again. Jobs leave the queue in the order they were added,
    // each handed out once.
    if (jobs_[page].empty()) return {204, "text/plain", "", ""};
    auto job = jobs_[page].front();
    jobs_[page].pop_front();
    return {200, "application/json", job.dump(), ""};
  }
  {
    std::unique_lock guard(lock_);
    // Checked before files_, so stalling wins over content served earlier at the same path. The
    // request is recorded before the wait, so a test can see it while it is being held.
    if (stalled_.contains(req.path)) {
      file_requests_.push_back(req.path);
      changed_.wait(guard, [&] { return stopping_ || !stalled_.contains(req.path); });
      // A held request gets the error even when serve_file is what released it; the client has to
      // ask again to receive the content.
      return {503, "text/plain", "", ""};
    }
    if (auto file = files_.find(req.path); file != files_.end()) {
      file_requests_.push_back(req.path);
      return {200, "application/octet-stream", file->second, ""};
    }
  }
  if (req.path == "/frame.html") return {200, "text/html; charset=utf-8", kFrame, ""};
  if (req.path == "/favicon.ico") return {404, "text/plain", "", ""};
  if (req.path == "/isolated") {
    // Cross-origin isolated, so the page's clock has a fine resolution (for timing).
    return {200, "text/html; charset=utf-8", kPage,
            "Cross-Origin-Opener-Policy: same-origin\r\nCross-Origin-Embedder-Policy: require-corp\r\n"};
  }
  return {200, "text/html; charset=utf-8", kPage, ""};
}

void TestWebApp::serve_file(const std::string& path, std::string body) {
  std::lock_guard guard(lock_);
  files_[path] = std::move(body);
  // Ending the stall and signalling wakes the requests held for this path.
  stalled_.erase(path);
  changed_.notify_all();
}

void TestWebApp::stall_file(const std::string& path) {
  std::lock_guard guard(lock_);
  stalled_.insert(path);
}

// Holds one entry per request, repeats included, in order of arrival; requests to stalled paths
// count as well.
std::vector<std::string> TestWebApp::file_requests() {
  std::lock_guard guard(lock_);
  return file_requests_;
}

// Taken before an action, the count serves as `since` for the waits: with 3 reports so far, they
// look from index 3 on. Reports are never removed, so such an index stays valid.
std::size_t TestWebApp::report_count() {
  std::lock_guard guard(lock_);
  return reports_.size();
}

std::optional<nlohmann::json> TestWebApp::wait_report(const std::function<bool(const nlohmann::json&)>& match,
                                                      std::chrono::milliseconds timeout, std::size_t since) {
  std::unique_lock guard(lock_);
  std::optional<nlohmann::json> found;
  // The condition is tested before the first wait, so a report that is already there is found at
  // once, and the earliest match wins. match runs with lock_ held and must not call back into this
  // object. On timeout the result is empty.
  changed_.wait_for(guard, timeout, [&] {
    for (std::size_t i = since; i < reports_.size(); ++i)
      if (match(reports_[i])) {
        found = reports_[i];
        return true;
      }
    return false;
  });
  return found;
}

std::optional<nlohmann::json> TestWebApp::wait_load(const std::string& href_prefix, std::chrono::milliseconds timeout,
                                                    std::size_t since) {
  return wait_report(
      [&](const nlohmann::json& r) {
        // The defaults make a report that lacks either field a mismatch.
        return r.value("type", "") == "load" && r.value("href", "").starts_with(href_prefix);
      },
      timeout, since);
}

void TestWebApp::post(const std::string& page, const std::string& body) {
  std::lock_guard guard(lock_);
  // The id comes from the same counter that run uses, so the outcome of a posted job cannot be
  // mistaken for that of a run.
  jobs_[page].push_back({{"id", next_job_++}, {"code", body}});
  changed_.notify_all();
}

std::optional<ScriptResult> TestWebApp::run(const std::string& page, const std::string& body,
                                            std::chrono::milliseconds timeout) {
  std::uint64_t id;
  std::size_t since;
  {
    // The report count is read under the same lock that queues the job, so the outcome cannot slip
    // in before `since`. With next_job_ at 7 and 4 reports stored, the wait looks for id 7 from
    // index 4 on. The block ends first because wait_report takes lock_ itself.
    std::lock_guard guard(lock_);
    id = next_job_++;
    since = reports_.size();
    jobs_[page].push_back({{"id", id}, {"code", body}});
    changed_.notify_all();
  }
  auto r = wait_report(
      [&](const nlohmann::json& rep) { return rep.value("type", "") == "result" && rep.value("id", 0ull) == id; },
      timeout, since);
  // Empty means no outcome in time, unlike a script that threw, which gives ok = false with its
  // message. The job is not withdrawn, so the page may still run it later.
  if (!r) return std::nullopt;
  ScriptResult out;
  out.ok = r->value("ok", false);
  // The page turns an undefined result into null, so a script that returns nothing yields a JSON
  // null here.
  if (out.ok) out.value = (*r)["value"];
  else out.error = r->value("error", "");
  return out;
}

}  // namespace e2e

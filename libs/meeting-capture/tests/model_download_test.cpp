// The model download against a real HTTPS server on 127.0.0.1.
#include "meeting_capture/model.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model_download_options.hpp"
#include "sha256.hpp"
#include "web/file_server.hpp"

namespace mc = meeting_capture;
namespace fs = std::filesystem;
using mc::DownloadProgress;
using mc::testing::HttpsTestServer;
using mc::testing::TempDir;

namespace {

using Notices = std::vector<DownloadProgress>;

// Reads in binary up to the default-constructed end iterator, so the bytes come back unchanged,
// zeros included.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Computed straight with OpenSSL, independent of the code under test.
std::string file_digest(const fs::path& path) {
  const std::string bytes = read_file(path);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return mc::to_hex(digest);
}

// These helpers build the notices a test expects, so that a whole run can be compared with == as
// one list: kinds, counts, totals and order. An empty total stands for a length the server did not
// announce.
DownloadProgress started(std::optional<std::uint64_t> total) { return {DownloadProgress::Started{total}}; }
DownloadProgress progress(std::uint64_t n, std::optional<std::uint64_t> total) {
  return {DownloadProgress::Progress{n, total}};
}
DownloadProgress verifying() { return {DownloadProgress::Verifying{}}; }
DownloadProgress finished(std::string digest) { return {DownloadProgress::Finished{std::move(digest)}}; }

constexpr std::uint64_t MILLION = 1'000'000;

// The server is shared by all tests of the suite, while the temporary folder belongs to a single
// test, so no test finds another's model or part file. The tests call download, which collects the
// notices, and then compare these with the files left on disk and the requests the server logged.
class ModelDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy in the environment must not take the test traffic.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    server_ = new HttpsTestServer();
    // start returns the reason for a failure as text; an empty string means the server is up.
    const std::string error = server_->start();
    ASSERT_EQ(error, "");
    mc::testing::write_pattern_file(server_->root() / "million.bin", MILLION);
    mc::testing::write_pattern_file(server_->root() / "small.bin", 1000);
    // Opening the stream for writing already creates the file, which stays at zero bytes.
    std::ofstream(server_->root() / "empty.bin").flush();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // The log belongs to the shared server. Tests that compare the whole list, or expect it to be
    // empty, need it cleared of earlier requests.
    server_->clear_requests();
  }

  static std::string digest_of(const std::string& served_name) { return file_digest(server_->root() / served_name); }

  // Descriptor for a file of the server; `path` is the URL path (with any options).
  struct Spec {
    // Owns the text that view() refers to. The digest goes into the ModelSpec as a string_view, so
    // a Spec has to outlive the call that uses its view.
    std::string url;
    std::optional<std::string> digest;
    mc::ModelSpec view() const {
      return {"test-model", url, "model.bin", digest ? std::optional<std::string_view>(*digest) : std::nullopt};
    }
  };
  static Spec spec(std::string_view path, std::optional<std::string> digest) {
    return {server_->url(path), std::move(digest)};
  }

  // Runs the download with the test server's certificate file as the trusted one and appends the
  // notices in the order they arrive. The result is the path of the model or the error; notices
  // sent before a failure stay in the list.
  std::expected<fs::path, mc::CaptureError> download(const Spec& s, Notices& notices,
                                                     const std::function<void(const DownloadProgress&)>& hook = {}) {
    return mc::ensure_model_downloaded(
        s.view(), models(),
        [&](DownloadProgress p) {
          // The hook runs inside the callback, before the download goes on. A test can use it to
          // change the disk at a known moment.
          if (hook) hook(p);
          notices.push_back(std::move(p));
        },
        mc::TrustedCertificates{server_->ca_file()});
  }

  fs::path models() const { return dir_.path() / "models"; }
  fs::path target() const { return models() / "model.bin"; }
  // The body is written under this name and takes the name of the model after verification. Both
  // lie in the same folder, so the last step is a plain rename.
  fs::path part() const { return models() / "model.part"; }

  static HttpsTestServer* server_;
  TempDir dir_;
};

HttpsTestServer* ModelDownload::server_ = nullptr;

// Notices for a million-byte body that announced its length: a step of 65536 bytes.
Notices million_with_length(const std::string& digest) {
  // 15 steps reach 15 * 65536 = 983040. A sixteenth would be 1048576, past the end, so the last
  // progress notice carries the full 1000000 instead.
  Notices n{started(MILLION)};
  for (std::uint64_t k = 1; k <= 15; ++k) n.push_back(progress(k * 65536, MILLION));
  n.push_back(progress(MILLION, MILLION));
  n.push_back(verifying());
  n.push_back(finished(digest));
  return n;
}

TEST_F(ModelDownload, AnnouncedLengthReportsEvery65536BytesAndMovesTheVerifiedFileIntoPlace) {
  const std::string digest = digest_of("million.bin");
  // Direct, and behind redirect chains up to the limit of ten.
  for (const std::string path :
       {"/files/million.bin", "/redirect/3/files/million.bin", "/redirect/10/files/million.bin"}) {
    SCOPED_TRACE(path);
    // Without this the second path would find the model of the first, report it as already present
    // and request nothing.
    fs::remove_all(models());
    Notices notices;
    auto result = download(spec(path, digest), notices);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, target());
    EXPECT_EQ(notices, million_with_length(digest));
    EXPECT_EQ(file_digest(target()), digest);
    EXPECT_FALSE(fs::exists(part()));
  }
}

// Four reads make 262144 bytes, the first count past 250000; eight make 524288 and twelve 786432.
// The body ends before another step is full, so the count of 1000000 comes as the closing notice.
// Both ways of leaving out the length, with and without chunked encoding, must give the same list.
TEST_F(ModelDownload, UnannouncedLengthReportsEvery250000BytesOrMore) {
  const std::string digest = digest_of("million.bin");
  for (const std::string path : {"/files/million.bin?length=none", "/files/million.bin?chunked"}) {
    SCOPED_TRACE(path);
    fs::remove_all(models());
    Notices notices;
    auto result = download(spec(path, digest), notices);
    ASSERT_TRUE(result) << result.error().text();
    // Reads of 65536 bytes: the first at or past each 250000-byte step, then the final count.
    const Notices expected{started(std::nullopt),
                           progress(262144, std::nullopt),
                           progress(524288, std::nullopt),
                           progress(786432, std::nullopt),
                           progress(MILLION, std::nullopt),
                           verifying(),
                           finished(digest)};
    EXPECT_EQ(notices, expected);
    EXPECT_EQ(file_digest(target()), digest);
  }
}

TEST_F(ModelDownload, DigestMismatchDeletesThePartFile) {
  const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string small_digest = digest_of("small.bin");
  std::string upper = small_digest;
  // toupper needs a value in the range of unsigned char, hence the cast. Digits stay as they are,
  // so just the letters of the digest change.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string path, expected, got;
    Notices notices;
  } cases[] = {
      // An empty body never matches the model.
      {"/files/empty.bin", small_digest, empty_digest, {started(0), progress(0, 0), verifying()}},
      // The comparison is byte for byte: upper case never matches.
      {"/files/small.bin", upper, small_digest, {started(1000), progress(1000, 1000), verifying()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Notices notices;
    auto result = download(spec(c.path, c.expected), notices);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "model checksum mismatch: expected " + c.expected + ", got " + c.got);
    // The list stops at the verifying notice: a mismatch is found after the whole body was read,
    // and no finish may follow it.
    EXPECT_EQ(notices, c.notices);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(target()));
  }
}

// The digest is still computed when there is none to compare with, because the finish notice
// carries it.
TEST_F(ModelDownload, WithoutDigestAnyCompletedDownloadIsMovedIntoPlace) {
  Notices notices;
  auto result = download(spec("/files/small.bin", std::nullopt), notices);
  ASSERT_TRUE(result) << result.error().text();
  const std::string digest = digest_of("small.bin");
  EXPECT_EQ(notices, (Notices{started(1000), progress(1000, 1000), verifying(), finished(digest)}));
  EXPECT_EQ(read_file(target()), read_file(server_->root() / "small.bin"));
}

TEST_F(ModelDownload, RequestFailuresNameTheAddressAndSendNoNotice) {
  // The redirect case starts at /redirect/11 and counts down with each hop. Ten hops lead to
  // /redirect/1, whose own redirect to the file would be the eleventh, so that address must be the
  // last one in the log. The started notice belongs to an accepted response, which none of these
  // cases gets.
  struct Case {
    std::string path, reason;  // reason: the text after "failed: "; empty: any client text
  } cases[] = {
      {"/status/404", "http status: 404"},
      {"/status/500", "http status: 500"},
      {"/files/missing.bin", "http status: 404"},
      {"/redirect/11/files/small.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Spec s = spec(c.path, digest_of("small.bin"));
    Notices notices;
    auto result = download(s, notices);
    ASSERT_FALSE(result);
    const std::string prefix = "model download failed: GET " + s.url + " failed: ";
    const std::string text = result.error().text();
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    // The client library words this failure itself, so the check is just that some text follows
    // the prefix.
    if (!c.reason.empty()) {
      EXPECT_EQ(text.substr(prefix.size()), c.reason);
    } else {
      EXPECT_GT(text.size(), prefix.size());
    }
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(fs::exists(part()));
  }
  // Ten redirects are followed, the eleventh is not requested.
  EXPECT_EQ(server_->requests().back(), "/redirect/1/files/small.bin");
}

TEST_F(ModelDownload, ProxyFromTheEnvironmentCarriesTheRequest) {
  // Remembers the old values and puts them back in its destructor, which also runs when an ASSERT
  // leaves the test early. An empty optional records that the variable was not set, and it is then
  // unset again. Without this, later tests would go through the proxy.
  struct SavedEnv {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& name, const char* value) {
      const char* old = std::getenv(name.c_str());
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
    }
    ~SavedEnv() {
      for (const auto& [name, value] : saved)
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  } env;
  env.set("https_proxy", server_->proxy_url().c_str());
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);

  const std::string digest = digest_of("million.bin");
  const Spec s = spec("/files/million.bin", digest);
  Notices notices;
  auto result = download(s, notices);
  ASSERT_TRUE(result) << result.error().text();
  // The tunnel's own response is not taken for the file's.
  EXPECT_EQ(notices, million_with_length(digest));
  // The scheme takes 8 characters, so the search for the slash starts behind it. With that slash
  // at index 22, the host and port are the 14 characters from index 8.
  const std::string host = s.url.substr(std::string("https://").size(), s.url.find('/', 8) - 8);
  // The proxy logs the CONNECT first, then the server logs the request that came through the
  // tunnel.
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{"CONNECT " + host, "/files/million.bin"}));
}

// Calls the function without a certificate option, so the test server's certificate is not trusted
// and the request itself fails. With no digest given, a checksum mismatch cannot be the cause.
TEST_F(ModelDownload, ProductionClientTrustsOnlyTheSystemStore) {
  const Spec s = spec("/files/small.bin", std::nullopt);
  Notices notices;
  auto result = mc::ensure_model_downloaded(s.view(), models(), [&](DownloadProgress p) { notices.push_back(p); });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("model download failed: GET " + s.url + " failed: "))
      << result.error().text();
  EXPECT_TRUE(notices.empty());
}

TEST_F(ModelDownload, ExistingModelIsUsedWithoutAnyRequest) {
  // Existence alone decides: the file's content does not match the digest, and even a folder of
  // that name counts as the model. The request log is checked after both rounds.
  for (const bool as_folder : {false, true}) {
    fs::remove_all(models());
    fs::create_directories(models());
    if (as_folder) {
      fs::create_directory(target());
    } else {
      std::ofstream(target()) << "whatever";
    }
    Notices notices;
    auto result = download(spec("/files/small.bin", digest_of("small.bin")), notices);
    ASSERT_TRUE(result);
    EXPECT_EQ(notices, Notices{DownloadProgress{DownloadProgress::AlreadyPresent{}}});
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ModelDownload, CutBodyLeavesThePartFileAndTheNextAttemptStartsOver) {
  const std::string digest = digest_of("million.bin");
  Notices notices;
  // Of the 300000 bytes, four full reads give notices up to 262144. The remaining 37856 do not
  // fill a step, so they show in the size of the part file but not in the notices.
  auto result = download(spec("/files/million.bin?cut=300000", digest), notices);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("model download failed: read failed: ")) << result.error().text();
  // Everything that arrived was written; no final notice, no verification.
  EXPECT_EQ(notices, (Notices{started(MILLION), progress(65536, MILLION), progress(131072, MILLION),
                              progress(196608, MILLION), progress(262144, MILLION)}));
  EXPECT_EQ(fs::file_size(part()), 300000u);
  EXPECT_FALSE(fs::exists(target()));

  // The next attempt truncates the longer leftover instead of resuming it.
  const std::string small_digest = digest_of("small.bin");
  notices.clear();
  // The 1000 bytes replace a leftover of 300000. Comparing the whole content proves that no tail
  // of it survived.
  auto retry = download(spec("/files/small.bin", small_digest), notices);
  ASSERT_TRUE(retry) << retry.error().text();
  EXPECT_EQ(read_file(target()), read_file(server_->root() / "small.bin"));
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(ModelDownload, StalePartFileIsTruncatedNotResumed) {
  fs::create_directories(models());
  // Matches the start of the real file, as a resumed download would expect.
  const std::string head = read_file(server_->root() / "million.bin").substr(0, 400000);
  // 2400000 bytes in all, longer than the real file. Appending, resuming or overwriting without
  // truncation would each leave a wrong size or digest.
  std::ofstream(part(), std::ios::binary) << head << std::string(2'000'000, 'x');
  const std::string digest = digest_of("million.bin");
  Notices notices;
  auto result = download(spec("/files/million.bin", digest), notices);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(notices, million_with_length(digest));
  EXPECT_EQ(fs::file_size(target()), MILLION);
}

TEST_F(ModelDownload, UnwritablePartFileFailsAfterTheStartNotice) {
  // A folder cannot be opened for writing, not even by a privileged user, so the failure does not
  // depend on permissions. It comes after the response was accepted, which is why the started
  // notice is already out.
  fs::create_directories(part());  // a folder where the part file goes
  Notices notices;
  auto result = download(spec("/files/small.bin", digest_of("small.bin")), notices);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "model download failed: could not create \"" + part().string() + "\": Is a directory");
  EXPECT_EQ(notices, Notices{started(1000)});
}

TEST_F(ModelDownload, FailedRenameKeepsThePartFileAndSendsNoFinish) {
  const std::string digest = digest_of("small.bin");
  Notices notices;
  // Something takes the model's name while the download is verified: a folder that is not empty.
  auto result = download(spec("/files/small.bin", digest), notices, [&](const DownloadProgress& p) {
    // This notice comes before the rename, so the folder is in the way when the rename is tried. A
    // file cannot replace a folder, and the verified bytes stay in the part file.
    if (p.is<DownloadProgress::Verifying>()) {
      fs::create_directories(target() / "inside");
    }
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "model download failed: could not finalize \"" + target().string() + "\": Is a directory");
  EXPECT_EQ(notices, (Notices{started(1000), progress(1000, 1000), verifying()}));
  EXPECT_EQ(fs::file_size(part()), 1000u);
}

// Runs `work` in a child process, so that limits it sets hit nothing else, and which an alarm ends
// after two minutes, so a download that waits for ever fails the test instead of hanging it. What
// the child reported, or how it ended.
std::string in_bounded_child(const std::function<std::string()>& work) {
  // The child writes its report into the pipe and the parent reads it. The parent closes its own
  // write end first; otherwise its read would not see the end of the data when the child exits.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::alarm(120);
    // Runs on a copy of the parent's memory: changes to captured variables are lost, and just the
    // returned text and the files on disk reach the parent. The _exit that follows skips
    // destructors and exit handlers, so the copied fixture is not torn down a second time.
    const std::string report = work();
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // Reads up to the end of the data before waiting for the child. The other way round, a child
  // blocked on a full pipe and a waiting parent would hold each other up.
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An ending by signal goes before whatever was read, and the alarm gets a text of its own. These
  // texts have no line break, which a caller can use to tell them from a report.
  if (WIFSIGNALED(status))
    return WTERMSIG(status) == SIGALRM ? "the download was still waiting after two minutes"
                                       : "the child ended by signal " + std::to_string(WTERMSIG(status));
  return report;
}

TEST_F(ModelDownload, WriteFailureLeavesThePartFile) {
  // A file-size limit makes writes past 100000 bytes fail; only in a child, so nothing else is hit.
  const Spec s = spec("/files/million.bin", digest_of("million.bin"));
  const std::string report = in_bounded_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit works together with ignoring SIGXFSZ above: by default that signal would end the
    // child, while ignored it lets the write return the error whose text is checked. Two reads
    // make 131072 bytes, past the limit of 100000.
    const rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Notices notices;
    auto result = download(s, notices);
    std::string said = result ? std::string("succeeded") : result.error().text();
    return said + "\n" + std::to_string(notices.size());
  });
  // Started, then the first read's progress (65536 written); the second write hits the limit.
  EXPECT_EQ(report, "model download failed: write failed: File too large\n2");
  // The part file was written by the child, but the folder is shared, so the parent can check it.
  EXPECT_TRUE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(target()));
}

// A listener that the kernel accepts connections for, and that never says a word (not even TLS).
struct MuteListener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  MuteListener() {
    // The port stays zero, which asks the kernel for a free one; getsockname then tells which it
    // was. If a step fails, port remains 0 and the test stops at its first check.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port = ntohs(address.sin_port);
  }
  ~MuteListener() { ::close(fd); }
};

// Silence is tried at three points: before the response, within the body and before TLS is set up.
// Each must fail with its own error text, the right number of notices and a wait of at least the 2
// s limit.
TEST_F(ModelDownload, AServerThatStopsSendingFailsTheDownloadOnceTheLimitHasPassed) {
  using namespace std::chrono_literals;
  MuteListener mute;
  ASSERT_NE(mute.port, 0);
  const std::string digest = digest_of("million.bin");
  struct Case {
    const char* name;
    Spec spec;
    std::string error;  // the whole text, or its start when it ends in ": "
    // Five in the body case: the start notice and the four progress steps up to 262144 of the
    // 300000 bytes.
    std::size_t notices;
    std::uint64_t part_size;
  } cases[] = {
      {"silent after the request", spec("/silent", digest), "", 0, 0},
      {"silent in the middle of the body", spec("/files/million.bin?stall=300000", digest),
       "model download failed: read failed: no data received for 2 s", 5, 300000},
      {"no answer to the TLS handshake", Spec{"https://127.0.0.1:" + std::to_string(mute.port) + "/model.bin", digest},
       "", 0, 0},
  };
  // Filled in afterwards because the text contains the address that the case's own spec holds.
  cases[0].error = "model download failed: GET " + cases[0].spec.url + " failed: no data received for 2 s";
  cases[2].error = "model download failed: GET " + cases[2].spec.url + " failed: ";
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    const std::string report = in_bounded_child([&] {
      Notices notices;
      const auto began = std::chrono::steady_clock::now();
      auto result = mc::ensure_model_downloaded(
          c.spec.view(), models(), [&](DownloadProgress p) { notices.push_back(p); },
          mc::HttpsClientOptions{.ca_file = server_->ca_file(), .stall_limit = 2s, .connect_timeout = 2s});
      // Measured inside the child, so the cost of the fork is not counted.
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
      // Three lines: the error, the number of notices and the verdict on the time. A wait that was
      // too short adds its milliseconds, so a failed comparison shows them.
      return (result ? std::string("succeeded") : result.error().text()) + "\n" + std::to_string(notices.size()) +
             "\n" + (waited >= 2s ? "after the limit" : "before the limit: " + std::to_string(waited.count()) + " ms");
    });
    const auto first = report.find('\n');
    // No line break means the child ended by a signal or could not be started with a pipe. That
    // text is the failure, and the next case still runs.
    if (first == std::string::npos) {
      ADD_FAILURE() << report;
      continue;
    }
    const std::string error = report.substr(0, first);
    // A text ending in ": " is a prefix whose rest comes from the client library; something has to
    // follow it.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(report.substr(first + 1), std::to_string(c.notices) + "\nafter the limit");
    // Zero means that the size is not checked for this case.
    if (c.part_size > 0) {
      EXPECT_EQ(fs::file_size(part()), c.part_size);
    }
    EXPECT_FALSE(fs::exists(target()));
  }
}

TEST_F(ModelDownload, ASlowServerThatKeepsSendingIsWaitedFor) {
  using namespace std::chrono_literals;
  // Pieces of 25000 bytes every 100 ms: the million takes twice the limit, yet never goes quiet
  // for as long as it.
  const std::string digest = digest_of("million.bin");
  // 1000000 / 25000 = 40 pieces at 0.1 s each take about 4 s. The limit of 2 s counts the time
  // without data, so it must not end a download that keeps moving.
  Notices notices;
  // The temporary Spec lives until the end of this whole statement, so the views into it hold for
  // the full call.
  auto result = mc::ensure_model_downloaded(
      spec("/files/million.bin?trickle=25000,0.1", digest).view(), models(),
      [&](DownloadProgress p) { notices.push_back(p); },
      mc::HttpsClientOptions{.ca_file = server_->ca_file(), .stall_limit = 2s, .connect_timeout = 2s});
  ASSERT_TRUE(result) << result.error().text();
  // Just the last notice is compared, together with the digest of the file in place.
  EXPECT_EQ(notices.back(), finished(digest));
  EXPECT_EQ(file_digest(target()), digest);
}

}  // namespace

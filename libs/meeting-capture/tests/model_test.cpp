// Model download pieces that need no network: hex form, digest, path quoting, local outcomes.
#include "meeting_capture/model.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/temp_dir.hpp"

#include "quoted_path.hpp"
#include "sha256.hpp"

namespace mc = meeting_capture;
namespace fs = std::filesystem;

namespace {

// Feeds each piece to its own update call, so a test can choose where the input is split while the
// expected digest depends on the joined bytes alone.
std::string sha256_hex(const std::vector<std::string>& pieces) {
  mc::Sha256 sha;
  for (const auto& p : pieces) sha.update({reinterpret_cast<const std::uint8_t*>(p.data()), p.size()});
  const auto digest = sha.finish();
  return mc::to_hex(digest);
}

using TempFolder = meeting_capture::test::TempDir;

// Nothing listens there: any attempt to fetch fails fast.
constexpr mc::ModelSpec UNREACHABLE{"test", "https://127.0.0.1:1/model.bin", "model.bin", std::nullopt};

}  // namespace

// Bytes below 0x10 must keep their leading zero: 0x0f becomes "0f", not "f".
TEST(ToHex, LowercaseTwoDigitsPerByteInOrder) {
  EXPECT_EQ(mc::to_hex({}), "");
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0x10, 0xa5, 0xff};
  EXPECT_EQ(mc::to_hex(bytes), "000f10a5ff");
}

TEST(Sha256, KnownDigestsWhateverThePieces) {
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex({"abc"}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex({"a", "", "bc"}), sha256_hex({"abc"}));
  // One million 'a' bytes in pieces of 1000. SHA-256 works on 64-byte blocks and 1000 is 15 * 64 +
  // 40, so the first update already ends mid-block and the remainder must carry over into the
  // next.
  std::vector<std::string> million(1000, std::string(1000, 'a'));
  EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(QuotedPath, EscapesWhatWouldBeUnreadable) {
  struct Case {
    std::string raw, shown;
  } cases[] = {
      {"/data/models", R"("/data/models")"},
      {"/a \"b\"/c\\d", R"("/a \"b\"/c\\d")"},
      {"/tab\there\nline\r", R"("/tab\there\nline\r")"},
      {std::string("/nul\0x", 6), R"("/nul\0x")"},
      {"/bell\x07", R"("/bell\u{7}")"},
      // (The split keeps the hex escape from running on; the formatter would break it.)
      // clang-format off
      {"/Gr\xC3\xBC\xC3\x9F" "e", "\"/Gr\xC3\xBC\xC3\x9F" "e\""},
      // clang-format on
      {"/bad\xFFutf8\xC3", R"("/bad\xffutf8\xc3")"},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::quoted_path(c.raw), c.shown) << c.raw;
}

TEST(EnsureModelDownloaded, AnythingAtTheTargetIsUsedWithoutFetching) {
  // Presence alone decides: neither the content of a file nor the fact that the target is a folder
  // leads to a fetch.
  for (const bool as_folder : {false, true}) {
    TempFolder dir;
    const fs::path target = dir.path() / "model.bin";
    if (as_folder) {
      fs::create_directory(target);
    } else {
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the call below.
      std::ofstream(target) << "not a model";
    }
    std::vector<mc::DownloadProgress> notices;
    auto result = mc::ensure_model_downloaded(UNREACHABLE, dir.path(),
                                              [&](mc::DownloadProgress p) { notices.push_back(std::move(p)); });
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, target);
    EXPECT_EQ(notices, std::vector{mc::DownloadProgress{mc::DownloadProgress::AlreadyPresent{}}});
    EXPECT_FALSE(fs::exists(dir.path() / "model.part"));
  }
}

TEST(EnsureModelDownloaded, CreatesMissingFoldersAndReportsOnesItCannotCreate) {
  TempFolder dir;
  const fs::path nested = dir.path() / "a" / "b" / "models";
  fs::create_directories(nested);
  std::ofstream(nested / "model.bin") << "x";
  // An existing folder is fine.
  EXPECT_TRUE(mc::ensure_model_downloaded(UNREACHABLE, nested, [](mc::DownloadProgress) {}));

  // A regular file as parent makes creating "blocker/models" fail with "Not a directory", whatever
  // rights the test runs with.
  std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
  const fs::path blocked = dir.path() / "blocker" / "models";
  std::vector<mc::DownloadProgress> notices;
  auto result =
      mc::ensure_model_downloaded(UNREACHABLE, blocked, [&](mc::DownloadProgress p) { notices.push_back(p); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "model download failed: could not create \"" + blocked.string() + "\": Not a directory");
  EXPECT_TRUE(notices.empty());
}

TEST(EnsureModelDownloaded, FreshFoldersGetTheUsualPermissions) {
  TempFolder dir;
  // The mask belongs to the whole process. Fixing it at 022 turns 0777 into the expected 0755 on
  // any machine; it is put back before the first assertion can leave the test.
  const mode_t old_mask = ::umask(022);
  const fs::path models = dir.path() / "data" / "models";
  auto result = mc::ensure_model_downloaded(UNREACHABLE, models, [](mc::DownloadProgress) {});
  ::umask(old_mask);
  ASSERT_FALSE(result);  // nothing to fetch from
  // The folders outlive the failed download, so their modes can still be read.
  EXPECT_EQ(fs::status(models).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(models.parent_path()).permissions(), fs::perms(0755));
}

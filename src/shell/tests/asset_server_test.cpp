/*
 * Checks the embedded asset set and serve_asset against one fixture set. It covers decompressed
 * contents, the order and form of the script digests, how paths resolve or fall back to the tray
 * page, which answers carry the Content-Security-Policy, and the plain-text 500 returned when even
 * the fallback cannot be read. Expected bytes come from FIXTURE_DIR on disk, and digests are
 * recomputed here with OpenSSL, so neither comes from the code under test.
 */
#include "shell/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "manifest/csp.h"

namespace orv {
const AssetSet& fixture_assets();

namespace {

std::string read(const std::string& rel) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a CSP hash source: the SHA-256 of the bytes, base64-encoded and wrapped in quotes with a
// sha256- prefix. A 32-byte digest encodes to 44 characters, so the token is 8 + 44 + 1 = 53 long,
// which is the length checked below; the 64-byte buffer holds those 44 plus the terminator.
std::string digest(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, md, len);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

constexpr std::string_view kOrigin = "orvelline://localhost";

// Prefixes the origin, so each case names only the path part of the URL.
AssetResponse get(std::string_view path) {
  return serve_asset(fixture_assets(), std::string(kOrigin) + std::string(path),
                     manifest::kConfiguredPolicy);
}

TEST(EmbeddedAssets, StreamsDecompressToTheFilesWithSettingsFilledIn) {
  const AssetSet& set = fixture_assets();
  std::vector<std::string> paths;
  for (const EmbeddedFile& f : set.files()) paths.emplace_back(f.path);
  // Files must come back in ascending path order, and the fixture folder's CMakeLists.txt must not
  // be among them.
  const std::vector<std::string> expected{"/app.css",        "/app.js",    "/consent.md",
                                          "/index.html",     "/main.html", "/nunito.woff2",
                                          "/orvel/idle.svg", "/rules.mjs", "/strings.json"};
  EXPECT_EQ(paths, expected) << "CMakeLists.txt is not an asset";
  for (const std::string& p : paths) {
    // rules.mjs is served with its settings filled in, so its bytes differ from the file on disk
    // and are checked on their own below.
    if (p == "/rules.mjs") continue;
    EXPECT_EQ(set.get(p), read(p.substr(1))) << p;
  }
  EXPECT_EQ(set.get("/rules.mjs"), "export const site = \"https://site.example/consent-form\";\n");
  EXPECT_EQ(set.get("/missing.js"), std::nullopt);
}

TEST(EmbeddedAssets, ScriptDigestsAreRulesThenAppOfTheServedBytes) {
  const AssetSet& set = fixture_assets();
  ASSERT_EQ(set.script_digests().size(), 2u);
  // rules.mjs comes first and is hashed as served, after filling in; app.js is hashed as it is on
  // disk.
  EXPECT_EQ(set.script_digests()[0], digest(*set.get("/rules.mjs")));
  EXPECT_EQ(set.script_digests()[1], digest(read("app.js")));
  EXPECT_EQ(set.script_digests()[0].size(), 53u);
  EXPECT_EQ(set.script_digests_for("/main.html").size(), 2u) << "no inline scripts in the pages";
}

TEST(EmbeddedAssets, ACorruptStreamCountsAsMissing) {
  // Bytes that do not decompress make get return nothing. Serving / then ends in the 500, because
  // the fallback index.html is unreadable too, yet the answer still carries the CORS header.
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  const EmbeddedFile files[] = {{"/index.html", junk, sizeof junk}};
  AssetSet set(files, {}, {});
  EXPECT_EQ(set.get("/index.html"), std::nullopt);
  const AssetResponse r = serve_asset(set, "orvelline://localhost/", manifest::kConfiguredPolicy);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: index.html");
  EXPECT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
}

TEST(AssetServer, ResolvesPathsTypesAndPolicy) {
  struct Case {
    std::string_view request;
    std::string_view served;  // the file whose bytes come back
    std::string_view type;
    bool policy;
  };
  // Trailing slashes, a missing .html, queries, fragments, an encoded slash, a backslash and a
  // doubled slash all reach the same file, while traversal and undecodable bytes fall back to
  // index.html. The policy follows the served bytes, not the type: consent.md is typed text/html
  // but gets none, while the SVG fallback gets one along with index.html's bytes.
  const Case cases[] = {
      {"", "index.html", "text/html", true},
      {"/", "index.html", "text/html", true},
      {"/main", "main.html", "text/html", true},
      {"/main.html", "main.html", "text/html", true},
      {"/main/", "main.html", "text/html", true},
      {"/app.js", "app.js", "text/javascript", false},
      {"/app.js?v=2", "app.js", "text/javascript", false},
      {"/app.js#top", "app.js", "text/javascript", false},
      {"/app.css", "app.css", "text/css", false},
      {"/strings.json", "strings.json", "application/json", false},
      {"/consent.md", "consent.md", "text/html", false},
      {"/nunito.woff2", "nunito.woff2", "application/font-woff", false},
      {"/orvel/idle.svg", "orvel/idle.svg", "image/svg+xml", false},
      {"/orvel%2Fidle.svg", "orvel/idle.svg", "image/svg+xml", false},
      {"/orvel\\idle.svg", "orvel/idle.svg", "image/svg+xml", false},
      {"//app.js", "app.js", "text/javascript", false},
      // Anything unknown falls back to the tray page, typed by what was asked.
      {"/orvel/missing.svg", "index.html", "image/svg+xml", true},
      {"/nothing-here", "index.html", "text/html", true},
      {"/../etc/passwd", "index.html", "text/html", true},
      {"/%FF%FE", "index.html", "text/html", true},
  };
  for (const Case& c : cases) {
    const AssetResponse r = get(c.request);
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(r.body, read(std::string(c.served))) << c.request;
    EXPECT_EQ(r.content_type, c.type) << c.request;
    const std::string* origin = r.header("Access-Control-Allow-Origin");
    ASSERT_NE(origin, nullptr) << c.request;
    EXPECT_EQ(*origin, "orvelline://localhost");
    const std::string* csp = r.header("Content-Security-Policy");
    EXPECT_EQ(csp != nullptr, c.policy) << c.request;
    if (csp) {
      // index.html's digests serve for main.html too, since neither page has inline scripts; both
      // digests, rules first, must follow 'self' in script-src.
      const std::vector<std::string_view> d = fixture_assets().script_digests_for("/index.html");
      EXPECT_EQ(*csp, manifest::page_policy(manifest::kConfiguredPolicy, d));
      EXPECT_NE(csp->find("script-src 'self' " + std::string(d[0]) + " " + std::string(d[1])),
                std::string::npos);
    }
  }
}

// With nothing to serve, the answer is a plain-text 500 without the policy, naming the
// percent-decoded path minus its leading slash; an undecodable %FF shows as the UTF-8 replacement
// character.
TEST(AssetServer, EmptySetAnswers500WithThePath) {
  AssetSet empty({}, {}, {});
  const AssetResponse r =
      serve_asset(empty, "orvelline://localhost/orvel/a%20b.svg", manifest::kConfiguredPolicy);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body, "asset not found: orvel/a b.svg");
  EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
  ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
  const AssetResponse bad =
      serve_asset(empty, "orvelline://localhost/%FF", manifest::kConfiguredPolicy);
  EXPECT_EQ(bad.body, "asset not found: \xEF\xBF\xBD");
}

// Missing, unknown and .md extensions all type as text/html. Sniffing recognizes the WOFF2 and PNG
// signatures and gives an empty type for anything else, HTML included.
TEST(AssetServer, ContentTypeTables) {
  const std::pair<std::string_view, std::string_view> by_ext[] = {
      {"a.html", "text/html"}, {"a.js", "text/javascript"},    {"a.mjs", "text/javascript"},
      {"a.css", "text/css"},   {"a.json", "application/json"}, {"a.svg", "image/svg+xml"},
      {"a.md", "text/html"},   {"noext", "text/html"},         {"a.weird", "text/html"},
  };
  for (const auto& [path, type] : by_ext) EXPECT_EQ(content_type_by_extension(path), type) << path;
  EXPECT_EQ(content_type_by_signature("wOF2...."), "application/font-woff");
  EXPECT_EQ(content_type_by_signature("\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(content_type_by_signature("<!doctype html>"), "");
}

}  // namespace
}  // namespace orv

// Compresses every file of a folder into a C++ source: one brotli stream
// per file under its "/"-rooted path, the SHA-256 digests of the script
// files in the form the security policy takes, and the digests of inline
// scripts per HTML page. Build settings are filled into text files first, so
// the digests match the bytes that are served.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& why) {
  std::cerr << "orv_embed: " << why << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string extension(const std::string& path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

bool is_text(const std::string& ext) {
  static const char* kText[] = {"html", "htm", "js", "mjs", "css", "json", "md", "svg", "txt"};
  return std::any_of(std::begin(kText), std::end(kText), [&](const char* e) { return ext == e; });
}

// Files that sit in the folder but are not part of what is served.
bool skipped(const fs::path& rel) {
  for (const auto& part : rel) {
    if (part.string().starts_with(".")) return true;
  }
  std::string name = rel.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  return name == "cmakelists.txt" || name.starts_with("license") || name.starts_with("ofl") ||
         name.ends_with(".license");
}

std::string fill_settings(std::string text, const std::map<std::string, std::string>& settings) {
  for (const auto& [key, value] : settings) {
    const std::string token = "@" + key + "@";
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

std::string sha256_policy_digest(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
    die("sha256 failed");
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  for (std::size_t at = lower.find("<script"); at != std::string::npos;
       at = lower.find("<script", at + 1)) {
    const auto tag_end = lower.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = lower.substr(at, tag_end - at);
    const auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find("src=") == std::string::npos)
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
  }
  return out;
}

std::string compress(const std::string& plain, const std::string& ext) {
  const BrotliEncoderMode mode = is_text(ext)                        ? BROTLI_MODE_TEXT
                                 : (ext == "woff2" || ext == "woff") ? BROTLI_MODE_FONT
                                                                     : BROTLI_MODE_GENERIC;
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Asset {
  std::string path;  // "/..."
  std::string plain;
  std::string stream;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path root, out;
  std::string function, only_ext, match;
  std::map<std::string, std::string> settings;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--root")
      root = next();
    else if (a == "--out")
      out = next();
    else if (a == "--function")
      function = next();
    else if (a == "--only-ext")
      only_ext = next();
    else if (a == "--match")
      match = next();
    else if (a == "--set") {
      const std::string kv = next();
      const auto eq = kv.find('=');
      if (eq == std::string::npos) die("--set wants KEY=VALUE");
      settings[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else {
      die("unknown argument " + a);
    }
  }
  if (out.empty() || function.empty())
    die("usage: orv_embed --root DIR --out FILE --function NAME [--set K=V]...");

  std::vector<Asset> assets;
  if (!root.empty() && fs::is_directory(root)) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const fs::path rel = fs::relative(entry.path(), root);
      if (skipped(rel)) continue;
      const std::string path = "/" + rel.generic_string();
      const std::string ext = extension(path);
      if (!only_ext.empty() && ext != only_ext) continue;
      if (!match.empty() && !std::regex_match(rel.filename().string(), std::regex(match))) continue;
      std::string plain = read_file(entry.path());
      if (is_text(ext)) plain = fill_settings(std::move(plain), settings);
      assets.push_back({path, std::move(plain), {}});
    }
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
  for (Asset& a : assets) a.stream = compress(a.plain, extension(a.path));

  // Modules come before the scripts that import them: "rules.mjs" before "app.js".
  std::vector<const Asset*> scripts;
  for (const Asset& a : assets) {
    if (extension(a.path) == "mjs") scripts.push_back(&a);
  }
  for (const Asset& a : assets) {
    if (extension(a.path) == "js") scripts.push_back(&a);
  }

  std::ostringstream o;
  o << "// Generated by orv_embed; do not edit.\n#include \"shell/assets.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    o << "// " << assets[i].path << ": " << assets[i].plain.size() << " bytes plain\n";
    o << "const unsigned char kData" << i << "[] = {";
    for (std::size_t k = 0; k < assets[i].stream.size(); ++k) {
      if (k % 20 == 0) o << "\n ";
      o << ' ' << static_cast<unsigned>(static_cast<unsigned char>(assets[i].stream[k])) << ',';
    }
    o << "\n};\n";
  }
  o << "\nconst orv::EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    o << "    {" << cpp_string(assets[i].path) << ", kData" << i << ", sizeof kData" << i << "},\n";
  }
  if (assets.empty()) o << "    {\"\", nullptr, 0},\n";
  o << "};\n\nconst std::string_view kScripts[] = {\n";
  for (const Asset* s : scripts) o << "    " << cpp_string(sha256_policy_digest(s->plain)) << ",\n";
  if (scripts.empty()) o << "    \"\",\n";
  o << "};\n\n";
  std::vector<std::pair<std::string, std::size_t>> pages;
  for (const Asset& a : assets) {
    const std::string ext = extension(a.path);
    if (ext != "html" && ext != "htm") continue;
    const std::vector<std::string> inl = inline_scripts(a.plain);
    const std::size_t n = pages.size();
    o << "const std::string_view kPage" << n << "[] = {";
    for (const std::string& s : inl) o << cpp_string(sha256_policy_digest(s)) << ", ";
    o << "\"\"};\n";
    pages.emplace_back(a.path, inl.size());
  }
  o << "\nconst orv::PageDigests kPages[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    o << "    {" << cpp_string(pages[i].first) << ", {kPage" << i << ", " << pages[i].second
      << "}},\n";
  }
  if (pages.empty()) o << "    {\"\", {}},\n";
  o << "};\n\n}  // namespace\n\nnamespace orv {\n\nconst AssetSet& " << function << "() {\n"
    << "  static const AssetSet set(std::span(kFiles, " << assets.size()
    << "), std::span(kScripts, " << scripts.size() << "), std::span(kPages, " << pages.size()
    << "));\n  return set;\n}\n\n}  // namespace orv\n";

  const fs::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << o.str();
    if (!f) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, out);
  return 0;
}

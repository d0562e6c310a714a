/*
 * Tests open_link's allow list and its failure texts against an Opener that records every URI it
 * is given and can be told to fail. Each accepted URL must reach the opener unchanged. Each
 * refused URL must fail with "bad_link" and must never reach the opener. The tests also check that
 * open_privacy asks for the sound settings for any input other than exactly "disk".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/links/open_link.h"

namespace orv {
namespace {

// Records the URI before deciding whether to fail, so even a failing opener shows what it was
// asked to open; the sound settings appear as the text "sound settings".
class RecordingOpener final : public Opener {
 public:
  Status open(std::string_view uri) override {
    opened.emplace_back(uri);
    if (fails) return fail("no handler");
    return {};
  }
  Status open_sound_settings() override { return open("sound settings"); }
  std::vector<std::string> opened;
  bool fails = false;
};

constexpr std::string_view kPrefix = "https://example.org/";

TEST(OpenLink, OpensOnlySiteLinksAndPlainMail) {
  struct Case {
    std::string url;
    bool opened;
  };
  // The site cases show the prefix is compared byte for byte, including case and the trailing
  // slash, and that ".." or "@" anywhere after it refuses the URL. The mail cases show only "%40"
  // is decoded, and only once, so "%2540" keeps its "%" and fails. Empty query pieces are skipped,
  // "subject" must be lowercase and followed by "=", and "a@.example" passes because the domain
  // only needs allowed characters and some dot.
  const std::vector<Case> cases = {
      // The web site.
      {"https://example.org/privacy", true},
      {"https://example.org/", true},
      {"https://example.org/help/start?x=1#top", true},
      {"https://example.org/a..b", false},
      {"https://example.org/docs/../admin", false},
      {"https://example.org/@evil.test", false},
      {"https://example.org/x?to=a@b", false},
      {"https://EXAMPLE.org/privacy", false},
      {"http://example.org/privacy", false},
      {"https://example.org", false},
      {"https://example.org.evil.test/", false},
      {"https://example.org@evil.test/", false},
      // New mail.
      {"mailto:support%40example.org?subject=Consent&body=Hello%20there", true},
      {"mailto:a.b_c+d-e9@mail-1.example.org", true},
      {"mailto:a@example.org?&subject=x&&body=y&", true},
      {"mailto:a@.example", true},
      {"mailto:a@example.org?subject=", true},
      {"mailto:a@localhost", false},
      {"mailto:@example.org", false},
      {"mailto:a@", false},
      {"mailto:a@b@example.org", false},
      {"mailto:a%40b%40example.org", false},
      {"mailto:a%41@example.org", false},
      {"mailto:a%2540example.org", false},
      {"mailto:jos\xc3\xa9@example.org", false},
      {"mailto:a@exampl\xc3\xa9.org", false},
      {"mailto:a b@example.org", false},
      {"mailto:a@example.org?cc=b@example.org", false},
      {"mailto:a@example.org?subject=x&bcc=b@example.org", false},
      {"mailto:a@example.org?Subject=x", false},
      {"mailto:a@example.org?subjectx", false},
      {"mailto:example.org", false},
      {"MAILTO:a@example.org", false},
      {"Mailto:a@example.org", false},
      // Everything else.
      {"mailto:", false},
      {"mailto", false},
      {"", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"orvelline://localhost/main.html", false},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    const Status s = open_link(c.url, kPrefix, opener);
    if (c.opened) {
      EXPECT_TRUE(s.ok()) << c.url;
      EXPECT_EQ(opener.opened, std::vector<std::string>{c.url}) << "handed on unchanged: " << c.url;
    } else {
      // ASSERT ends this test on an unexpected success, before error() is read from it.
      ASSERT_FALSE(s.ok()) << c.url;
      EXPECT_EQ(s.error(), "bad_link") << c.url;
      EXPECT_TRUE(opener.opened.empty()) << c.url;
    }
  }
}

TEST(OpenLink, OpenerFailureIsASentence) {
  RecordingOpener opener;
  opener.fails = true;
  const Status s = open_link("https://example.org/privacy", kPrefix, opener);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't open that. Check that a browser and an email app are set up.");
}

TEST(OpenLink, SitePrefixComesFromTheBuild) {
  EXPECT_TRUE(site_prefix().starts_with("https://"));
  EXPECT_TRUE(site_prefix().ends_with("/"));
  RecordingOpener opener;
  EXPECT_TRUE(open_link(std::string(site_prefix()) + "privacy", site_prefix(), opener).ok());
}

TEST(OpenPrivacy, OpensTheSoundSettingsButNothingForTheDisk) {
  struct Case {
    std::string what;
    std::vector<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"mic", {"sound settings"}},
      {"DISK", {"sound settings"}},
      {"", {"sound settings"}},
      {"disk ", {"sound settings"}},
      {"disk", {}},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    // Every opener here fails, so the cases also show open_privacy ignores that failure; only
    // "disk", compared exactly, opens nothing, while "DISK" and "disk " still open the sound
    // settings.
    opener.fails = true;  // dropped
    open_privacy(c.what, opener);
    EXPECT_EQ(opener.opened, c.opened) << c.what;
  }
}

}  // namespace
}  // namespace orv

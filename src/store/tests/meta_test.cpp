/*
 * Checks how a visit's Meta record turns into JSON text and back, then how it is stored sealed on
 * disk. The first two tests pin the writer's exact output and the reader's rules of acceptance,
 * each as a table of cases. The file test goes through write_meta, write_recording_meta and
 * read_meta on a real temporary visit folder, then damages the stored file in several ways. Every
 * damaged case must read as nullopt.
 */
#include "store/meta.h"

#include <gtest/gtest.h>

#include "store/visit_store.h"
#include "store_test_util.h"

namespace orv {
namespace {

using namespace orv::testing;

// The writer always emits all eight keys in one fixed order, with an absent optional written as
// null rather than left out.
TEST(MetaJson, ExactTextInKeyOrder) {
  Meta bare;
  bare.consent = "verbal";
  Meta escaped;
  escaped.consent = "written";
  escaped.patient_name = "a\"b\\c\nd\x01 \xC3\xA9";
  // This is the largest 64-bit unsigned value, so the timestamp must be written in full with no
  // rounding through a floating type.
  escaped.consent_at = 18446744073709551615ull;
  Meta bad_utf8;
  bad_utf8.consent = "x";
  // The byte 0xFF is not valid UTF-8, and the expected text shows it replaced by the replacement
  // character.
  bad_utf8.owner = "u\xFF";
  struct Case {
    Meta meta;
    std::string json;
  } cases[] = {
      {bare, R"({"patient_id":null,"patient_name":null,"appointment_id":null,"consent":"verbal",)"
             R"("consent_at":null,"mode":null,"template_id":null,"owner":null})"},
      {sample_meta(),
       R"({"patient_id":"p-1","patient_name":"Ana \"Lu\" Ødegård","appointment_id":null,)"
       R"("consent":"written","consent_at":1765000000,"mode":"video","template_id":"soap",)"
       R"("owner":"user-7"})"},
      {escaped,
       R"({"patient_id":null,"patient_name":"a\"b\\c\nd\u0001 é","appointment_id":null,)"
       R"("consent":"written","consent_at":18446744073709551615,"mode":null,"template_id":null,)"
       R"("owner":null})"},
      {bad_utf8, R"({"patient_id":null,"patient_name":null,"appointment_id":null,"consent":"x",)"
                 R"("consent_at":null,"mode":null,"template_id":null,"owner":"u�"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meta_to_json(c.meta), c.json);
    // The invalid-UTF-8 case cannot round-trip, because the replacement character reads back as
    // different bytes than 0xFF.
    if (c.meta.owner != "u\xFF") EXPECT_EQ(parse_meta_json(c.json), c.meta) << c.json;
  }
}

TEST(MetaJson, StrictReader) {
  Meta minimal;
  minimal.consent = "written";
  Meta with_at = minimal;
  with_at.consent_at = 0;
  Meta odd_values;
  odd_values.consent = "";
  odd_values.mode = "hologram";
  struct Case {
    const char* json;
    std::optional<Meta> meta;
  } cases[] = {
      {R"({"consent":"written"})", minimal},
      {R"( {"consent":"written","owner":null,"mode":null} )", minimal},
      {"{\"consent\":\"written\"}\n\t ", minimal},
      {R"({"consent":"written","consent_at":0})", with_at},
      {R"({"consent":"","mode":"hologram"})", odd_values},
      {R"({"extra":{"a":[1,{"b":2}],"a":3},"consent":"written","more":[true,null]})", minimal},
      {R"({"consent":"written","Consent":5})", minimal},
      // refused
      {R"({})", std::nullopt},
      {R"({"consent":null})", std::nullopt},
      {R"({"consent":"written","consent":"verbal"})", std::nullopt},
      {R"({"consent":"written","cons\u0065nt":"verbal"})", std::nullopt},
      {R"({"consent":"written","x":1,"x":2})", std::nullopt},
      {R"({"consent":"written","owner":null,"owner":"u"})", std::nullopt},
      {R"({"consent":"written","consent_at":1.5})", std::nullopt},
      {R"({"consent":"written","consent_at":1.0})", std::nullopt},
      {R"({"consent":"written","consent_at":1e3})", std::nullopt},
      {R"({"consent":"written","consent_at":-1})", std::nullopt},
      {R"({"consent":"written","consent_at":-0})", std::nullopt},
      {R"({"consent":"written","consent_at":18446744073709551616})", std::nullopt},
      {R"({"consent":"written","consent_at":"5"})", std::nullopt},
      {R"({"consent":5})", std::nullopt},
      {R"({"consent":"written","owner":7})", std::nullopt},
      {R"({"consent":"written","mode":true})", std::nullopt},
      {R"({"consent":"written","patient_id":["p"]})", std::nullopt},
      {R"({"consent":"written","template_id":{}})", std::nullopt},
      {R"({"consent":"written"} x)", std::nullopt},
      {R"({"consent":"written"}{})", std::nullopt},
      {R"({"consent":"written",})", std::nullopt},
      {R"(["consent","written"])", std::nullopt},
      {R"("written")", std::nullopt},
      {"", std::nullopt},
      {"{\"consent\":\"\xFF\"}", std::nullopt},
      {R"({"consent":"written"} // note)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meta_json(c.json), c.meta) << c.json;
}

// Both the complete sample and a bare record with every optional field null go through each of the
// two record files.
TEST(MetaFiles, WrittenSealedAndReadBack) {
  TempDir tmp;
  const VisitDir dir{tmp.path(), test_key(1)};
  Meta bare;
  bare.consent = "verbal";
  for (const Meta& meta : {sample_meta(), bare}) {
    ASSERT_TRUE(write_meta(dir, meta).ok());
    ASSERT_TRUE(write_recording_meta(dir, meta).ok());
    EXPECT_EQ(read_meta(dir, dir.file(kVisitMeta)), meta);
    EXPECT_EQ(read_meta(dir, dir.file(kRecordingMeta)), meta);
    // Only the permission bits are compared, and the file must be readable and writable by its
    // owner alone.
    EXPECT_EQ(mode_of(dir.file(kVisitMeta)), 0600u);
    // Sealed: the text is nowhere in the file.
    const Bytes on_disk = read_bytes(dir.file(kVisitMeta));
    // Sealing adds a fixed 28 bytes to the JSON text. For the bare record that is its 144
    // characters plus 28, or 172 bytes.
    EXPECT_EQ(on_disk.size(), meta_to_json(meta).size() + 28);
    EXPECT_EQ(std::search(on_disk.begin(), on_disk.end(), meta.consent.begin(), meta.consent.end()),
              on_disk.end());
  }
  // Writing goes through temporary files, and each must be renamed away or removed by the time the
  // call returns.
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{kVisitMeta, kRecordingMeta}))
      << "no temporary file stays behind";

  const Bytes good = read_bytes(dir.file(kVisitMeta));
  struct Case {
    const char* what;
    std::optional<Bytes> content;  // nullopt: the file is missing
    VaultKey key;
  } cases[] = {
      {"missing", std::nullopt, dir.vault_key},
      {"empty", Bytes{}, dir.vault_key},
      {"truncated", Bytes(good.begin(), good.end() - 1), dir.vault_key},
      {"other key", good, test_key(2)},
      {"sealed non-JSON", seal(dir.vault_key, bytes_of("not json")), dir.vault_key},
  };
  for (const auto& c : cases) {
    remove_file(dir.file(kVisitMeta));
    if (c.content) write_bytes(dir.file(kVisitMeta), *c.content);
    // The folder path stays the same while the key varies, so the "other key" case shows that
    // unsealing fails rather than yielding garbage.
    EXPECT_EQ(read_meta(VisitDir{tmp.path(), c.key}, dir.file(kVisitMeta)), std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace orv

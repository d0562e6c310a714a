/*
 * Checks choose_microphone against a table of situations. Each row gives the preferred name, the
 * device list now and at the previous look, the default now and before, and the device in use with
 * whether it failed. The expected result is either no pick at all, or a chosen name with an
 * optional notice sentence for the user. Read together, the rows show that a connected preferred
 * name beats the default. A working current device is kept unless the default changed or a new
 * non-virtual device appeared. A failed current device gives way to the default, or to the first
 * name when the default is not listed. A second test checks the words that mark a device as
 * virtual.
 */
#include "rec/choose_microphone.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using Names = std::vector<std::string>;
using Opt = std::optional<std::string>;

// One row of the table; the text in what is shown by SCOPED_TRACE when a row fails.
struct ChooserCase {
  const char* what;
  Opt preferred;
  Names devices;
  // Device names seen at the previous look: a name here but not in devices counts as unplugged,
  // and one in devices but not here counts as new.
  Names previous;
  Opt default_name;
  // An absent previous_default is treated as a change of default, as the row "absent previous
  // default counts as changed" shows.
  Opt previous_default;
  Opt current;
  // True lets the chooser leave a current device that is still listed.
  bool current_failed;
  Opt chosen;  // none: no pick
  // Compared only when a pick is expected; nullopt means the switch happens silently.
  Opt notice;
};

TEST(ChooseMicrophone, Table) {
  // Example row "current failed, no default listed: first": the devices are A and B, the default
  // "Gone" is not among them and current B failed, so the first listed name A is chosen with
  // notice "Using A".
  const ChooserCase cases[] = {
      {"no devices, whatever else",
       "Headset",
       {},
       {"Headset"},
       "Headset",
       "Headset",
       "Headset",
       false,
       std::nullopt,
       std::nullopt},
      {"virtual first name is passed over",
       {},
       {"Speakers Loopback", "USB Mic"},
       {},
       "USB Mic",
       "USB Mic",
       {},
       false,
       "USB Mic",
       std::nullopt},
      {"preferred not connected at start",
       "Headset",
       {"Laptop Mic"},
       {"Laptop Mic"},
       "Laptop Mic",
       "Laptop Mic",
       {},
       false,
       "Laptop Mic",
       "Your chosen microphone, Headset, isn't connected. Using Laptop Mic."},
      {"preferred connected wins over default",
       "USB",
       {"Laptop Mic", "USB"},
       {"Laptop Mic", "USB"},
       "Laptop Mic",
       "Laptop Mic",
       {},
       false,
       "USB",
       std::nullopt},
      {"current unplugged",
       {},
       {"Laptop Mic"},
       {"Headset", "Laptop Mic"},
       "Laptop Mic",
       "Laptop Mic",
       "Headset",
       false,
       "Laptop Mic",
       "Headset was disconnected. Using Laptop Mic."},
      {"new device taken, krisp passed over",
       {},
       {"Laptop Mic", "Krisp Microphone", "USB Headset"},
       {"Laptop Mic"},
       "Laptop Mic",
       "Laptop Mic",
       "Laptop Mic",
       false,
       "USB Headset",
       "Using USB Headset"},
      {"current failed, nothing new: default",
       {},
       {"A", "B"},
       {"A", "B"},
       "B",
       "B",
       "A",
       true,
       "B",
       "Using B"},
      {"current failed, no default listed: first",
       {},
       {"A", "B"},
       {"A", "B"},
       "Gone",
       "Gone",
       "B",
       true,
       "A",
       "Using A"},
      {"current kept while working",
       {},
       {"A", "B"},
       {"A", "B"},
       "B",
       "B",
       "A",
       false,
       "A",
       std::nullopt},
      {"default changed takes over",
       {},
       {"A", "B"},
       {"A", "B"},
       "B",
       "A",
       "A",
       false,
       "B",
       "Using B"},
      {"absent previous default counts as changed",
       {},
       {"A", "B"},
       {"A", "B"},
       "B",
       {},
       "A",
       false,
       "B",
       "Using B"},
      {"names compare case-sensitively",
       "usb mic",
       {"USB Mic"},
       {"USB Mic"},
       {},
       {},
       {},
       false,
       "USB Mic",
       "Your chosen microphone, usb mic, isn't connected. Using USB Mic."},
      {"upper-case virtual word",
       {},
       {"A", "ZOOM Audio", "C"},
       {"A"},
       "A",
       "A",
       "A",
       false,
       "C",
       "Using C"},
      {"Kelvin sign lower-cases to k",
       {},
       {"A", "\xE2\x84\xAArisp Mic", "C"},
       {"A"},
       "A",
       "A",
       "A",
       false,
       "C",
       "Using C"},
      {"braces in names are not expanded",
       "Mic {}",
       {"{} Desk", "B"},
       {"{} Desk", "B"},
       "{} Desk",
       "{} Desk",
       {},
       false,
       "{} Desk",
       "Your chosen microphone, Mic {}, isn't connected. Using {} Desk."},
      {"braces in a disconnected name",
       {},
       {"B"},
       {"{}{}", "B"},
       "B",
       "B",
       "{}{}",
       false,
       "B",
       "{}{} was disconnected. Using B."},
  };
  for (const auto& c : cases) {
    const auto got = choose_microphone(c.preferred, c.devices, c.previous, c.default_name,
                                       c.previous_default, c.current, c.current_failed);
    SCOPED_TRACE(c.what);
    // Whether a pick exists is asserted first, so c.chosen is dereferenced below only when both
    // sides have a value.
    ASSERT_EQ(got.has_value(), c.chosen.has_value());
    // Both field checks are skipped when neither side picked anything.
    if (!got) continue;
    EXPECT_EQ(got->chosen, *c.chosen);
    EXPECT_EQ(got->notice, c.notice);
  }
}

// Each sample name carries one of the virtual words in a different spelling or position; all must
// be recognised, while a plain built-in microphone name must not be.
TEST(ChooseMicrophone, EveryVirtualWordIsRecognised) {
  for (const char* name :
       {"Virtual Cable", "zoomaudio", "Microsoft Teams Audio", "BlackHole 2ch", "Loopback",
        "Aggregate Device", "Soundflower (2ch)", "Peach Mic", "Krisp", "OBS Virtual"}) {
    EXPECT_TRUE(is_virtual_device_name(name)) << name;
  }
  EXPECT_FALSE(is_virtual_device_name("Laptop Microphone"));
}

}  // namespace
}  // namespace orv

/*
 * Checks how the window picker names, sizes, identifies and orients its rows, and how the
 * presenter's flip choices are stored. Windows are plain values built here, so no capture takes
 * place. Flip choices pass from BundleFlipOverrides into the settings and back, and each of those
 * tests makes its own settings in memory, so no choice carries over to another test.
 */
#include <gtest/gtest.h>

#include "Lanternfly/Slides/BundleFlipOverrides.h"
#include "Lanternfly/Slides/WindowPickerEntries.h"
#include "platform/settings/MemorySettingsStorage.h"

namespace lanternfly {
namespace {

using platform::CaptureApplication;
using platform::CaptureRect;
using platform::CaptureWindow;

// An empty `owner` or `title` stands for a window whose application or title is not known.
CaptureWindow window(uint32_t id, std::optional<CaptureApplication> owner, std::optional<std::string> title,
                     double w = 400, double h = 300) {
  return CaptureWindow{id, std::move(title), std::move(owner), CaptureRect{0, 0, w, h}, 0, true};
}

const CaptureApplication mail{"org.example.Mail", "Mail", 10};
const CaptureApplication notes{"org.example.Notes", "Notes", 11};

// Keeps the order of the entries, so a test can compare the labels window by window.
std::vector<std::string> labels(const std::vector<CaptureWindow>& windows) {
  std::vector<std::string> out;
  for (const auto& e : WindowPickerView::makeWindowEntries(windows)) {
    out.push_back(e.displayLabel);
  }
  return out;
}

TEST(WindowPickerEntries, LabelsNumberSameTitledWindowsOfOneApplicationOnly) {
  // Titles are trimmed before they are compared, so " Inbox " joins the other two of Mail. The one
  // of Notes is alone in its application and gets no number.
  EXPECT_EQ(labels({window(1, mail, "Inbox"), window(2, mail, " Inbox "), window(3, mail, "Inbox"),
                    window(4, notes, "Inbox")}),
            (std::vector<std::string>{"Inbox (1)", "Inbox (2)", "Inbox (3)", "Inbox"}));
  // Empty and blank titles both become "Untitled" and are then numbered like any shared title.
  EXPECT_EQ(labels({window(1, mail, ""), window(2, mail, " \n\t")}),
            (std::vector<std::string>{"Untitled (1)", "Untitled (2)"}));
  // Windows without an owner form one group of their own, so the two named "Doc" are numbered.
  EXPECT_EQ(labels({window(1, std::nullopt, "Doc"), window(2, std::nullopt, "Doc"), window(3, mail, std::nullopt)}),
            (std::vector<std::string>{"Doc (1)", "Doc (2)", "Untitled"}));
  EXPECT_EQ(labels({window(1, mail, "Inbox")}), (std::vector<std::string>{"Inbox"}));
  EXPECT_TRUE(labels({}).empty());

  // The key joins the application's name and the trimmed title. A missing title stays empty here;
  // "Untitled" appears only in the label.
  EXPECT_EQ(WindowPickerView::windowLabelKey(window(1, mail, "  Inbox\n")), "Mail|Inbox");
  EXPECT_EQ(WindowPickerView::windowLabelKey(window(1, std::nullopt, std::nullopt)), "Unknown|");
  EXPECT_EQ(WindowPickerView::makeWindowEntries({window(7, mail, "x")}).at(0).id(), 7u);
}

TEST(WindowPickerEntries, SizeTextsAndRowIdentities) {
  EXPECT_EQ(displaySizeText(platform::CaptureDisplay{1, CaptureRect{0, 0, 1512, 982}}), "1512 \u00D7 982");
  // Fractions are cut off, not rounded: 800.6 becomes 800. Unlike a display's size, a window's has
  // no spaces around the sign.
  EXPECT_EQ(WindowRow::sizeText(window(1, mail, "x", 800.6, 600.2)), "800\u00D7600");

  using WindowPickerView::RowID;
  const WindowPickerView::RowIDHash hash;
  EXPECT_EQ(RowID::window(5), RowID::window(5));
  // A window and a display may have the same number, so the kind of row must be part of its
  // identity, and below of its hash.
  EXPECT_NE(RowID::window(5), RowID::display(5));
  EXPECT_NE(hash(RowID::window(5)), hash(RowID::display(5)));
}

TEST(WindowPickerEntries, ThumbnailsAreUprightUnlessThePresenterChoseOtherwise) {
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  BundleFlipOverrides overrides(settings);
  const CaptureWindow safari = window(1, CaptureApplication{"com.apple.Safari", "Safari", 1}, "x");
  const CaptureWindow other = window(2, CaptureApplication{"org.example.Other", "Other", 2}, "x");
  const CaptureWindow ownerless = window(3, std::nullopt, "x");
  EXPECT_FALSE(WindowRow::shouldFlipThumbnail(safari, overrides));
  EXPECT_FALSE(WindowRow::shouldFlipThumbnail(other, overrides));
  EXPECT_FALSE(WindowRow::shouldFlipThumbnail(ownerless, overrides));
  // The second argument is the orientation now in effect, and toggling stores its opposite, so
  // false becomes an override of true for this application alone.
  overrides.toggle("org.example.Other", WindowRow::shouldFlipThumbnail(other, overrides));
  EXPECT_TRUE(WindowRow::shouldFlipThumbnail(other, overrides));
  EXPECT_FALSE(WindowRow::shouldFlipThumbnail(safari, overrides));
}

TEST(BundleFlipOverrides, TogglesPersistAndEntriesStay) {
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  BundleFlipOverrides overrides(settings);
  int notified = 0;
  // Observing does not itself call back: the count reaches 2 after the two toggles below.
  auto sub = overrides.observe([&](const BundleFlipOverrides::Overrides&) { ++notified; });
  EXPECT_FALSE(overrides.override("com.apple.Safari"));

  overrides.toggle("com.apple.Safari", false);
  EXPECT_EQ(overrides.override("com.apple.Safari"), true);
  auto stored = settings.dictionary(BundleFlipOverrides::settingsKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored->at("com.apple.Safari").get<bool>(), true);

  // Going back to upright stores an explicit false instead of removing the entry, so the choice
  // stays distinct from never having chosen.
  overrides.toggle("com.apple.Safari", true);
  EXPECT_EQ(overrides.override("com.apple.Safari"), false);
  stored = settings.dictionary(BundleFlipOverrides::settingsKey);
  ASSERT_TRUE(stored && stored->count("com.apple.Safari"));
  EXPECT_EQ(*stored->at("com.apple.Safari").get<bool>(), false);
  EXPECT_EQ(notified, 2);

  // A second object over the same settings shows that the choice is read from storage, not from
  // the first object's memory.
  BundleFlipOverrides reread(settings);
  EXPECT_EQ(reread.override("com.apple.Safari"), false);
}

// One wrong value spoils the whole dictionary: in the first case the good entry "a" is dropped
// along with "b". The number 1 does not pass for true.
TEST(BundleFlipOverrides, AStoredValueThatIsNotADictionaryOfBoolsIsIgnoredWhole) {
  using platform::SettingsValue;
  const std::pair<const char*, SettingsValue> cases[] = {
      {"one string among bools",
       SettingsValue(SettingsValue::Dictionary{{"a", SettingsValue(true)}, {"b", SettingsValue(std::string("yes"))}})},
      {"not a dictionary", SettingsValue(true)},
      {"a number", SettingsValue(SettingsValue::Dictionary{{"a", SettingsValue(int64_t{1})}})},
  };
  for (const auto& [name, value] : cases) {
    platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
    settings.set(BundleFlipOverrides::settingsKey, value);
    BundleFlipOverrides overrides(settings);
    EXPECT_TRUE(overrides.overrides().empty()) << name;
    overrides.toggle("org.example.X", false);
    // The next toggle replaces the bad value instead of merging into it, so only the new entry is
    // left; merging the first case would give three.
    EXPECT_EQ(settings.dictionary(BundleFlipOverrides::settingsKey)->size(), 1u) << name;
  }
}

} // namespace
} // namespace lanternfly

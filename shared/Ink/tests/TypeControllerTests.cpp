/*
 * Checks a typing buffer that accepts edits only while type mode is on and reports its whole text
 * after each change. Registering a callback also reports the current text once, so the expected
 * lists and counts below start with that extra entry. Calls that change nothing report nothing.
 * The last two tests cover callbacks that call back into the controller and typing from several
 * threads.
 */
#include "shared/Ink/TypeController.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using lanternfly::TypeController;

namespace {
// Records every reported text.
struct Reports {
  std::vector<std::string> texts;
  TypeController::TextCallback callback() {
    // The callback keeps this object's address, so the object must not move, and must outlive any
    // edit that can still report to it.
    return [this](const std::string& text) { texts.push_back(text); };
  }
};
} // namespace

TEST(TypeController, StartsOffAndEmpty) {
  TypeController controller("lyr_type_session");
  EXPECT_EQ(controller.layerID(), "lyr_type_session");
  EXPECT_FALSE(controller.isModeActive());
  EXPECT_FALSE(controller.hasText());
  EXPECT_EQ(controller.text(), "");
}

TEST(TypeController, TypesOnlyInTypeModeAndReportsEachChange) {
  TypeController controller("lyr_type_session");
  Reports reports;
  controller.setOnTextUpdate(reports.callback());
  EXPECT_EQ(reports.texts, (std::vector<std::string>{""})) << "a new callback hears the text at once";

  controller.appendCharacter("x"); // mode off
  controller.deleteBackward();     // mode off, empty
  controller.enterTypeMode();
  controller.deleteBackward(); // empty
  controller.appendCharacter("");
  controller.appendCharacter("H");
  controller.appendCharacter("i");
  controller.appendNewline();
  controller.appendCharacter("e");
  // The accent is two UTF-8 bytes that extend the e before it, so deleting a byte or a code point
  // at a time would leave a broken or bare letter.
  controller.appendCharacter("\xCC\x81"); // combining acute accent
  controller.deleteBackward();            // removes e and its accent together
  controller.exitTypeMode();
  controller.appendCharacter("!");
  controller.deleteBackward();
  EXPECT_EQ(reports.texts, (std::vector<std::string>{"", "H", "Hi", "Hi\n", "Hi\ne", "Hi\ne\xCC\x81", "Hi\n"}));
  EXPECT_TRUE(controller.hasText());
  EXPECT_FALSE(controller.isModeActive());
}

TEST(TypeController, ClearAllEmptiesTextInOrOutOfModeAndReportsOnlyAChange) {
  TypeController controller("c");
  controller.enterTypeMode();
  // One call may append more than one letter.
  controller.appendCharacter("ab");
  controller.exitTypeMode();
  Reports reports;
  controller.setOnTextUpdate(reports.callback());
  controller.clearAll();
  controller.clearAll();
  // "ab" comes from registering and "" from the first clearAll; the second finds no text and stays
  // silent.
  EXPECT_EQ(reports.texts, (std::vector<std::string>{"ab", ""}));
  EXPECT_FALSE(controller.hasText());

  controller.setOnTextUpdate(nullptr);
  controller.enterTypeMode();
  controller.appendCharacter("z");
  EXPECT_EQ(reports.texts.size(), 2u) << "a removed callback hears nothing";
  EXPECT_EQ(controller.text(), "z");
}

TEST(TypeController, ACallbackMayCallBackIntoTheController) {
  TypeController controller("c");
  controller.enterTypeMode();
  std::vector<bool> seenHasText;
  // hasText is called from inside the report, so holding a non-recursive lock while reporting
  // would deadlock here. The true seen after typing shows that the text is stored before the
  // callback runs.
  controller.setOnTextUpdate([&](const std::string&) { seenHasText.push_back(controller.hasText()); });
  controller.appendCharacter("a");
  EXPECT_EQ(seenHasText, (std::vector<bool>{false, true}));
}

TEST(TypeController, ConcurrentTypingKeepsEveryCharacter) {
  TypeController controller("c");
  controller.enterTypeMode();
  // Reports can arrive on several typing threads at once, so the counter has to be atomic.
  std::atomic<int> reports{0};
  controller.setOnTextUpdate([&](const std::string&) { reports.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) controller.appendCharacter("k");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(controller.text().size(), 1000u);
  // 4 threads * 250 characters, plus the report made on registering.
  EXPECT_EQ(reports.load(), 1001);
}

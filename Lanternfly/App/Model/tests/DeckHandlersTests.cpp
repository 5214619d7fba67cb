// Placement of the slide pane when a deck first shows a page, and the pump's
// texture, page and identity following the deck.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Lanternfly/App/Model/DeckHandlers.h"
#include "Lanternfly/App/Model/tests/AppFakes.h"

namespace lanternfly::app {
namespace {

using namespace testing;

TEST(DeckPlacementTest, FillScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float width, height, expected;
  } cases[] = {
      {1920, 1080, 1.0f},
      {1024, 768, 0.75f},
      {1080, 1080, 0.5625f},
      {3840, 1080, 1.0f},
      {1, 0, 1.0f / (16.0f / 9.0f)}, // height 0 counts as 1: aspect 1
      {1, 1.5f, 1.0f / (16.0f / 9.0f)}, // below 2 as well
      {nan, 1080, 1.0f},
      {0, 0, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(DeckPlacement::fillScale(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

TEST(DeckPlacementTest, TakePositionY) {
  // Both figures agree with 0.5 - 0.18 * (16/9) / aspect - 0.0125 * 16/9, where 0.18 is half the
  // 0.36 scale used below. For 4:3 that is 0.5 - 0.24 - 0.0222 = 0.23778.
  EXPECT_NEAR(DeckPlacement::takePositionY(16.0f / 9.0f), 0.29778f, 1e-5f);
  EXPECT_NEAR(DeckPlacement::takePositionY(4.0f / 3.0f), 0.23778f, 1e-5f);
  // An aspect of 0 must land where 0.01 does.
  EXPECT_FLOAT_EQ(DeckPlacement::takePositionY(0.0f), DeckPlacement::takePositionY(0.01f));
}

// Members are built in the order declared and destroyed in reverse. The clock therefore comes
// before the executor and driver that use it, the handlers come after everything they are given,
// and the subscription comes after the list its callback fills.
class DeckHandlersTest : public ::testing::Test {
protected:
  platform::FakeClock clock;
  platform::ManualExecutor main{clock};
  AppNotifications notifications;
  FakePump pump;
  FakeDeck deck;
  AppearanceDriver driver{OverlayTransform::day4Default, 0.25, clock};
  DeckHandlers handlers{pump, driver, deck, notifications, main};
  std::vector<std::optional<platform::SettingsValue>> visibilityPosts;
  platform::Subscription visibilitySubscription = notifications.observe(
      Notifications::restoredVisibility, [this](const AppNotifications::UserInfo& info) {
        if (info) {
          auto it = info->find("isVisible");
          // A post whose info lacks the key is kept as an empty entry; a post with no info at all
          // adds nothing.
          visibilityPosts.push_back(it == info->end() ? std::nullopt : std::optional(it->second));
        }
      });

  // A PDF deck of `pages` pages identified as "deck-1", showing page 0.
  void openDeck(int pages) {
    // Sets only what the fake will answer. Nothing is notified, so a test still has to call a
    // handler.
    deck.sourceInfo = DeckSourceInfo{pages, false, false};
    deck.identity = "deck-1";
  }
  // Plays one whole round: the handler asks the pump for the deck's saved state, the answer is
  // posted, and runAll() delivers it. It does not suit the welcome deck, which queues no answer.
  void firstTexture(int width, int height, RestoredDeck restored) {
    handlers.handleFirstDeckTexture(image(width, height));
    pump.answerNext(main, restored);
    main.runAll();
  }
  // Where the driver's pane ends up once every move has run.
  OverlayTransform settled() {
    // Longer than the moves checked here, the longest of which takes 0.6 s.
    clock.advanceSeconds(2);
    return driver.currentTransform();
  }
};

TEST_F(DeckHandlersTest, TextureChangeSetsTheSlideAndTheFillScale) {
  deck.sourceInfo = DeckSourceInfo{1, true, true};
  const auto texture = image(1024, 768);
  handlers.handleDeckTextureChanged(texture);
  ASSERT_EQ(pump.slideTextures.size(), 1u);
  EXPECT_EQ(pump.slideTextures[0].first, texture);
  EXPECT_TRUE(pump.slideTextures[0].second);
  EXPECT_FLOAT_EQ(driver.fillScale(), 0.75f);

  handlers.handleDeckTextureChanged(nullptr);
  EXPECT_EQ(pump.slideTextures[1].first, nullptr);
  // With no texture the scale goes back to 1 and does not keep the 0.75 of the last one.
  EXPECT_FLOAT_EQ(driver.fillScale(), 1.0f);
}

TEST_F(DeckHandlersTest, WelcomeDeckIsCentredAndClearsTheIdentity) {
  deck.welcome = true;
  // Set so that the test fails if the welcome deck's identity were passed on to the pump.
  deck.identity = "never-used";
  handlers.handleFirstDeckTexture(image(1920, 1080));
  ASSERT_EQ(pump.identities.size(), 1u);
  EXPECT_EQ(pump.identities[0], std::nullopt);
  EXPECT_TRUE(pump.answers.empty()) << "nothing to restore for the welcome deck";
  EXPECT_FLOAT_EQ(driver.currentTarget().scale, 0.65f);
  EXPECT_EQ(driver.currentTarget().position, (Float2{0, 0}));
  clock.advanceSeconds(0.3);
  EXPECT_NE(driver.currentTransform().scale, 0.65f) << "moves over 0.6 s";
  clock.advanceSeconds(0.3);
  EXPECT_FLOAT_EQ(driver.currentTransform().scale, 0.65f);
}

TEST_F(DeckHandlersTest, RestoredPageIsUsedOnlyWhenTheDeckStillHasIt) {
  struct Case {
    int pages;
    std::optional<int> restored;
    bool moves;
  } cases[] = {{6, 5, true}, {5, 5, false}, {6, std::nullopt, false}, {6, 0, false}, {6, -1, false}};
  // Pages count from 0, so page 5 needs a deck of six. Page 0 asks for no move because it already
  // shows, and -1 is refused.
  for (const auto& c : cases) {
    // The fixture lasts through all the cases, so moves from the one before must be cleared.
    deck.moves.clear();
    openDeck(c.pages);
    firstTexture(1920, 1080, RestoredDeck{c.restored, std::nullopt});
    if (c.moves) {
      ASSERT_EQ(deck.moves.size(), 1u) << c.pages;
      EXPECT_EQ(deck.moves[0].first, *c.restored);
      EXPECT_EQ(deck.moves[0].second, SlideAdvanceTrigger::filmstrip);
    } else {
      EXPECT_TRUE(deck.moves.empty()) << c.pages;
    }
  }
  EXPECT_EQ(pump.identities.back(), "deck-1");
}

TEST_F(DeckHandlersTest, SavedPlacementPostsVisibilityFirstAndKeepsItsType) {
  openDeck(3);
  // Starts true so that the check below also fails when nothing is posted at all.
  bool targetSetWhenPosted = true;
  auto order = notifications.observe(Notifications::restoredVisibility, [&](const auto&) {
    targetSetWhenPosted = driver.currentTarget().scale == 0.5f;
  });
  const OverlayTransform saved({0.1f, -0.2f}, 0.5f, 1.0f);
  firstTexture(1920, 1080, RestoredDeck{std::nullopt, saved});
  EXPECT_FALSE(targetSetWhenPosted) << "posted before the pane moves";
  ASSERT_EQ(visibilityPosts.size(), 1u);
  ASSERT_TRUE(visibilityPosts[0]);
  ASSERT_NE(visibilityPosts[0]->get<bool>(), nullptr) << "\"isVisible\" is a Boolean";
  EXPECT_TRUE(*visibilityPosts[0]->get<bool>());
  clock.advanceSeconds(0.2);
  EXPECT_NE(driver.currentTransform(), saved) << "the default move of 0.25 s";
  // 0.2 + 0.05 s completes the 0.25 s move, so the pane must now match the saved placement
  // exactly.
  clock.advanceSeconds(0.05);
  EXPECT_EQ(driver.currentTransform(), saved);

  firstTexture(1920, 1080, RestoredDeck{std::nullopt, OverlayTransform({0, 0}, 0.36f, 0.5f)});
  EXPECT_FALSE(*visibilityPosts[1]->get<bool>()) << "0.5 is not above 0.5";
}

TEST_F(DeckHandlersTest, FirstLoadWithoutPlacementGoesUpperRightAndASwapStaysPut) {
  openDeck(3);
  firstTexture(1920, 1080, RestoredDeck{});
  EXPECT_EQ(driver.currentTarget().position, OverlayTransform::upperRight(16.0f / 9.0f, 16.0f / 9.0f, 0.36f, 0.0125f).position);
  EXPECT_FLOAT_EQ(driver.currentTarget().scale, 0.36f);
  // The clock has not advanced, so the two can be equal only if the move takes no time.
  EXPECT_EQ(driver.currentTransform(), driver.currentTarget()) << "jumps there";

  const OverlayTransform moved({0.2f, 0.1f}, 0.5f, 1.0f);
  driver.setTransformTarget(moved, 0.0);
  deck.sourceSwap = true;
  // The new texture is 4:3 where the last was 16:9, yet a source swap must keep the pane where the
  // user left it.
  firstTexture(1024, 768, RestoredDeck{});
  EXPECT_EQ(driver.currentTarget(), moved);
  EXPECT_TRUE(visibilityPosts.empty());
}

TEST_F(DeckHandlersTest, TakeCutJumpsInvisiblyThenFadesInUnlessHidden) {
  for (bool hidden : {false, true}) {
    openDeck(3);
    deck.takeCut = true;
    pump.hidden = hidden;
    handlers.handleFirstDeckTexture(image(1024, 768));
    // A saved placement is offered on purpose, to show that the take cut wins over it.
    pump.answerNext(main, RestoredDeck{std::nullopt, OverlayTransform({0.4f, 0.4f}, 0.2f, 1.0f)});
    main.runAll();
    EXPECT_FALSE(deck.takeCut) << "consumed";
    const OverlayTransform target = driver.currentTarget();
    // 0.5 - 0.36 / 2 - 0.0125 = 0.3075, negative for the left side; the height on the next line is
    // takePositionY() for 4:3.
    EXPECT_FLOAT_EQ(target.position.x, -0.3075f);
    EXPECT_NEAR(target.position.y, 0.23778f, 1e-5f);
    EXPECT_FLOAT_EQ(target.scale, 0.36f);
    EXPECT_TRUE(visibilityPosts.empty()) << "the saved placement is not used";
    if (hidden) {
      // A hidden window layer gets the same position and scale but must not fade in, even after
      // the clock has run on.
      EXPECT_EQ(target.visibility, 0.0f);
      EXPECT_EQ(settled().visibility, 0.0f);
    } else {
      EXPECT_EQ(target.visibility, 1.0f);
      clock.advanceSeconds(0.08);
      EXPECT_GT(driver.currentTransform().visibility, 0.0f);
      EXPECT_LT(driver.currentTransform().visibility, 1.0f) << "fades over 0.16 s";
      clock.advanceSeconds(0.08);
      EXPECT_EQ(driver.currentTransform().visibility, 1.0f);
    }
  }
}

TEST_F(DeckHandlersTest, AnAnswerOvertakenByANewerFirstTextureIsDropped) {
  openDeck(10);
  handlers.handleFirstDeckTexture(image(1920, 1080));
  handlers.handleFirstDeckTexture(image(1920, 1080));
  // Both requests are already made when the first answer arrives, so page 7 belongs to the older
  // one. Only page 2 may move the deck, and the older answer's placement must post no visibility
  // either.
  pump.answerNext(main, RestoredDeck{7, OverlayTransform({0.3f, 0.3f}, 0.3f, 1.0f)});
  pump.answerNext(main, RestoredDeck{2, std::nullopt});
  main.runAll();
  ASSERT_EQ(deck.moves.size(), 1u);
  EXPECT_EQ(deck.moves[0].first, 2);
  EXPECT_TRUE(visibilityPosts.empty());

  // A clear overtakes a pending answer too.
  handlers.handleFirstDeckTexture(image(1920, 1080));
  handlers.handleDeckSourceCleared();
  EXPECT_EQ(pump.identities.back(), std::nullopt);
  pump.answerNext(main, RestoredDeck{4, std::nullopt});
  main.runAll();
  // The count still includes the move to page 2; page 4 would have made it two.
  EXPECT_EQ(deck.moves.size(), 1u);
}

TEST_F(DeckHandlersTest, PageChangesReachThePumpWithTheSlideCount) {
  // No source is open yet, so the page is passed on with a count of 0.
  handlers.handleDeckPageChanged(3);
  openDeck(12);
  handlers.handleDeckPageChanged(4);
  EXPECT_EQ(pump.pages, (std::vector<std::pair<int, int>>{{3, 0}, {4, 12}}));
}

TEST(AppNotificationsTest, NamesAreExact) {
  // Spelled out in full so that a change to any of these constants fails here.
  EXPECT_EQ(Notifications::showWelcomeDeck, "studio.quillmere.Lanternfly.showWelcomeDeck");
  EXPECT_EQ(Notifications::checkForUpdateNow, "studio.quillmere.Lanternfly.checkForUpdateNow");
  EXPECT_EQ(Notifications::restoredVisibility, "studio.quillmere.Lanternfly.restoredVisibility");
}

} // namespace
} // namespace lanternfly::app

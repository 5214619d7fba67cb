/*
 * Checks how typed keys become a caption: which keys enter or leave type mode, what text is kept,
 * and when the caption is redrawn, recoloured or faded out. Keys go into the session, edits queue
 * a drawing, and its result comes back through the texture binding once the executor has run. The
 * fixture records drawings instead of making them and can hold them back, so a test chooses their
 * order. The last test sends window keys through the key filter, with a text input and a popup
 * competing for them.
 */
#include "Lanternfly/Sessions/TypeSession.h"

#include <gtest/gtest.h>

#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>

#include <string>
#include <vector>

#include "Lanternfly/Sessions/CaptionRasterizer.h"
#include "Lanternfly/Sessions/SessionKeyFilter.h"
#include "Lanternfly/Sessions/tests/OffscreenGui.h"

namespace lanternfly::sessions {
namespace {

using Code = SessionKeyCode;

// The text is given apart from the code because it is what gets typed: the same T code yields "t"
// or "T". Tests leave it empty where the code alone matters.
SessionKey typedKey(Code code, std::string text = {}, SessionModifiers modifiers = {}) {
  return SessionKey{code, modifiers, std::move(text), false};
}
SessionModifiers ctrlHeld() {
  return {false, true, false, false};
}

// A session over a manual executor whose drawing records the text and colour
// it was asked for instead of drawing.
struct TypeFixture {
  platform::ManualExecutor main;
  std::vector<std::string> renderedTexts;
  std::vector<SrgbColor> renderedColors;
  std::vector<platform::ImageRef> textures;
  int textureCalls = 0;
  std::vector<float> opacities;
  std::vector<TypeSession::Work> deferredRenders;
  // Read each time work is queued, so a test can start holding drawings back midway.
  bool deferRenders = false;
  std::shared_ptr<TypeSession> session;

  TypeFixture() {
    TypeSession::Bindings b;
    b.onAnnotationTexture = [this](platform::ImageRef image) {
      ++textureCalls;
      textures.push_back(std::move(image));
    };
    b.onAnnotationOpacity = [this](float o) { opacities.push_back(o); };
    // Checks the 1920 × 1080 size on each drawing. Empty text gives null, the sign for no caption;
    // otherwise a 1 × 1 image is enough, as the tests only ask whether a texture is null.
    b.render = [this](const std::string& text, int w, int h, SrgbColor color) -> platform::ImageRef {
      EXPECT_EQ(w, 1920);
      EXPECT_EQ(h, 1080);
      renderedTexts.push_back(text);
      renderedColors.push_back(color);
      if (text.empty()) {
        return nullptr;
      }
      return platform::makeImage(1, 1);
    };
    b.renderQueue = [this](TypeSession::Work work) {
      if (deferRenders) {
        deferredRenders.push_back(std::move(work));
      } else {
        work();
      }
    };
    session = TypeSession::create(main, std::move(b));
  }
  // Hands over all keys before the executor runs, and ignores whether they were consumed. Outside
  // type mode the list has to begin with a key that enters it.
  void type(const std::vector<SessionKey>& keys) {
    for (const auto& k : keys) {
      session->handleKey(k);
    }
    main.runAll();
  }
  std::string text() { return session->controller().text(); }
};

TEST(TypeSession, StartsByGivingThePumpNoCaption) {
  TypeFixture f;
  // The first texture is queued rather than sent during creation, so nothing has arrived yet.
  EXPECT_EQ(f.textureCalls, 0);
  f.main.runAll();
  ASSERT_EQ(f.textureCalls, 1);
  EXPECT_EQ(f.textures[0], nullptr);
  EXPECT_FALSE(f.session->hasText());
}

TEST(TypeSession, KeyTable) {
  struct Case {
    const char* name;
    bool modeBefore;
    SessionKey key;
    bool consumed;
    bool modeAfter;
    std::string typed;
  };
  const SessionModifiers shift{true, false, false, false};
  const SessionModifiers ctrlShift{true, true, false, false};
  const SessionModifiers ctrlAlt{false, true, true, false};
  const SessionModifiers alt{false, false, true, false};
  const SessionModifiers meta{false, false, false, true};
  // The control characters are what a keyboard reports under Ctrl: T is letter 20, hence \x14, and
  // A is letter 1, hence \x01. Neither may end up in the caption. The toggle tolerates Alt beside
  // Ctrl but not Shift.
  const std::vector<Case> cases = {
      {"T outside enters, not typed", false, typedKey(Code::t, "t"), true, true, ""},
      {"T inside types", true, typedKey(Code::t, "t"), true, true, "t"},
      {"Shift+T inside types upper case", true, typedKey(Code::t, "T", shift), true, true, "T"},
      {"other key outside passes", false, typedKey(Code::a, "a"), false, false, ""},
      {"Ctrl+T turns on", false, typedKey(Code::t, "\x14", ctrlHeld()), true, true, ""},
      {"Ctrl+T turns off", true, typedKey(Code::t, "\x14", ctrlHeld()), true, false, ""},
      {"Ctrl+Shift+T passes", false, typedKey(Code::t, "T", ctrlShift), false, false, ""},
      {"Ctrl+Alt+T toggles", false, typedKey(Code::t, "", ctrlAlt), true, true, ""},
      {"Ctrl+A inside passes", true, typedKey(Code::a, "\x01", ctrlHeld()), false, true, ""},
      {"Alt+E inside passes", true, typedKey(Code::other, "e", alt), false, true, ""},
      {"Meta+C inside passes", true, typedKey(Code::c, "c", meta), false, true, ""},
      {"Return inserts a line feed", true, typedKey(Code::returnKey, "\r"), true, true, "\n"},
      {"keypad Enter inserts a line feed", true, typedKey(Code::enter, "\r"), true, true, "\n"},
      {"Escape leaves", true, typedKey(Code::escape, "\x1b"), true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypeFixture f;
    f.session->setModeActive(c.modeBefore);
    EXPECT_EQ(f.session->handleKey(c.key), c.consumed);
    f.main.runAll();
    EXPECT_EQ(f.session->isModeActive(), c.modeAfter);
    EXPECT_EQ(f.session->controller().isModeActive(), c.modeAfter);
    EXPECT_EQ(f.text(), c.typed);
  }
}

TEST(TypeSession, BackspaceRemovesOneCharacterAndEscapeKeepsTheText) {
  TypeFixture f;
  // "e\xCC\x81" is e followed by U+0301, a combining accent: three bytes and two code points that
  // read as one character. The first Backspace takes the y, the second the whole accented letter,
  // leaving "h".
  f.type({typedKey(Code::t), typedKey(Code::other, "h"), typedKey(Code::other, "e\xCC\x81"),
          typedKey(Code::other, "y")});
  EXPECT_EQ(f.text(), "he\xCC\x81y");
  f.type({typedKey(Code::backspace, "\b"), typedKey(Code::backspace, "\b")});
  EXPECT_EQ(f.text(), "h");
  f.type({typedKey(Code::escape)});
  EXPECT_FALSE(f.session->isModeActive());
  EXPECT_EQ(f.text(), "h");
  EXPECT_TRUE(f.session->hasText());
  ASSERT_FALSE(f.textures.empty());
  EXPECT_NE(f.textures.back(), nullptr);
}

TEST(TypeSession, CharacterFilterKeepsEverythingDrawableAndSaysWhatItLeftOut) {
  struct Case {
    // Literals are split where the letter after an escape is also a hex digit: "\x80f" would be
    // read as a single, longer escape.
    std::string in, kept, refused;
  } cases[] = {
      {"a", "a", ""},
      {"e\xF0\x9F\x98\x80" "f", "e\xF0\x9F\x98\x80" "f", ""},    // U+1F600 between letters
      {"\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F", ""}, // U+2764 + VS16 stays whole
      // A family: three people joined by U+200D
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},                      // é
      {"\xEF\x9C\x80", "", "\xEF\x9C\x80"},            // U+F700, private use
      {"\x7F", "", "\x7F"},                                // delete control
      {"\t", "", "\t"},                                    // control below U+0020
      {"ab\x01" "c", "abc", "\x01"},
      {"a\xFF", "a", "\xEF\xBF\xBD"},                    // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const TypedText split = splitTypeable(c.in);
    EXPECT_EQ(split.kept, c.kept);
    // The lone byte FF is not valid UTF-8 and is reported as EF BF BD, the replacement character
    // U+FFFD.
    EXPECT_EQ(split.refused, c.refused);
    TypeFixture f;
    std::vector<std::string> told;
    f.session->onRefused = [&](const std::string& refused) { told.push_back(refused); };
    f.session->setModeActive(true);
    // The executor has not run yet, so the start-up drawing may still come after this count; hence
    // the limit of one below.
    const int before = static_cast<int>(f.renderedTexts.size());
    EXPECT_TRUE(f.session->handleKey(typedKey(Code::other, c.in)));
    f.main.runAll();
    EXPECT_EQ(f.text(), c.kept);
    EXPECT_EQ(told, c.refused.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refused})
        << "whatever is left out, the presenter is told";
    if (c.kept.empty()) {
      // Nothing appended: no drawing beyond the start-up one.
      EXPECT_LE(static_cast<int>(f.renderedTexts.size()) - before, 1);
    }
  }
  EXPECT_EQ(refusedCaptionText("\t\xEF\x9C\x80"), "Not typed into the caption (no character to show): U+0009, U+F700");
}

TEST(TypeSession, FadeStepsThenClears) {
  TypeFixture f;
  f.type({typedKey(Code::t), typedKey(Code::other, "x")});
  f.opacities.clear();
  EXPECT_TRUE(f.session->handleKey(typedKey(Code::backspace, "", ctrlHeld())));
  f.main.runAll();
  for (int i = 0; i < 20; ++i) {
    f.main.advance(std::chrono::milliseconds(16));
  }
  // Seventeen falling values, the last of them 0, and then the reset to 1 make 18. The reset comes
  // with the text cleared, so the next caption is visible again. The loop's 20 × 16 = 320 ms leave
  // time to spare.
  ASSERT_EQ(f.opacities.size(), 18u);
  EXPECT_NEAR(f.opacities[0], 0.8337065f, 1e-6);
  for (size_t i = 1; i < 17; ++i) {
    EXPECT_LT(f.opacities[i], f.opacities[i - 1]);
  }
  EXPECT_EQ(f.opacities[16], 0.0f);
  EXPECT_EQ(f.opacities[17], 1.0f);
  EXPECT_EQ(f.text(), "");
  EXPECT_FALSE(f.session->hasText());
  EXPECT_EQ(f.textures.back(), nullptr);
  EXPECT_FALSE(f.session->isFading());
}

TEST(TypeSession, FadeWithoutTextOnlyRestoresOpacityAndASecondFadeRestarts) {
  TypeFixture f;
  f.main.runAll();
  f.session->clearWithFade();
  f.main.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(f.opacities, std::vector<float>{1.0f});

  f.type({typedKey(Code::t), typedKey(Code::other, "x")});
  f.opacities.clear();
  f.session->clearWithFade();
  f.main.runAll();
  // One value came at once and five more at 16 ms intervals, which makes the six checked below.
  f.main.advance(std::chrono::milliseconds(16 * 5));
  ASSERT_EQ(f.opacities.size(), 6u);
  f.session->clearWithFade(); // restarts from the first step
  f.main.runAll();
  EXPECT_NEAR(f.opacities.back(), 0.8337065f, 1e-6);
  for (int i = 0; i < 20; ++i) {
    f.main.advance(std::chrono::milliseconds(16));
  }
  // The restart gives a full run of 18 values. Steps left over from the first fade would push the
  // count higher.
  EXPECT_EQ(f.opacities.size(), 6u + 18u);
  EXPECT_EQ(f.text(), "");
}

TEST(TypeSession, ColourChangesRedrawOnlyWhenTheComponentsDiffer) {
  TypeFixture f;
  f.type({typedKey(Code::t), typedKey(Code::other, "x"), typedKey(Code::escape)});
  const size_t before = f.renderedTexts.size();
  // The session already uses this colour, so no component changes and nothing is drawn.
  f.session->setForegroundColor(annotationTextDefaultColor());
  f.main.runAll();
  EXPECT_EQ(f.renderedTexts.size(), before);
  const SrgbColor red{1, 0, 0, 1};
  f.session->setForegroundColor(red); // also outside type mode
  f.main.runAll();
  ASSERT_EQ(f.renderedTexts.size(), before + 1);
  EXPECT_EQ(f.renderedTexts.back(), "x");
  EXPECT_EQ(f.renderedColors.back(), red);
}

TEST(TypeSession, AnOlderDrawingFinishingLateIsDropped) {
  TypeFixture f;
  // Lets the start-up drawing finish before any are held back, so the two held drawings belong to
  // the two keys.
  f.main.runAll();
  f.deferRenders = true;
  f.session->setModeActive(true);
  f.session->handleKey(typedKey(Code::other, "a"));
  f.main.runAll();
  f.session->handleKey(typedKey(Code::other, "b"));
  f.main.runAll();
  ASSERT_EQ(f.deferredRenders.size(), 2u);
  const int before = f.textureCalls;
  // The newer drawing, "ab", runs first. The older one then delivers no texture, and since "ab"
  // stays the last rendered text, it does not draw "a" either. Otherwise the caption would fall
  // back to outdated text.
  f.deferredRenders[1]();
  f.deferredRenders[0]();
  f.main.runAll();
  EXPECT_EQ(f.textureCalls, before + 1);
  EXPECT_EQ(f.renderedTexts.back(), "ab");
}

// An object that takes text input, as a line edit does.
class TextInput final : public QObject {
protected:
  bool event(QEvent* e) override {
    // Qt sends this query to learn whether a focus object accepts text input.
    if (e->type() == QEvent::InputMethodQuery) {
      auto* query = static_cast<QInputMethodQueryEvent*>(e);
      query->setValue(Qt::ImEnabled, true);
      return true;
    }
    return QObject::event(e);
  }
};

// A window whose focus can be on a text input.
class WindowWithInput final : public QWindow {
public:
  // focusObject() is const yet returns a mutable pointer, hence the const_cast. The flag stands
  // for a focus change, so a test can switch it without moving focus.
  QObject* focusObject() const override { return inputFocused ? const_cast<TextInput*>(&input) : QWindow::focusObject(); }
  bool inputFocused = false;
  TextInput input;
};

// The real filter over a window: keys reach the session through Qt's own
// delivery, a focused text input keeps them.
TEST(TypeSession, KeysArriveThroughTheWindowFilter) {
  testing::offscreenGui();
  TypeFixture f;
  SessionKeyFilter filter;
  // The session is given presses only; releases are reported as not consumed.
  filter.addHandler([&](const SessionKey& k, bool pressed) { return pressed && f.session->handleKey(k); });
  qApp->installEventFilter(&filter);
  WindowWithInput window;
  window.resize(200, 100);
  window.show();
  window.requestActivate();
  // This T enters type mode without being typed, Left adds nothing and Ctrl+T leaves, so "hI\n"
  // remains.
  QTest::keyClick(&window, Qt::Key_T);
  QTest::keyClick(&window, Qt::Key_H, Qt::NoModifier);
  QTest::keyClick(&window, 'I', Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_Return);
  QTest::keyClick(&window, Qt::Key_Left); // no text of its own
  QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
  f.main.runAll();
  EXPECT_EQ(f.text(), "hI\n");
  EXPECT_FALSE(f.session->isModeActive());

  // The session would enter type mode if the next T reached it, so the mode staying off shows that
  // the input kept the key.
  window.inputFocused = true;
  QTest::keyClick(&window, Qt::Key_T);
  EXPECT_FALSE(f.session->isModeActive());

  // An open popup (a menu, a completion list) keeps its keys too.
  window.inputFocused = false;
  QWindow popup;
  popup.setFlags(Qt::Popup);
  popup.resize(100, 50);
  popup.show();
  QTest::keyClick(&popup, Qt::Key_T);
  EXPECT_FALSE(f.session->isModeActive());
  qApp->removeEventFilter(&filter);
}

} // namespace
} // namespace lanternfly::sessions

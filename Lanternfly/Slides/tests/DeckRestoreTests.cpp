/*
 * Tests how a deck comes back at the next start, and the welcome deck that can be shown in place
 * of one. The restore tests write a record into the settings, change the file behind it, call
 * restoreLastDeck() and check both the source and the record left behind. The DeckRecord tests
 * check the same rules one level lower, through make() and resolve(): resolved means the recorded
 * file is at its path, stale that a usable file was found but the record no longer fits, and
 * unresolvable that nothing was found. The files are real ones in temporary folders, because the
 * rules depend on inode numbers, sizes and permissions.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Lanternfly/Slides/DeckRecord.h"
#include "Lanternfly/Slides/ImageSlideSource.h"
#include "Lanternfly/Slides/WelcomeDeck.h"
#include "Lanternfly/Slides/tests/DeckFixture.h"
#include "platform/image/tests/TestImages.h"
#include "platform/pdf/tests/TestPdf.h"
#include "shared/Slides/PDFSlideSource.h"

namespace ti = lanternfly::testimages;
using namespace lanternfly;
using platform::SettingsValue;

namespace {

const std::filesystem::path bundledWelcomeDeck =
    std::filesystem::path(LF_SOURCE_DIR) / "resources" / std::filesystem::path(WelcomeDeck::fileName);

class DeckRestoreTest : public slidetest::DeckFixture {
protected:
  // The base class has already built the deck by now; this still takes effect because the deck
  // reads the path through a callback.
  DeckRestoreTest() { welcomeDeckPath = bundledWelcomeDeck; }

  std::filesystem::path pdf(const std::string& name) {
    testpdf::write(dir / name, {testpdf::Page{320, 180, testpdf::Rgb{10, 200, 10}}});
    return dir / name;
  }
  std::filesystem::path image(const std::string& name) {
    ti::writeBytes(dir / name, ti::qtBytes(ti::uprightPattern(64, 32), "jpeg"));
    return dir / name;
  }
  // Writes the record straight into the settings without loading the file. make() yields nothing
  // for a missing file and its result is dereferenced here, so the file must exist first.
  void recordFile(const std::filesystem::path& file) {
    settings.set(DeckRecord::settingsKey, *DeckRecord::make(file));
  }
  // Gives nothing when there is no record or the record is not a dictionary. The dictionary
  // pointer points into value, which therefore has to stay in scope while it is read.
  std::optional<int64_t> recordedInode() const {
    auto value = record();
    auto dict = value ? value->get<SettingsValue::Dictionary>() : nullptr;
    return dict ? std::optional<int64_t>(*dict->at("inode").get<int64_t>()) : std::nullopt;
  }
};

// The structure starts zeroed, so a failed stat gives 0 instead of a random number.
int64_t inodeOf(const std::filesystem::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return static_cast<int64_t>(info.st_ino);
}

} // namespace

TEST_F(DeckRestoreTest, TheRecordedDeckOpensAsTheKindItsExtensionSays) {
  struct Case {
    std::string name;
    bool image;
  };
  // The upper-case JPEG checks that case is ignored, and photo.heic.jpg that a name with two
  // extensions still opens as an image. One deck serves all three cases, so each restore also
  // replaces the source of the one before.
  for (const Case& c : {Case{"talk.pdf", false}, Case{"slide.JPEG", true}, Case{"photo.heic.jpg", true}}) {
    SCOPED_TRACE(c.name);
    recordFile(c.image ? image(c.name) : pdf(c.name));
    EXPECT_TRUE(deck.restoreLastDeck());
    EXPECT_FALSE(deck.loadError());
    if (c.image) {
      EXPECT_TRUE(dynamic_cast<ImageSlideSource*>(deck.source().get()));
    } else {
      EXPECT_TRUE(dynamic_cast<PDFSlideSource*>(deck.source().get()));
    }
    EXPECT_EQ(deck.sourceDisplayName(), c.name);
  }
}

TEST_F(DeckRestoreTest, AnUnknownExtensionOpensAsAPdfAndAFailureKeepsTheRecord) {
  ti::writeBytes(dir / "deck.key", "not a document of any kind");
  recordFile(dir / "deck.key");
  const auto recorded = record();
  // The return value tells that a load was tried, not that it worked; the failure shows in
  // loadError() and in the missing source.
  EXPECT_TRUE(deck.restoreLastDeck()) << "a record was found and handed to a load";
  EXPECT_EQ(deck.loadError(), "Could not open deck.key: it is not a PDF document, or it is damaged.");
  EXPECT_FALSE(deck.source());
  EXPECT_EQ(record(), recorded);
}

TEST_F(DeckRestoreTest, AMovedFileIsFollowedAndAMissingOneForgotten) {
  const auto file = pdf("moved.pdf");
  recordFile(file);
  const int64_t inode = inodeOf(file);
  // A rename within one folder keeps the inode number, which is what lets the file be recognised
  // under its new name.
  std::filesystem::rename(file, dir / "elsewhere.pdf");
  EXPECT_TRUE(deck.restoreLastDeck());
  ASSERT_TRUE(deck.source());
  EXPECT_EQ(recordedInode(), inode);
  // Had the record kept the old path, it would have to be searched for again and come out as
  // stale; resolved shows that the restore rewrote it.
  EXPECT_EQ(DeckRecord::resolve(*record()).status, DeckRecord::Status::resolved) << "recorded at its new place";

  // With the file gone altogether the search finds nothing, and the restore erases the record, so
  // the call after it starts from no record.
  std::filesystem::remove(dir / "elsewhere.pdf");
  EXPECT_FALSE(deck.restoreLastDeck());
  EXPECT_FALSE(record());
  EXPECT_FALSE(deck.restoreLastDeck()) << "no record at all";

  settings.set(DeckRecord::settingsKey, SettingsValue(std::string("an old bookmark")));
  EXPECT_FALSE(deck.restoreLastDeck());
  EXPECT_FALSE(record()) << "a record of another form does not resolve";
}

TEST_F(DeckRestoreTest, AnotherFileAtTheRecordedPathIsOpenedAndRecordedAgain) {
  const auto file = pdf("weekly.pdf");
  recordFile(file);
  const int64_t before = inodeOf(file);
  // Saved anew the way editors do: a new file renamed over the old one.
  testpdf::write(dir / "weekly.pdf.tmp", {testpdf::Page{}, testpdf::Page{}});
  std::filesystem::rename(dir / "weekly.pdf.tmp", file);
  // Both files existed at the moment of the rename, so their inode numbers must differ; the rest
  // of the test depends on that.
  ASSERT_NE(inodeOf(file), before);
  EXPECT_EQ(DeckRecord::resolve(*record()).status, DeckRecord::Status::stale);

  EXPECT_TRUE(deck.restoreLastDeck());
  // The recorded file had one page and its replacement has two, so this count shows which of them
  // was opened.
  EXPECT_EQ(deck.source()->slideCount(), 2);
  EXPECT_EQ(recordedInode(), inodeOf(file));
  EXPECT_EQ(DeckRecord::resolve(*record()).status, DeckRecord::Status::resolved);
}

TEST_F(DeckRestoreTest, AFileThatCannotBeReadNowKeepsItsRecord) {
  const auto file = pdf("private.pdf");
  recordFile(file);
  // The predicate stands in for the read check and refuses every file, so this result can be
  // tested without changing permissions, even as the superuser.
  EXPECT_EQ(DeckRecord::resolve(*record(), [](const std::filesystem::path&) { return false; }).status,
            DeckRecord::Status::noAccess);
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not keep the superuser from reading; the resolution above covers the rule";
  }
  std::filesystem::permissions(file, std::filesystem::perms::none);
  const auto recorded = record();
  // Nothing is loaded, as with a missing file, but the record stays: the file is still there and
  // may be readable at a later start.
  EXPECT_FALSE(deck.restoreLastDeck());
  EXPECT_EQ(record(), recorded);
  EXPECT_FALSE(deck.source());
}

TEST_F(DeckRestoreTest, WelcomeDeckOnAFirstStartLeavesFlagAndRecordAlone) {
  EXPECT_FALSE(deck.restoreLastDeck());
  ASSERT_TRUE(deck.showWelcomeDeckIfNeeded());
  EXPECT_TRUE(deck.currentSourceIsWelcome());
  // The welcome deck has no identity, unlike a deck the user opened, and showing it sets neither
  // the shown flag nor a record.
  EXPECT_FALSE(deck.deckIdentity());
  EXPECT_EQ(deck.source()->slideCount(), 5);
  EXPECT_FALSE(settings.contains(SlideDeck::welcomeShownKey));
  EXPECT_FALSE(record());
  // The page is rendered asynchronously, so the texture arrives only once the executor has been
  // driven.
  ASSERT_TRUE(settle([&] { return deck.currentTexture() != nullptr; }));
  EXPECT_EQ(firstTextures.size(), 1u);

  // Either flag is enough on its own to hold the welcome deck back. Each round uses a fresh
  // settings file so that the first flag cannot answer for the second.
  for (std::string_view flag : {SlideDeck::welcomeShownKey, SlideDeck::firstPinchCompletedKey}) {
    slidetest::TempDir other;
    platform::Settings fresh(other.path() / "settings.json");
    fresh.set(flag, true);
    SlideDeck second(main, fresh, analytics, [] { return bundledWelcomeDeck; });
    EXPECT_FALSE(second.showWelcomeDeckIfNeeded()) << flag;
    EXPECT_FALSE(second.source());
  }
}

TEST_F(DeckRestoreTest, TheGuideOverAFileDeckIsLiveUntilTheNextStart) {
  deck.loadPDF(pdf("mine.pdf"));
  const auto recorded = record();
  // Analytics is configured only after the PDF has loaded, so the single event expected below
  // belongs to the guide.
  analytics.configure();
  ASSERT_TRUE(deck.loadWelcomeDeck());
  EXPECT_TRUE(deck.currentSourceIsWelcome());
  EXPECT_TRUE(deck.lastLoadWasSourceSwap());
  EXPECT_EQ(record(), recorded);
  const auto events = sentEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["properties"]["is_welcome_deck"], true);
  EXPECT_EQ(events[0]["properties"]["slide_count"], 5);

  // A second deck over the same settings plays the part of the next start. It finds mine.pdf
  // because loading the guide left the record untouched.
  SlideDeck nextStart(main, settings, analytics, [] { return bundledWelcomeDeck; });
  EXPECT_TRUE(nextStart.restoreLastDeck());
  EXPECT_EQ(nextStart.sourceDisplayName(), "mine.pdf");
  EXPECT_FALSE(nextStart.currentSourceIsWelcome());
}

TEST_F(DeckRestoreTest, AMissingOrBrokenWelcomeDeckChangesNothing) {
  deck.loadPDF(pdf("live.pdf"));
  // Kept to compare the source itself later: a failed guide must leave the very same source live,
  // not one opened again from the file.
  const auto source = deck.source();
  welcomeDeckPath.reset();
  EXPECT_FALSE(deck.loadWelcomeDeck());
  // The first attempt had no path at all; this one has a file that starts like a PDF but cannot be
  // opened. Neither may set loadError(), since the live deck is unharmed.
  welcomeDeckPath = dir / "broken.pdf";
  ti::writeBytes(*welcomeDeckPath, "%PDF-1.7 nothing");
  EXPECT_FALSE(deck.loadWelcomeDeck());
  EXPECT_EQ(deck.source(), source);
  EXPECT_FALSE(deck.loadError());
  EXPECT_FALSE(deck.currentSourceIsWelcome());
}

TEST(WelcomeDeckTest, IsFoundUnderShareBesideTheProgramsFolder) {
  slidetest::TempDir prefix;
  std::filesystem::create_directories(prefix / "bin");
  // The program itself is never created in this test: the lookup works from its path alone and
  // fails here because the share folder does not exist yet.
  EXPECT_FALSE(WelcomeDeck::besideExecutable(prefix / "bin/lanternfly"));
  std::filesystem::create_directories(prefix / "share/lanternfly");
  std::filesystem::copy_file(bundledWelcomeDeck, prefix.path() / "share/lanternfly" / std::string(WelcomeDeck::fileName));
  EXPECT_EQ(WelcomeDeck::besideExecutable(prefix / "bin/lanternfly"),
            prefix.path() / "share/lanternfly" / std::string(WelcomeDeck::fileName));
}

TEST(WelcomeDeckTest, AProgramInsideItsBuildTreeFindsTheBuildsCopy) {
  slidetest::TempDir build;
  std::filesystem::create_directories(build / "share/lanternfly");
  const auto deck = build.path() / "share/lanternfly" / std::string(WelcomeDeck::fileName);
  std::filesystem::copy_file(bundledWelcomeDeck, deck);
  // The program lies two folders deep in the tree, so its own parent folders do not lead to
  // build/share; passing the build root is what makes the copy reachable.
  EXPECT_EQ(WelcomeDeck::besideExecutable(build / "Lanternfly/App/lanternfly", build.path()), deck);
  EXPECT_FALSE(WelcomeDeck::besideExecutable(build / "Lanternfly/App/lanternfly"))
      << "without the tree only the prefix rule applies";
  slidetest::TempDir elsewhere;
  EXPECT_FALSE(WelcomeDeck::besideExecutable(elsewhere / "bin/lanternfly", build.path()))
      << "a program outside the tree never reads it";

  // This test program runs from its own folder of the real build tree, as
  // the application does when started from there.
  EXPECT_TRUE(WelcomeDeck::installed());
}

TEST(DeckRecordTest, ResolvesByPathAndTellsAReplacedFile) {
  slidetest::TempDir dir;
  ti::writeBytes(dir / "a.pdf", "first");
  const SettingsValue record = *DeckRecord::make(dir / "a.pdf");
  const auto& fields = *record.get<SettingsValue::Dictionary>();
  EXPECT_EQ(*fields.at("path").get<std::string>(), (dir / "a.pdf").string());
  EXPECT_EQ(*fields.at("size").get<int64_t>(), 5);
  // These two check that the field holds an integer, not that the integer is other than zero.
  EXPECT_TRUE(fields.at("mtime").get<int64_t>());
  EXPECT_TRUE(fields.at("device").get<int64_t>());
  EXPECT_EQ(DeckRecord::resolve(record).status, DeckRecord::Status::resolved);
  EXPECT_EQ(DeckRecord::resolve(record).path, dir / "a.pdf");

  // The size goes from 5 to 15 bytes, yet the record still resolves: at the recorded path a
  // changed size does not make it another file.
  ti::writeBytes(dir / "a.pdf", "edited in place");
  EXPECT_EQ(DeckRecord::resolve(record).status, DeckRecord::Status::resolved) << "the same file, edited";
  std::filesystem::remove(dir / "a.pdf");
  EXPECT_EQ(DeckRecord::resolve(record).status, DeckRecord::Status::unresolvable);
  EXPECT_FALSE(DeckRecord::make(dir / "a.pdf"));

  // A record with a path but no inode or device cannot prove that the file is the same one, so an
  // existing file is accepted as stale. A record that is not a dictionary is not accepted at all.
  SettingsValue::Dictionary noIds{{"path", SettingsValue((dir / "b.pdf").string())}};
  ti::writeBytes(dir / "b.pdf", "x");
  EXPECT_EQ(DeckRecord::resolve(SettingsValue(noIds)).status, DeckRecord::Status::stale);
  EXPECT_EQ(DeckRecord::resolve(SettingsValue(int64_t{4})).status, DeckRecord::Status::unresolvable);
}

TEST(DeckRecordTest, AMoveNearTheRecordedFolderIsFollowed) {
  slidetest::TempDir dir;
  // Searches the recorded folder and its parent, at most three folders deep, and gives up after
  // 20000 entries. It is built anew for each call from the paths of this test.
  const auto search = [&] { return DeckRecord::MoveSearch{{dir / "talks" / "q3", dir / "talks"}, 3, 20000}; };
  struct Case {
    const char* to;
    DeckRecord::Status status;
  };
  // Depth is counted from a root: from talks, a/b/c is three folders down and is still searched,
  // while a/b/c/d is four and is not. The .trash case shows that a hidden folder is passed over,
  // and the last case lies outside both roots.
  for (const Case& c : {Case{"talks/q3/renamed.pdf", DeckRecord::Status::stale},
                        Case{"talks/q3/old/deck.pdf", DeckRecord::Status::stale},
                        Case{"talks/q4/deck.pdf", DeckRecord::Status::stale},
                        Case{"talks/a/b/c/deck.pdf", DeckRecord::Status::stale},
                        Case{"talks/a/b/c/d/deck.pdf", DeckRecord::Status::unresolvable},
                        Case{"talks/.trash/deck.pdf", DeckRecord::Status::unresolvable},
                        Case{"elsewhere/deck.pdf", DeckRecord::Status::unresolvable}}) {
    // Removes the temporary folder itself as well; create_directories() below makes it again.
    // Without this a file moved in an earlier case would still be lying about.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir / "talks" / "q3");
    ti::writeBytes(dir / "talks/q3/deck.pdf", "deck");
    // Must be made before the rename, as it reads the path, inode, size and time from the file at
    // its old place.
    const SettingsValue record = *DeckRecord::make(dir / "talks/q3/deck.pdf");
    std::filesystem::create_directories((dir / c.to).parent_path());
    std::filesystem::rename(dir / "talks/q3/deck.pdf", dir / c.to);
    const DeckRecord::Resolution found = DeckRecord::resolve(record, DeckRecord::canRead, search());
    EXPECT_EQ(found.status, c.status) << c.to;
    if (c.status == DeckRecord::Status::stale) {
      EXPECT_EQ(found.path, dir / c.to);
    }
  }

  // The recorded folder gone too: the search starts from the nearest folder left.
  EXPECT_EQ(DeckRecord::moveSearchFor(dir / "talks/q3/gone/deck.pdf").roots,
            (std::vector<std::filesystem::path>{dir / "talks/q3", dir / "talks"}));

  // Another file that took the freed inode number is not the deck: its size
  // or time tell.
  std::filesystem::remove_all(dir.path());
  std::filesystem::create_directories(dir / "talks" / "q3");
  ti::writeBytes(dir / "talks/q3/deck.pdf", "deck");
  SettingsValue::Dictionary fields = *DeckRecord::make(dir / "talks/q3/deck.pdf")->get<SettingsValue::Dictionary>();
  std::filesystem::rename(dir / "talks/q3/deck.pdf", dir / "talks/q3/other.pdf");
  // The file holds 4 bytes and its inode still matches, so the false size of 999 is the one thing
  // that can make the search refuse it.
  fields.insert_or_assign("size", SettingsValue(int64_t{999}));
  EXPECT_EQ(DeckRecord::resolve(SettingsValue(fields), DeckRecord::canRead, search()).status,
            DeckRecord::Status::unresolvable);

  // A search that runs out of entries stops without finding it.
  ti::writeBytes(dir / "talks/q3/deck2.pdf", "deck");
  const SettingsValue record = *DeckRecord::make(dir / "talks/q3/deck2.pdf");
  std::filesystem::create_directories(dir / "talks/q3/z");
  std::filesystem::rename(dir / "talks/q3/deck2.pdf", dir / "talks/q3/z/deck2.pdf");
  // The folder q3 holds other.pdf and z, which uses up the limit of two entries; deck2.pdf inside
  // z would be the third. With a limit of 50 the same search reaches it.
  EXPECT_EQ(DeckRecord::resolve(record, DeckRecord::canRead, DeckRecord::MoveSearch{{dir / "talks/q3"}, 3, 2}).status,
            DeckRecord::Status::unresolvable);
  EXPECT_EQ(DeckRecord::resolve(record, DeckRecord::canRead, DeckRecord::MoveSearch{{dir / "talks/q3"}, 3, 50}).status,
            DeckRecord::Status::stale);
}

TEST(WelcomeDeckTest, TheBundledDeckIsAFivePageWalkthrough) {
  platform::ManualExecutor main;
  auto source = PDFSlideSource::open(bundledWelcomeDeck, main);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->slideCount(), 5);
  platform::ImageRef page;
  // A failed render would hand over a null image and leave page empty, so the wait below would
  // fail instead of the size checks reading through a null pointer.
  source->texture(0, {640, 360}, [&](platform::ImageRef image) { page = std::move(image); });
  ASSERT_TRUE(slidetest::runUntil(main, [&] { return page != nullptr; }));
  EXPECT_EQ(page->width, 640);
  EXPECT_EQ(page->height, 360);
}

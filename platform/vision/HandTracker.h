#pragma once
// Follows hands from frame to frame and decides when the palm model, the
// costlier step, runs. A hand found in one frame is looked for in the next
// by running only the landmark model on the region its points give; while
// it barely moves that region stays where it is, so a still hand is read
// from the same pixels every frame and stays still.
//
// The palm model searches square views of the frame: every
// `wholeFrameEvery`th search the whole frame, the others one view each,
// taking turns through a cycle: two of a grid of closer views (for a hand
// far from the camera, too small in the whole frame), then a view from
// further off (for a hand held up close, larger than any palm the model was
// made for), and so on. With no hand followed a search runs every
// `idleSearchSeconds` of frame time; with fewer hands followed than asked
// for, every `moreHandsSearchSeconds`; with as many as asked for, never. A
// followed hand that is lost brings a search of the whole frame in the same
// frame, so that the frame still gets the hands a fresh search would find.
//
// A palm small in the view it was found in, and one that nearly made the
// score, is looked at once more from closer before its hand is read (see
// closerLookScore), and a new hand is read twice, the second time from the
// region its own points give, as the following frames read it.
//
// A palm found where a hand is already followed is that hand, and two
// followed regions that come to cover the same hand (one hand moved behind
// the other) are merged into one, so the other hand is searched for again.
//
// Not thread-safe: one thread at a time, like the detector that owns it.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/PixelBuffer.h"
#include "platform/vision/HandPoseDetector.h"
#include "platform/vision/ImageSquare.h"

namespace lanternfly::platform {

// The square part of an image that holds one hand, turned so that the hand
// points up in it.
struct HandRegion {
  float centreX = 0; // image pixels
  float centreY = 0;
  float size = 0;     // side, image pixels
  float rotation = 0; // radians the hand is turned from upright (clockwise)
  float score = 0;    // the score of the palm the hand was first found from
};

// The two models as the tracker drives them.
class HandStages {
public:
  virtual ~HandStages() = default;
  // The palms the palm model finds in `view` of `image` scoring at least
  // `minScore`, best first, as the regions of their hands in image pixels.
  virtual std::vector<HandRegion> palms(const PixelBuffer& image, const ImageSquare& view, float minScore) = 0;
  // The hand in `region` of `image` (palmScore left to the caller).
  virtual DetectedHand landmarks(const PixelBuffer& image, const HandRegion& region) = 0;
};

class HandTracker {
public:
  // A hand whose presence is lower is neither reported nor followed.
  static constexpr float presenceThreshold = DetectedHand::presenceThreshold;
  // Palms scoring this are read by the landmark model.
  static constexpr float palmScore = 0.5f;
  // A palm small in the view it was found in (its region under
  // `smallPalmShare` of the view's side), and one scoring `closerLookScore`
  // but under palmScore (a near miss), is looked at again from closer, and
  // the best palm found there scoring closerLookScore stands for it: a
  // square around it of `closerLookRegions` of its regions, at least
  // `closerLookShare` of the image's long side (at the analysed size the
  // palm model then sees the image's pixels enlarged at most a little), and
  // where that gives no hand a square of `closestLookRegions` of them. A
  // small palm's keypoints turn its region by tens of degrees and its score
  // may fall under palmScore (a hand a tenth of the frame tall scores 0.35
  // to 0.55 in the cycle's closer views, 0.55 to 0.9 from that close); a
  // victory sign held up close, the folded fingers over the palm, scores
  // 0.15 to 0.55 in the whole frame, often with its region well off the
  // hand, and 0.5 to 0.9 in a square of one or the other size around it.
  // The landmark model decides whether a palm found from closer is a hand.
  // One closer look per view searched.
  // A closer look that gave no hand is not taken again for a palm
  // overlapping that one by more than sameHandOverlap (intersection over
  // union) for `fruitlessLookSeconds` of frame time (the palm is read as it
  // is when it scores palmScore), and a palm the landmark model turned down
  // is not read again there for as long: faces and fists give palms of 0.3
  // to 0.7 on every search, and a presenter's face stays in view. A palm
  // scoring over `fruitlessScoreMargin` more than the one turned down is
  // read after all: a hand raised where the face was.
  static constexpr float closerLookScore = 0.15f;
  // A new hand is read again from a region this many times as large around
  // it; a hand read there whose region is `wholeHandShare` times as large
  // or more, or that raises a finger where the first reading raised none,
  // is the whole hand the first reading saw part of.
  static constexpr float wholeHandLookScale = 3.0f;
  static constexpr float wholeHandShare = 1.5f;
  static constexpr int wholeHandSteps = 3;
  static constexpr double fruitlessLookSeconds = 1.0;
  static constexpr float fruitlessScoreMargin = 0.1f;
  static constexpr float smallPalmShare = 0.5f;
  static constexpr float closerLookRegions = 1.5f;
  static constexpr float closestLookRegions = 0.75f;
  static constexpr float closerLookShare = 1.0f / 6;
  // Frame time between searches with no hand followed: at 30 frames a
  // second every third frame, the whole frame every other time, so a hand
  // that comes into view at a size the whole frame shows is reported at
  // most five frames (167 ms of frame time) after the first frame that
  // holds it, while the searches between look where the whole frame does
  // not show a hand well (held up close, far off, at the frame's edge).
  static constexpr double idleSearchSeconds = 0.09;
  // The same while some but fewer hands than asked for are followed.
  static constexpr double moreHandsSearchSeconds = 0.15;
  // Every this many searches is of the whole frame, the others of a view of
  // the cycle.
  static constexpr uint64_t wholeFrameEvery = 2;
  // The view from further off shows the frame's long side at this share of
  // the model's input.
  static constexpr float closeUpFraction = 0.6f;
  // The closer views are squares of this share of the frame's short side
  // (3 x 2 of them on a 16:9 frame), overlapping so that a hand a tenth of
  // the frame tall lies wholly inside one of them.
  static constexpr float closeViewShare = 2.0f / 3.0f;
  // Palm regions overlapping a followed hand's region by more than this
  // share of the smaller one, and followed regions overlapping each other
  // by more than this, hold the same hand.
  static constexpr float sameHandOverlap = 0.5f;
  // A followed hand's region stays put while the region its new points give
  // lies within these of it: centre within this share of its side, side
  // within this factor, turn within this many radians.
  static constexpr float stillShift = 0.08f;
  static constexpr float stillScale = 1.1f;
  static constexpr float stillTurn = 0.15f;

  // At most `maxHands` hands in `image`, shown at `frameSeconds` (the
  // frame's presentation time): the followed ones first, in the order they
  // were first found, then new ones best palm first.
  std::vector<DetectedHand> detect(HandStages& stages, const PixelBuffer& image, int maxHands,
                                   double frameSeconds);

  // The frame times the next detect() would pass over: with no hand
  // followed, those before the next search is due; with a hand followed,
  // none (its landmarks are read on every frame).
  HandPoseDetector::PassedOver passesOver() const;

  // Forgets the followed hands and the search cycle: the next frame starts
  // with a search of the whole frame.
  void reset();

  // How often the palm model has run (for tests and benchmarks).
  uint64_t palmPasses() const { return palmPasses_; }

  // The views the extra searches take turns through over a width x height
  // image, in order.
  static std::vector<ImageSquare> searchCycle(int width, int height);

  // The region to look for `hand` in next: around its palm and finger
  // bases (points normalised to a width x height image), turned as the hand
  // is.
  static HandRegion regionAround(const DetectedHand& hand, float width, float height);
  // Intersection over union of the upright squares of two regions.
  static float overlap(const HandRegion& a, const HandRegion& b);
  // Intersection of the upright squares over the smaller one.
  static float cover(const HandRegion& a, const HandRegion& b);

private:
  void search(HandStages& stages, const PixelBuffer& image, const ImageSquare& view, double frameSeconds,
              size_t most, std::vector<DetectedHand>& hands, std::vector<HandRegion>& next);
  // Reads the hand of `palm` and adds it unless the landmark model finds
  // none there or it is a hand already followed.
  enum class Reading { added, noHand, followedAlready };
  static Reading readNewHand(HandStages& stages, const PixelBuffer& image, const HandRegion& palm,
                             std::vector<DetectedHand>& hands, std::vector<HandRegion>& next);
  // Looks at `palm` from closer and reads the hand found there, or `palm`
  // itself when it scores palmScore; whether a hand was added.
  bool lookCloser(HandStages& stages, const PixelBuffer& image, const HandRegion& palm,
                  std::vector<DetectedHand>& hands, std::vector<HandRegion>& next);

  std::vector<HandRegion> followed_;
  std::optional<double> lastSearchAt_;
  // The palms whose closer looks gave no hand, or that the landmark model
  // turned down (`read`), at the frame time they were taken.
  struct FruitlessLook {
    HandRegion palm;
    double at = 0;
    bool read = false;
  };
  std::vector<FruitlessLook> fruitless_;
  size_t cycleStep_ = 0;
  uint64_t searches_ = 0;
  int cycleWidth_ = 0;
  int cycleHeight_ = 0;
  std::vector<ImageSquare> cycle_;
  uint64_t palmPasses_ = 0;
};

} // namespace lanternfly::platform

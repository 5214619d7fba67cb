#pragma once
// The 3D layer's finishing (level match, light wrap, soft silhouette) made
// on the CPU over a frame made on the CPU: the pixels of the GL finishing
// pass (spatial_fs.glsl) within a level, without uploading the model or the
// frame. It goes in two steps. What depends on the rendered model alone (its
// matched colour, its soft matte, how much of the frame shows through) is
// worked out once per rendered image and kept; each frame then only blends
// that over the frame's pixels in the model's box:
//   out = C + k * underlay + (1 - alpha) * frame,
// the underlay being the frame itself or its blur. The blend rounds as the
// GPU's blend of 8-bit targets does (see PremultipliedBlend).
//
// Thread contract: one thread at a time (the frame pump's queue), but for
// readyWorkspace(), which any thread may call at any time: the Workspace it
// makes is its caller's until moved to the owning thread (posted with the
// image it was made for) and given to adopt() there.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/PixelBuffer.h"
#include "shared/Compositor/CompositorInputs.h"
#include "shared/Compositor/SpatialFinishingPixels.h"

namespace lanternfly {

class SpatialFinishing final {
public:
  // A blurred frame at low resolution, `width` x `height` texels over the
  // whole frame, sampled (bilinear, edges clamped) with the frame's own
  // normalised coordinates, as the GL pass samples it. Only the texels the
  // blend reads need be held: `pixels` starts at texel (x, y) and holds
  // heldWidth x heldHeight of them.
  struct Underlay {
    const uint8_t* pixels = nullptr; // BGRA
    size_t stride = 0;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int heldWidth = 0;
    int heldHeight = 0;
  };

  // Readies `model`, a premultiplied rendered model of width x height whose
  // alpha is 0 outside `visible`, finished with `s` (its texture is not
  // read). Kept while the image (identity and generation), `visible` and the
  // parameters stay. False, readying nothing, when the image is not of that
  // size or its rows are not whole pixels.
  bool prepare(const platform::ImageRef& model, const platform::PixelRect& visible,
               const CompositorInputs::Spatial& s, int width, int height);
  // The pixels of the frame the prepared layer may change, mirrored with
  // the frame when `mirror`; empty when none.
  platform::PixelRect area(bool mirror) const;
  // Lays the prepared layer over `out` (of the size given to prepare()),
  // mirrored when `mirror`; the underlay is `underlay` or, when null, `out`
  // itself.
  void blendOver(platform::PixelBuffer& out, bool mirror, const Underlay* underlay) const;

  // The soft matte's taps: whole-pixel offsets and weights (the bilinear
  // taps of the GL pass spread over the pixels they read), for a step of
  // `stepPixels`. Exposed for tests.
  struct Tap {
    int dx = 0;
    int dy = 0;
    float weight = 0;
  };
  static std::vector<Tap> matteTaps(float stepPixels);

  // What the taps of each run of `run` pixels read, row by row, in a
  // width x height plane of alpha bytes padded by `margin` all round
  // (`padded`, rows of width + 2 * margin): only 0 (clear), only 255
  // (inside) or anything else (edge). With the processor's vector
  // instructions unless `vectorInstructions` is off (the plain loops, for
  // comparison in tests). Exposed for tests.
  enum class MatteRun : uint8_t { edge, clear, inside };
  static void matteRuns(const uint8_t* padded, int width, int height, int margin, int run,
                        std::vector<MatteRun>& kinds, bool vectorInstructions = true);

  // The soft matte of `count` pixels summed tap by tap, each product
  // rounded before it is added (as a plain loop sums them: the pixels past
  // a row's last whole run of 32); `in` is the padded alpha (rows of
  // `paddedWidth`) at the first pixel. Eight at a time with the processor's
  // vector instructions unless `vectorInstructions` is off. Exposed for
  // tests.
  static void matteSums(const float* in, size_t paddedWidth, const std::vector<Tap>& taps, int count, float* out,
                        bool vectorInstructions = true);

  // Whether the blend, and the soft matte past each row's last whole run,
  // may use the processor's vector instructions (they do by default; off,
  // the plain loops, for comparison in tests). Set before prepare().
  void useVectorInstructions(bool on) { vectorInstructions_ = on; }

  // The soft matte reads the padded alpha as floats through a strip of the
  // rows its taps reach and this many more, slid down the region as the
  // rows are made (see padMatte()). Set before prepare(); exposed for tests,
  // which compare a strip that slides on each row with one that holds the
  // whole region.
  static constexpr int defaultMatteStripRows = 64;
  void setMatteStripRows(int rows) { stripRows_ = rows < 0 ? 0 : rows; }

  // The largest work spaces prepare() and blendOver() fill for a rendered
  // model, made ahead: allocated and written through once, so that their
  // pages (several MB for a large model) are mapped in by the thread that
  // made them, not one by one on the pump's first prepare() of the model.
  class Workspace final {
  public:
    // The bytes it holds.
    size_t bytes() const;

  private:
    friend class SpatialFinishing;
    std::vector<uint32_t> own, laidOut;
    std::vector<uint8_t> paddedBytes;
    std::vector<float> paddedAlpha;
    SpatialMixedPixels mixed;
  };
  // A work space for the images of a model drawn within `drawn` of a
  // width x height image, finished with `s` and blended mirrored when
  // `mirror`: room for every image whose visible pixels stay within `drawn`.
  // Empty when `drawn` is. Any thread: it touches nothing of this class.
  static Workspace readyWorkspace(const platform::PixelRect& drawn, const CompositorInputs::Spatial& s,
                                  int width, int height, bool mirror);
  // Takes `workspace` for the prepare()s to come in place of work spaces
  // that are smaller (a layer prepared in those is prepared again on the
  // next prepare()); kept until release(). What is not taken is freed.
  void adopt(Workspace&& workspace);

  // Forgets the prepared layer and hands back every work space (several MB
  // for a large model), adopted ones too, for when the 3D layer is gone; the
  // next prepare() makes them anew.
  void release();
  // Keeps the prepared layer, its lists cut to its size, and hands back the
  // work spaces only prepare() fills: for after a burst of renders (a model
  // that turned holds room for its widest turn). The next prepare() makes
  // what it needs anew.
  void fitWorkspace();
  // The bytes the work spaces hold.
  size_t heldBytes() const;

private:
  struct Key {
    uint64_t identity = 0;
    uint64_t generation = 0;
    const platform::Image* image = nullptr;
    platform::PixelRect visible;
    float opacity = 0;
    CompositorInputs::LevelMatch levelMatch;
    CompositorInputs::LightWrap lightWrap;
    float edgeSoftness = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Key&) const = default;
  };
  // The soft matte in two steps: the region's alpha padded by the taps'
  // reach (and which runs of it need no taps), then the matte's rows in
  // order, top to bottom.
  static constexpr int matteRun = 32;
  void padMatte(const platform::Image& model, float stepPixels);
  void matteRow(int y, float* out);
  // The rows of the padded alpha's float strip for a margin and a padded
  // height.
  static size_t matteStripRows(int margin, int paddedHeight, int stripRows);
  // Slides the strip so that it holds padded rows [y, y + 2 * margin].
  void slideMatteStrip(int y);
  void layOut(int width, bool mirror) const;
  // Sizes a work space for `count` elements (see prepare()).
  template <typename T>
  static void sizeWorkspace(std::vector<T>& list, size_t count);

  std::optional<Key> key_;
  bool vectorInstructions_ = true;
  platform::PixelRect region_; // in the model's own (unmirrored) pixels
  int width_ = 0;
  // Per pixel of the region, row after row, what it lays down when it takes
  // nothing of the underlay: premultiplied BGRA (C rounded, and the alpha
  // the blend lays down), blended as any premultiplied layer. Pixels that
  // take some of the underlay (k > 0: the light wrap and the soft band round
  // the silhouette) are listed apart, row by row, and hold 0 here.
  std::vector<uint32_t> own_;
  // Per row, the pixels [first, last) that change the frame at all.
  std::vector<std::pair<int, int>> spans_;
  SpatialMixedPixels mixed_;
  std::vector<size_t> mixedRows_; // row y's pixels are mixed_'s [mixedRows_[y], mixedRows_[y + 1])
  // Work space of the soft matte (soft_ is one row of it): the padded alpha
  // as bytes, whole, and as floats (what the taps sum), a strip of its rows
  // from alphaTop_ on, alphaRows_ of them made. A whole plane of floats
  // would hold four bytes a pixel of the model's box for as long as the
  // model shows, for what each render writes and reads once.
  std::vector<Tap> taps_;
  int margin_ = 0;
  int stripRows_ = defaultMatteStripRows;
  std::vector<uint8_t> paddedBytes_;
  std::vector<float> paddedAlpha_, soft_;
  int alphaTop_ = 0;
  int alphaRows_ = 0;
  std::vector<MatteRun> runKinds_;
  // A clear row of the region, read in place of the model's rows it is
  // known to have left blank.
  std::vector<uint8_t> blankRow_;
  // A row of the region as read from an image that holds only some of its
  // columns: those copied in, the rest clear.
  std::vector<uint8_t> heldRow_;
  // Work space of the blend, kept between frames: own_ and the mixed
  // pixels' columns laid out as the frame reads them (mirrored or not), the
  // underlay's sampling and one row of it.
  mutable std::vector<uint32_t> laidOut_;
  mutable std::vector<int> laidOutX_;
  mutable std::optional<std::pair<uint64_t, bool>> laidOutFor_;
  mutable uint64_t prepared_ = 0;
  mutable std::vector<int> col0_, col1_, row0_, row1_;
  mutable std::vector<float> colF_, rowF_, underRow_;
};

} // namespace lanternfly

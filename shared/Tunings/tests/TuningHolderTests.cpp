/*
 * Checks the observable holders built around the tuning records: which setter calls notify, what
 * reset() and saveAsDefault() do with the stored record, and how reads take part in observation
 * tracking. Each test works on an in-memory Settings of its own, so nothing saved by one test
 * reaches another. A Recorder or a counter attached to the holder collects notifications, which
 * are compared with the exact sequence expected. The typed suite at the end runs one save and
 * reset round trip over the listed holder types.
 */
#include "shared/Tunings/BiasTuning.h"
#include "shared/Tunings/DevTuning.h"
#include "shared/Tunings/Model3DLightingTuning.h"
#include "shared/Tunings/OpacityTuning.h"
#include "shared/Tunings/SpatialCompositingTuning.h"
#include "shared/Tunings/TiltTuning.h"
#include "shared/Tunings/TrackingTuning.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"

using namespace lanternfly;
using platform::ObservationPhase;
using platform::Settings;

namespace {

std::unique_ptr<Settings> memorySettings() {
  return std::make_unique<Settings>(std::make_unique<platform::MemorySettingsStorage>());
}

// Records every notification of a holder as "will:<field>" / "did:<field>".
template <class Holder> struct Recorder {
  // The callback captures this, so a Recorder has to stay at the address where it was constructed.
  explicit Recorder(const Holder& holder)
      : sub(holder.observe([this](ObservationPhase p, std::string_view f) {
          events.push_back(std::string(p == ObservationPhase::WillChange ? "will:" : "did:") + std::string(f));
        })) {}
  // Declared before sub, so the vector exists before the subscription can call back and outlives
  // it on destruction.
  std::vector<std::string> events;
  platform::Subscription sub;
};

using Events = std::vector<std::string>;

} // namespace

TEST(TuningHolder, SettersNotifyOnlyRealChangesAndNaNAlways) {
  auto settings = memorySettings();
  TrackingTuning holder(TrackingConfig::defaults, *settings);
  Recorder rec(holder);
  holder.setPredictionMs(15); // equal
  EXPECT_TRUE(rec.events.empty());
  holder.setPredictionMs(20);
  // NaN compares unequal to itself, so the second identical call still counts as a change and
  // notifies again.
  holder.setPinchExitRatio(NAN);
  holder.setPinchExitRatio(NAN);
  EXPECT_EQ(rec.events, (Events{"will:predictionMs", "did:predictionMs", "will:pinchExitRatio", "did:pinchExitRatio",
                                "will:pinchExitRatio", "did:pinchExitRatio"}));
  EXPECT_EQ(holder.predictionMs(), 20);

  Model3DLightingTuning lighting(Model3DLightingConfig::defaults, *settings);
  Recorder lrec(lighting);
  // The default is already true, so only the call with false produces events.
  lighting.setIblEnabled(true);
  lighting.setIblEnabled(false);
  EXPECT_EQ(lrec.events, (Events{"will:iblEnabled", "did:iblEnabled"}));
}

TEST(TuningHolder, ResetNotifiesChangedFieldsInOrderAndWritesNothing) {
  auto storage = std::make_unique<platform::MemorySettingsStorage>();
  // Taken before the move, because Settings owns the storage afterwards and the write count is
  // needed at the end.
  auto* memory = storage.get();
  Settings settings(std::move(storage));
  TiltTuning holder(TiltConfig::defaults, settings);
  Recorder rec(holder);
  holder.reset(); // nothing stored: defaults, which the holder already has
  EXPECT_TRUE(rec.events.empty());

  // Set in the reverse of field order on purpose: the events of reset() below come with stiffness
  // first, whatever order the setters ran in.
  holder.setAccelClamp(1);
  holder.setStiffness(2);
  rec.events.clear();
  holder.reset();
  EXPECT_EQ(rec.events, (Events{"will:stiffness", "did:stiffness", "will:accelClamp", "did:accelClamp"}));
  EXPECT_EQ(holder.snapshot(), TiltConfig::defaults);
  // The count is read after synchronize(), so a write put off until then would be counted too.
  EXPECT_TRUE(settings.synchronize());
  EXPECT_EQ(memory->writes(), 0);
}

TEST(TuningHolder, ResetReturnsToTheSavedRecordNotTheDefaults) {
  auto settings = memorySettings();
  TrackingTuning holder(TrackingConfig::defaults, *settings);
  holder.setSpringStiffness(400);
  holder.saveAsDefault();
  EXPECT_EQ(TrackingConfig::savedOrDefaults(*settings), holder.snapshot());
  holder.setSpringStiffness(100);
  holder.setPinchEnterRatio(0.2f);
  // springStiffness returns to the saved 400, not to the default 800. pinchEnterRatio was changed
  // after the save, so the stored record still has its default.
  holder.reset();
  EXPECT_EQ(holder.springStiffness(), 400);
  EXPECT_EQ(holder.pinchEnterRatio(), TrackingConfig::defaults.pinchEnterRatio);

  // A record that cannot be stored leaves the saved one in force.
  holder.setSpringDamping(INFINITY);
  // Infinity has no JSON form, so nothing of this record is stored and the reset below reads the
  // one saved earlier with 400.
  holder.saveAsDefault();
  holder.reset();
  EXPECT_EQ(holder.springDamping(), TrackingConfig::defaults.springDamping);
  EXPECT_EQ(holder.springStiffness(), 400);
}

TEST(TuningHolder, ConstructionCopiesTheRecordSilently) {
  auto settings = memorySettings();
  // Four different values, so two fields swapped while copying would show in the comparison.
  const BiasConfig record{0.1f, 0.2f, 0.3f, 0.4f};
  int calls = 0;
  BiasTuning holder(record, *settings);
  auto sub = holder.observe([&](ObservationPhase, std::string_view) { ++calls; });
  EXPECT_EQ(holder.snapshot(), record);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(BiasTuning::userDefaultsKey, "lanternfly.defaults.bias");
}

TEST(TuningHolder, TrackingASnapshotHearsAChangeOfAnyField) {
  auto settings = memorySettings();
  OpacityTuning holder(OpacityConfig::defaults, *settings);
  int fired = 0;
  // The reads inside the first callback decide what is tracked: snapshot() takes in the whole
  // record, so a change of opacityMin alone fires the second callback.
  auto tracking = platform::trackObservations([&] { (void)holder.snapshot(); }, [&] { ++fired; });
  holder.setOpacityMin(0.85f); // equal: no change
  EXPECT_EQ(fired, 0);
  holder.setOpacityMin(0.5f);
  EXPECT_EQ(fired, 1);

  int fieldFired = 0;
  auto one = platform::trackObservations([&] { (void)holder.opacityMax(); }, [&] { ++fieldFired; });
  holder.setOpacityMin(0.4f); // a field that was not read
  EXPECT_EQ(fieldFired, 0);
  holder.setOpacityMax(0.9f);
  EXPECT_EQ(fieldFired, 1);
}

TEST(DevTuningHolder, QuadPadFollowsShadowRadius) {
  auto settings = memorySettings();
  DevTuning holder(VisionOSTuning::defaults, *settings);
  EXPECT_EQ(holder.snapshot(), VisionOSTuning::defaults);
  holder.setShadowRadius(0.3f);
  EXPECT_EQ(holder.snapshot().quadPad, 0.3f);
  EXPECT_EQ(holder.snapshot().shadowRadius, 0.3f);

  VisionOSTuning padded = VisionOSTuning::defaults;
  padded.quadPad = 0.5f;
  // The 0.5 handed in is dropped: the snapshot shows the record's shadowRadius, 0.22, as its
  // quadPad.
  DevTuning fromPadded(padded, *settings);
  EXPECT_EQ(fromPadded.snapshot().quadPad, 0.22f);

  holder.saveAsDefault();
  EXPECT_EQ(VisionOSTuning::savedOrDefaults(*settings).quadPad, 0.3f);
  Recorder rec(fromPadded);
  fromPadded.reset(); // quadPad of the stored record plays no part
  // The reset moves shadowRadius from 0.22 to 0.3 and quadPad moves with it, but only shadowRadius
  // is announced.
  EXPECT_EQ(rec.events, (Events{"will:shadowRadius", "did:shadowRadius"}));
  EXPECT_EQ(fromPadded.snapshot(), holder.snapshot());
}

// Every holder saves under its own key and reads its own record back.
template <class Holder> class EveryHolder : public ::testing::Test {};
using Holders = ::testing::Types<Model3DLightingTuning, OpacityTuning, SpatialCompositingTuning, TiltTuning, BiasTuning,
                                 DevTuning, TrackingTuning>;
TYPED_TEST_SUITE(EveryHolder, Holders);

TYPED_TEST(EveryHolder, SavesUnderItsKeyAndResetsFromIt) {
  using Record = decltype(std::declval<TypeParam>().snapshot());
  auto settings = memorySettings();
  TypeParam holder(Record::defaults, *settings);
  // Change the last field (a float in every record) through the record's own table.
  Record changed = holder.snapshot();
  // The table entry holds a pointer to the float member, so this line works for each record type.
  // In the glass record the last field is backdropBlurSigma, which leaves quadPad equal to
  // shadowRadius as DevTuning needs. 123.5 is exact in binary, so the comparison needs no
  // tolerance.
  changed.*Record::fields.back().number = 123.5f;
  // A second holder does the saving, so the first can get the new value only by reading the
  // settings.
  TypeParam other(changed, *settings);
  other.saveAsDefault();
  // Comparing the whole key list also shows that nothing was stored under another key.
  ASSERT_EQ(settings->keys(), std::vector<std::string>{std::string(TypeParam::userDefaultsKey)});
  EXPECT_EQ(Record::savedOrDefaults(*settings), other.snapshot());
  holder.reset();
  EXPECT_EQ(holder.snapshot(), other.snapshot());
}

/*
 * Checks how PersistedTuningStore turns tuning records into JSON and back, and what each record
 * type does with input it cannot use. The fixture gives each of its tests a fresh in-memory
 * Settings; a test either saves a record and looks at the stored text, or plants text directly and
 * loads it through savedOrDefaults(). The policies differ by record: some replace single bad
 * members, others give up the whole record, and the later tests pin down which does what. The last
 * test needs no storage and covers record equality.
 */
#include "shared/Tunings/BiasConfig.h"
#include "shared/Tunings/Model3DLightingConfig.h"
#include "shared/Tunings/OpacityConfig.h"
#include "shared/Tunings/PersistedTuningStore.h"
#include "shared/Tunings/SpatialCompositingConfig.h"
#include "shared/Tunings/TiltConfig.h"
#include "shared/Tunings/TrackingConfig.h"
#include "shared/Tunings/VisionOSTuning.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"

using namespace lanternfly;
using platform::Settings;
using platform::SettingsValue;

namespace {

class TuningStoreTest : public ::testing::Test {
protected:
  TuningStoreTest() {
    auto storage = std::make_unique<platform::MemorySettingsStorage>();
    // Settings takes ownership in the next step, so this pointer is valid only as long as
    // settings_ keeps that storage.
    memory_ = storage.get();
    settings_ = std::make_unique<Settings>(std::move(storage));
  }
  // Bypasses PersistedTuningStore so that a test can plant text that save() would not produce. The
  // value is stored as data, the kind the loader reads; the same text stored as a string is
  // ignored.
  void store(std::string_view key, std::string_view json) {
    settings_->set(key, SettingsValue::Data(json.begin(), json.end()));
  }
  // The marker tells a missing key apart from a key whose stored data has no bytes.
  std::string stored(std::string_view key) const {
    auto data = settings_->data(key);
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
  }
  template <class R> R loaded() const { return R::savedOrDefaults(*settings_); }

  platform::MemorySettingsStorage* memory_;
  std::unique_ptr<Settings> settings_;
};

// Works on its own copy, so a record such as the defaults can be passed in and stays unchanged.
template <class R> R with(R r, float R::*m, float v) {
  r.*m = v;
  return r;
}

} // namespace

// The stored form of every record's defaults names its members in field order
// and writes each float so it reads back as the same 32-bit value.
TEST_F(TuningStoreTest, DefaultsAreStoredAsCompactJsonUnderTheirKeys) {
  PersistedTuningStore::save(Model3DLightingConfig::defaults, Model3DLightingConfig::userDefaultsKey, *settings_);
  PersistedTuningStore::save(OpacityConfig::defaults, OpacityConfig::userDefaultsKey, *settings_);
  PersistedTuningStore::save(SpatialCompositingConfig::defaults, SpatialCompositingConfig::userDefaultsKey, *settings_);
  PersistedTuningStore::save(TiltConfig::defaults, TiltConfig::userDefaultsKey, *settings_);
  PersistedTuningStore::save(BiasConfig::defaults, BiasConfig::userDefaultsKey, *settings_);
  PersistedTuningStore::save(VisionOSTuning::defaults, VisionOSTuning::userDefaultsKey, *settings_);
  PersistedTuningStore::save(TrackingConfig::defaults, TrackingConfig::userDefaultsKey, *settings_);
  // The comparison is on exact text: no spaces, whole numbers without a decimal point (100, not
  // 100.0), and floats in short decimal form. For example 0.85f is written as 0.85, although its
  // exact value begins 0.85000002. A change of field order, name or default breaks this test.
  const std::pair<const char*, const char*> expected[] = {
      {"lanternfly.defaults.model3dLighting",
       R"({"keyIntensity":100,"sideIntensity":650,"bounceIntensity":3850,"monitorFillIntensity":4100,)"
       R"("masterTargetMin":15000,"masterTargetMax":16000,"refreshIntervalSeconds":0.1,)"
       R"("temporalSmoothingAlpha":0.2,"iblEnabled":true,"iblIntensityExponent":-3})"},
      {"lanternfly.defaults.opacity", R"({"opacityMax":1,"opacityMin":0.85})"},
      {"lanternfly.defaults.spatialCompositing",
       R"({"levelMatchStrength":0.25,"useConservativePercentiles":false,"sampleSensitivity":0,)"
       R"("lightWrapWidth":0.005,"lightWrapStrength":0.25,"underlayBlurSigma":120,"modelEdgeSoftness":0.3})"},
      {"lanternfly.defaults.tilt",
       R"({"stiffness":180,"damping":22,"drive":0.003,"maxAngleRad":0.043633226,"accelClamp":40})"},
      {"lanternfly.defaults.bias", R"({"centerRadius":0.08,"centerStrength":0.85,"fillRadius":0.06,"fillStrength":0.85})"},
      {"lanternfly.defaults.glass",
       R"({"cornerRadius":0.05,"quadPad":0.22,"shadowRadius":0.22,"shadowStrength":0.05,"rimWidth":0.01,)"
       R"("rimMin":0.05,"rimMax":0.2,"specularHeight":0.67,"specularIntensity":0.03,"backdropBlurSigma":0})"},
      {"lanternfly.defaults.tracking",
       R"({"positionFilterMinCutoff":1.5,"positionFilterBeta":0.05,"sizeFilterMinCutoff":1,"sizeFilterBeta":0.02,)"
       R"("predictionMs":15,"predictionVelocityFloor":0.2,"springStiffness":800,"springDamping":56.57,)"
       R"("pulseMagnitude":0,"pulseDecayRate":15,"releaseEaseSeconds":0.1,"landmarkFloorThumbTip":0.4,)"
       R"("landmarkFloorIndexTip":0.4,"landmarkFloorWrist":0.15,"landmarkFloorMiddleMCP":0.15,)"
       R"("engagedFloorRelaxation":0.1,"pinchEnterRatio":0.3,"pinchExitRatio":0.35})"},
  };
  for (const auto& [key, json] : expected) {
    EXPECT_EQ(stored(key), json) << key;
  }
  // With each text found under its own key, the equal count shows that saving added no further
  // keys.
  EXPECT_EQ(settings_->keys().size(), std::size(expected));
}

TEST_F(TuningStoreTest, FloatsRoundTripExactly) {
  // Values that are easy to lose in text: a very small one, the largest finite float, negative
  // zero, and a third, which has no finite decimal form. 16777217 is 2^24 + 1, which a float
  // cannot hold, so the literal is already 16777216 before it is saved.
  const float values[] = {0.1f, 1e-7f, 3.4028235e38f, -0.0f, 1.0f / 3.0f, 0.043633226f, 16777217.0f};
  for (float v : values) {
    const TiltConfig record{v, v, v, v, v};
    PersistedTuningStore::save(record, TiltConfig::userDefaultsKey, *settings_);
    const TiltConfig back = loaded<TiltConfig>();
    EXPECT_EQ(back, record) << v;
    // Negative and positive zero compare equal, so the record comparison above would miss a lost
    // sign.
    EXPECT_EQ(std::signbit(back.stiffness), std::signbit(v));
  }
}

TEST_F(TuningStoreTest, NothingReadableYieldsTheFallbackAndLoadingNeverWrites) {
  EXPECT_EQ(loaded<TrackingConfig>(), TrackingConfig::defaults); // nothing stored
  settings_->set(TiltConfig::userDefaultsKey, R"({"stiffness":1})"); // a string, not data
  EXPECT_EQ(loaded<TiltConfig>(), TiltConfig::defaults);
  // The array and the bare number are valid JSON but not objects, so they have no members to read.
  // 1e400 is beyond even a double, whose largest value is about 1.8e308.
  const char* unreadable[] = {"not json", "[1,2]", "42", "", "{\"stiffness\":1e400}"};
  for (const char* text : unreadable) {
    store(OpacityConfig::userDefaultsKey, text);
    // One record that loads all or nothing and one that loads field by field get the same text,
    // since both policies must end at the defaults here.
    store(Model3DLightingConfig::userDefaultsKey, text);
    EXPECT_EQ(loaded<OpacityConfig>(), OpacityConfig::defaults) << text;
    EXPECT_EQ(loaded<Model3DLightingConfig>(), Model3DLightingConfig::defaults) << text;
    EXPECT_EQ(stored(OpacityConfig::userDefaultsKey), text); // left in place
  }
  // Differs from BiasConfig::defaults, so the check shows that load() returns the fallback it was
  // given and not the defaults of the type.
  const BiasConfig fallback{1, 2, 3, 4};
  EXPECT_EQ(PersistedTuningStore::load<BiasConfig>("lanternfly.defaults.none", fallback, *settings_), fallback);
  // Comes before text() is looked at, so the search covers what the stores above left behind. The
  // key that was only loaded must not appear there.
  EXPECT_TRUE(settings_->synchronize());
  EXPECT_EQ(memory_->text()->find("lanternfly.defaults.none"), std::string::npos);
}

TEST_F(TuningStoreTest, ARecordThatCannotBeEncodedLeavesTheEarlierOneInPlace) {
  const TiltConfig saved{1, 2, 3, 4, 5};
  PersistedTuningStore::save(saved, TiltConfig::userDefaultsKey, *settings_);
  // JSON has no number for NaN or the infinities. Only drive is bad while the other four members
  // could be written, so one bad member is enough to stop the save, and the earlier 1 to 5 must
  // still load.
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    PersistedTuningStore::save(with(saved, &TiltConfig::drive, bad), TiltConfig::userDefaultsKey, *settings_);
    EXPECT_EQ(loaded<TiltConfig>(), saved);
  }
}

// Per-field records keep every good member and default each bad one.
TEST_F(TuningStoreTest, PerFieldRecordsDefaultOnlyTheirBadMembers) {
  const auto& d = Model3DLightingConfig::defaults;
  struct Case {
    const char* json;
    Model3DLightingConfig expected;
  };
  // Takes a callable because the cases change a bool as well as floats, which with() cannot do.
  // Each case starts from a copy of the defaults and names only what differs.
  auto l = [&](auto change) {
    Model3DLightingConfig r = d;
    change(r);
    return r;
  };
  // A bad member costs only itself: with "bright" for keyIntensity the default 100 stays, while
  // sideIntensity still becomes 500. Null counts as bad too, and so does 1e39, since a float ends
  // near 3.4e38. Numbers are not checked for range, so -1 and 5 are kept, and unknown members are
  // skipped.
  const Case cases[] = {
      {R"({"iblEnabled":false})", l([](auto& r) { r.iblEnabled = false; })},
      {R"({"keyIntensity":"bright","sideIntensity":500})", l([](auto& r) { r.sideIntensity = 500; })},
      {R"({"iblIntensityExponent":null,"bounceIntensity":7})", l([](auto& r) { r.bounceIntensity = 7; })},
      {R"({"keyIntensity":1e39,"masterTargetMin":-1})", l([](auto& r) { r.masterTargetMin = -1; })}, // too big for a float
      {R"({"iblEnabled":0,"refreshIntervalSeconds":true})", d}, // no numbers as booleans or the reverse
      {R"({"unknown":1,"temporalSmoothingAlpha":5})", l([](auto& r) { r.temporalSmoothingAlpha = 5; })},
  };
  for (const auto& c : cases) {
    store(Model3DLightingConfig::userDefaultsKey, c.json);
    EXPECT_EQ(loaded<Model3DLightingConfig>(), c.expected) << c.json;
  }

  store(SpatialCompositingConfig::userDefaultsKey, R"({"modelEdgeSoftness":0.8})");
  EXPECT_EQ(loaded<SpatialCompositingConfig>(),
            with(SpatialCompositingConfig::defaults, &SpatialCompositingConfig::modelEdgeSoftness, 0.8f));
  // The text "yes" is no boolean, so that member keeps its default false while the two numbers
  // beside it are taken.
  store(SpatialCompositingConfig::userDefaultsKey,
        R"({"useConservativePercentiles":"yes","levelMatchStrength":0.5,"underlayBlurSigma":50})");
  SpatialCompositingConfig spatial = SpatialCompositingConfig::defaults;
  spatial.levelMatchStrength = 0.5f;
  spatial.underlayBlurSigma = 50;
  EXPECT_EQ(loaded<SpatialCompositingConfig>(), spatial);
}

// All-or-nothing records (opacity, tilt, glass) fall back whole on any bad
// member; the mixed bias record requires only its centre members; tracking
// tolerates missing and null members but not mistyped ones.
TEST_F(TuningStoreTest, WholeRecordPoliciesFallBackAsTheirRulesSay) {
  // opacityMin is good, but opacityMax is missing, so the 0.5 is given up as well and 0.85 comes
  // back.
  store(OpacityConfig::userDefaultsKey, R"({"opacityMin":0.5})");
  EXPECT_EQ(loaded<OpacityConfig>(), OpacityConfig::defaults);
  // Text holding a number is not converted: "1" is a bad member here.
  store(OpacityConfig::userDefaultsKey, R"({"opacityMin":0.5,"opacityMax":"1"})");
  EXPECT_EQ(loaded<OpacityConfig>(), OpacityConfig::defaults);
  // Members are matched by name, not by position, and extra ones do no harm. The expected record
  // lists opacityMax first because that is the field order.
  store(OpacityConfig::userDefaultsKey, R"({"opacityMin":0.5,"opacityMax":0.9,"extra":true})");
  EXPECT_EQ(loaded<OpacityConfig>(), (OpacityConfig{0.9f, 0.5f}));

  store(TiltConfig::userDefaultsKey, R"({"stiffness":1,"damping":2,"drive":3,"maxAngleRad":4})");
  EXPECT_EQ(loaded<TiltConfig>(), TiltConfig::defaults);
  // For a required member null is as bad as a missing one; the four good numbers are dropped with
  // it.
  store(TiltConfig::userDefaultsKey, R"({"stiffness":1e30,"damping":-2,"drive":3,"maxAngleRad":4,"accelClamp":null})");
  EXPECT_EQ(loaded<TiltConfig>(), TiltConfig::defaults);
  store(TiltConfig::userDefaultsKey, R"({"stiffness":1e30,"damping":-2,"drive":3,"maxAngleRad":4,"accelClamp":5})");
  EXPECT_EQ(loaded<TiltConfig>(), (TiltConfig{1e30f, -2, 3, 4, 5})); // out-of-range values are kept

  // The other nine members are good numbers. quadPad is required in the stored form even though
  // DevTuning replaces it with shadowRadius, so its absence alone rejects the record.
  store(VisionOSTuning::userDefaultsKey, R"({"cornerRadius":0.1,"shadowRadius":0.3,"shadowStrength":0.1,"rimWidth":0.1,)"
                                          R"("rimMin":0.1,"rimMax":0.1,"specularHeight":0.1,"specularIntensity":0.1,)"
                                          R"("backdropBlurSigma":4})"); // no quadPad
  EXPECT_EQ(loaded<VisionOSTuning>(), VisionOSTuning::defaults);

  struct BiasCase {
    const char* json;
    BiasConfig expected;
  };
  // A missing or null fill member takes its default, 0.06 or 0.85, and the rest is kept. A fill
  // member of the wrong type is not forgiven: "wide" also discards the good centre values. A
  // missing or null centre member discards the record however good the fill members are.
  const BiasCase bias[] = {
      {R"({"centerRadius":0.1,"centerStrength":0.5})", {0.1f, 0.5f, 0.06f, 0.85f}},
      {R"({"centerRadius":0.1,"centerStrength":0.5,"fillRadius":null,"fillStrength":0.2})", {0.1f, 0.5f, 0.06f, 0.2f}},
      {R"({"centerRadius":0.1,"centerStrength":0.5,"fillRadius":"wide"})", BiasConfig::defaults},
      {R"({"centerRadius":0.1,"fillRadius":0.2,"fillStrength":0.2})", BiasConfig::defaults},
      {R"({"centerRadius":0.1,"centerStrength":null,"fillRadius":0.2,"fillStrength":0.2})", BiasConfig::defaults},
  };
  for (const auto& c : bias) {
    store(BiasConfig::userDefaultsKey, c.json);
    EXPECT_EQ(loaded<BiasConfig>(), c.expected) << c.json;
  }

  struct TrackingCase {
    const char* json;
    TrackingConfig expected;
  };
  // With springStiffness null the default 800 stays and springDamping 40 is taken. With
  // predictionMs given as text the whole record falls back, so the same springDamping 40 is lost
  // and 56.57 comes back. The array holds a name and a number but is no object, so nothing is read
  // from it.
  const TrackingCase tracking[] = {
      {R"({"pinchEnterRatio":0.25})", with(TrackingConfig::defaults, &TrackingConfig::pinchEnterRatio, 0.25f)},
      {R"({"springStiffness":null,"springDamping":40})", with(TrackingConfig::defaults, &TrackingConfig::springDamping, 40.0f)},
      {R"({"predictionMs":"15","springDamping":40})", TrackingConfig::defaults},
      {R"({"predictionMs":true})", TrackingConfig::defaults},
      {R"(["pinchEnterRatio", 0.25])", TrackingConfig::defaults},
  };
  for (const auto& c : tracking) {
    store(TrackingConfig::userDefaultsKey, c.json);
    EXPECT_EQ(loaded<TrackingConfig>(), c.expected) << c.json;
  }
}

TEST(TuningRecords, EqualityIsFieldByFieldWithNaNNeverEqual) {
  TiltConfig a;
  EXPECT_EQ(a, TiltConfig::defaults);
  // Floats compare by the IEEE rules, so a single NaN field makes a record unequal even to itself.
  // The round-trip tests above can therefore compare whole records only for values other than NaN.
  a.drive = NAN;
  EXPECT_NE(a, a);
  EXPECT_NE(BiasConfig::defaults, BiasConfig::disabled);
  // The disabled record keeps the default radii and differs only in its two strengths, which are
  // 0.
  EXPECT_EQ(BiasConfig::disabled, (BiasConfig{0.08f, 0.0f, 0.06f, 0.0f}));
}

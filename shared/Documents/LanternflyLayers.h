#pragma once
// The product's own ZEPH layers: fixed identifiers of its standard layers,
// the factories of the on-deck window layer and the 3D-model layer, and the
// rule that decides whether a newly loaded slide goes live or waits on deck.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

#include "document-format/Layer.h"

namespace zeph {

// Where a newly loaded slide goes; never stored in documents.
enum class LanternflyLoadDestination { live, onDeck };

inline constexpr std::string_view lanternflyLiveLayerName = "lyr_window_primary";
inline constexpr std::string_view lanternflyOnDeckLayerName = "lyr_window_on_deck";
inline constexpr std::string_view lanternflyModel3DLayerName = "lyr_model3d_primary";

// live with Shift held, onDeck otherwise.
LanternflyLoadDestination resolveStagedLoadDestination(bool shiftHeld);

// The hidden on-deck window layer: centred at mid depth, no cues, authored by
// `creatorID` (human), content holding only the source kind.
Layer lanternflyOnDeck(WindowSource source, std::string creatorID);

// The 3D-model layer at `placement` (taken as is) with the model's URL text
// (scheme included), a neutral pose and no idle rotation.
Layer lanternflyModel3D(std::string assetURL, Placement placement, std::string creatorID);

} // namespace zeph

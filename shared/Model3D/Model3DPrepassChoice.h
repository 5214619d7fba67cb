#pragma once
// Whether the renderer draws the opaque surfaces' depth before shading them.
//
// With the depth drawn first each visible pixel is shaded once, which pays
// for a model whose surfaces lie over one another on screen (a hollow box,
// whose inside would otherwise be shaded and then covered). It costs a
// second pass over every triangle, which a dense model with little overlap
// (a turned chess piece: tens of thousands of triangles over a small area)
// pays for and never gets back. Both ways give the same picture, so the
// choice is made by measuring: the first renders of a model alternate the
// two ways, the first of each is left out (the driver builds its code
// then), and after `trials` timed renders of each the faster way is kept
// until `reset` (a new model or picture size). A tie keeps the depth pass.
//
// A plain value; used on the render queue only.

#include <vector>

namespace lanternfly {

class Model3DPrepassChoice {
public:
  static constexpr int trials = 3;

  // How the next render is to be drawn.
  bool withPrepass() const;
  // The time the render drawn as withPrepass() said took.
  void recordRender(double seconds);
  // Measures again from the next render.
  void reset();
  bool decided() const { return decided_; }

private:
  int renders_ = 0;
  std::vector<double> with_, without_;
  bool decided_ = false;
  bool decision_ = true;
};

} // namespace lanternfly

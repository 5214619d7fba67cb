/*
 * Turns a parsed scene into the form the renderer reads: each texture is decoded under a size
 * limit and repacked from BGRA to RGBA, then the scene itself is moved in beside them. A texture
 * that cannot be decoded is logged and leaves an empty slot, so one bad image does not stop the
 * load.
 */
#include "shared/Model3D/Model3DModel.h"

#include "platform/Log.h"
#include "platform/image/ImageFile.h"

namespace lanternfly {

Model3DModel Model3DModel::prepare(platform::UsdScene scene, int maxSide) {
  Model3DModel model;
  model.textures.reserve(scene.textures.size());
  for (const platform::UsdSceneTexture& texture : scene.textures) {
    std::string bytes(texture.bytes->begin(), texture.bytes->end());
    platform::ImageFile::Opened opened = platform::ImageFile::fromTextureBytes(std::move(bytes));
    platform::ImageFile::Decoded decoded;
    if (opened.file) {
      decoded = opened.file->decode(maxSide);
    }
    if (!decoded.image) {
      platform::Log::get("studio.quillmere.Lanternfly", "Model3DSource")
          .warning("texture {} cannot be read: {}", platform::Log::priv(texture.path),
                                            opened.file ? decoded.error : opened.error);
      // The empty entry keeps later textures at the same index as in scene.textures.
      model.textures.emplace_back();
      continue;
    }
    const platform::Image& image = *decoded.image;
    Model3DTexture made{image.width, image.height, std::vector<uint8_t>(static_cast<size_t>(image.width) * image.height * 4)};
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const uint8_t* p = image.pixel(x, y);
        uint8_t* q = made.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = p[3];
      }
    }
    model.textures.push_back(std::move(made));
  }
  // Moved only now, as the loop above reads scene.textures by reference.
  model.scene = std::move(scene);
  return model;
}

} // namespace lanternfly

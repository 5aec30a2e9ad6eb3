// Background particle generation from a 32-bit Mersenne Twister with a fixed seed.
#include "app/particles.h"

#include <random>

namespace velmora {

// Builds the background dots in three depth layers, a higher layer being larger, faster and more
// opaque. The random draws follow a fixed order, so adding, removing or reordering one changes the
// whole picture.
std::vector<Particle> GenerateParticles(float dpi_scale) {
  std::mt19937 generator(1337u);
  // 24 random bits scaled into [0, 1).
  auto uniform = [&generator] { return static_cast<float>(generator() >> 8) * (1.0f / 16777216.0f); };
  std::vector<Particle> particles;
  particles.reserve(kParticleCount);
  for (int i = 0; i < kParticleCount; ++i) {
    Particle p;
    // A draw of 0.5 becomes 1.5 and so layer 1.
    p.layer = static_cast<int32_t>(uniform() * 3.0f) % 3;
    const float layer = static_cast<float>(p.layer);
    p.x = uniform() * 460.0f * dpi_scale;
    p.y = uniform() * 800.0f * dpi_scale;
    p.radius = (uniform() * 0.4f + layer * 0.85f + 1.0f) * dpi_scale;
    // Before scaling, layer 0 moves at 18 to 28 and layer 2 at 50 to 60.
    p.speed = (uniform() * 10.0f + layer * 16.0f + 18.0f) * dpi_scale;
    p.drift = (uniform() * 16.0f - 8.0f) * (layer * 0.3f + 1.0f) * dpi_scale;
    p.alpha = layer * 0.18f + 0.18f;
    particles.push_back(p);
  }
  return particles;
}

}  // namespace velmora

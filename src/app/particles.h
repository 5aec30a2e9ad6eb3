// The slowly moving dots of the window background: generated once from a fixed seed so the
// starting picture is the same on every start at the same scale.
#pragma once
#include <cstdint>
#include <vector>

namespace velmora {

struct Particle {
  float x = 0;       // screen pixels
  float y = 0;
  float radius = 0;
  float speed = 0;   // pixels per second downward
  float drift = 0;   // pixels per second of sideways sway
  float alpha = 0;   // 0..1
  int32_t layer = 0;  // 0, 1 or 2
};

inline constexpr int kParticleCount = 110;

// kParticleCount particles for a 460 x 800 unit window at dpi_scale, MT19937 seeded with 1337.
std::vector<Particle> GenerateParticles(float dpi_scale);

}  // namespace velmora

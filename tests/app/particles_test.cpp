// Background particles: a fixed seed gives the same picture every time, scaled by dpi.
#include "app/particles.h"

#include <gtest/gtest.h>

#include <random>

namespace velmora {
namespace {

// Recomputes the first particle by hand from a second generator with the same seed, checks bounds
// on the whole set, then compares complete runs with each other. Both tests rely on dpi entering
// only as a multiplier, so the order and number of random draws must not depend on it.
TEST(Particles, DrawOrderAndRangesFollowTheGenerator) {
  const std::vector<Particle> p = GenerateParticles(1.5f);
  ASSERT_EQ(p.size(), 110u);
  // The first particle from the generator's first six outputs (alpha draws none).
  std::mt19937 gen(1337u);
  float u[6];
  // Dropping 8 of the 32 bits leaves 24, which a float holds exactly, so the quotient is below 1
  // and is never rounded up to it.
  for (float& v : u) v = static_cast<float>(gen() >> 8) / 16777216.0f;
  const int layer = static_cast<int>(u[0] * 3.0f) % 3;
  EXPECT_EQ(p[0].layer, layer);
  EXPECT_FLOAT_EQ(p[0].x, u[1] * 460.0f * 1.5f);
  EXPECT_FLOAT_EQ(p[0].y, u[2] * 800.0f * 1.5f);
  EXPECT_FLOAT_EQ(p[0].radius, (u[3] * 0.4f + layer * 0.85f + 1.0f) * 1.5f);
  EXPECT_FLOAT_EQ(p[0].speed, (u[4] * 10.0f + layer * 16.0f + 18.0f) * 1.5f);
  EXPECT_FLOAT_EQ(p[0].drift, (u[5] * 16.0f - 8.0f) * (layer * 0.3f + 1.0f) * 1.5f);
  EXPECT_FLOAT_EQ(p[0].alpha, layer * 0.18f + 0.18f);

  int layers[3] = {};
  for (const Particle& q : p) {
    ASSERT_GE(q.layer, 0);
    ASSERT_LE(q.layer, 2);
    ++layers[q.layer];
    EXPECT_GE(q.x, 0.0f);
    // The limits are 460 * 1.5 and 800 * 1.5.
    EXPECT_LT(q.x, 690.0f);
    EXPECT_LT(q.y, 1200.0f);
    EXPECT_GE(q.speed, (18.0f + 16.0f * q.layer) * 1.5f);
  }
  EXPECT_GT(layers[0], 0);
  EXPECT_GT(layers[2], 0);
}

TEST(Particles, SameSeedSamePictureAtEveryStart) {
  const std::vector<Particle> a = GenerateParticles(1.0f);
  const std::vector<Particle> b = GenerateParticles(1.0f);
  const std::vector<Particle> doubled = GenerateParticles(2.0f);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x);
    // The layer is an index and must not scale with dpi.
    EXPECT_EQ(a[i].layer, doubled[i].layer);
    EXPECT_FLOAT_EQ(doubled[i].y, a[i].y * 2.0f);
  }
}

}  // namespace
}  // namespace velmora

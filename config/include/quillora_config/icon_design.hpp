#pragma once
// Quillora's icon: a white disc with a black check mark on an opaque black square. One drawing
// for every size, used at compile time for the window icon and by the bundle icon tool.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillora::icons {

namespace detail {

struct Point {
  double x, y;
};

constexpr double squared_distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
  return ex * ex + ey * ey;
}

// Whether a point of the unit square is white.
constexpr bool white_at(Point p) {
  constexpr double RADIUS = 0.40;
  constexpr double STROKE_HALF_WIDTH = 0.055;
  constexpr Point CHECK_START{0.30, 0.52}, CHECK_CORNER{0.44, 0.66}, CHECK_END{0.72, 0.36};
  const double cx = p.x - 0.5, cy = p.y - 0.5;
  if (cx * cx + cy * cy > RADIUS * RADIUS) return false;
  constexpr double W2 = STROKE_HALF_WIDTH * STROKE_HALF_WIDTH;
  return squared_distance_to_segment(p, CHECK_START, CHECK_CORNER) > W2 &&
         squared_distance_to_segment(p, CHECK_CORNER, CHECK_END) > W2;
}

// Grey level of pixel (x, y) of a size x size image: 4 x 4 samples smooth the edges.
constexpr std::uint8_t grey_at(std::size_t x, std::size_t y, std::size_t size) {
  constexpr int SAMPLES = 4;
  int white = 0;
  for (int i = 0; i < SAMPLES; ++i)
    for (int j = 0; j < SAMPLES; ++j) {
      const Point p{(static_cast<double>(x) + (j + 0.5) / SAMPLES) / static_cast<double>(size),
                    (static_cast<double>(y) + (i + 0.5) / SAMPLES) / static_cast<double>(size)};
      if (white_at(p)) ++white;
    }
  return static_cast<std::uint8_t>((white * 255 + SAMPLES * SAMPLES / 2) / (SAMPLES * SAMPLES));
}

// Writes the RGBA pixels of a size x size image to `pixels` (4 bytes a pixel, rows from the top).
constexpr void render_into(std::uint8_t* pixels, std::size_t size) {
  for (std::size_t y = 0; y < size; ++y)
    for (std::size_t x = 0; x < size; ++x) {
      const std::uint8_t grey = grey_at(x, y, size);
      const std::size_t at = (y * size + x) * 4;
      pixels[at] = pixels[at + 1] = pixels[at + 2] = grey;
      pixels[at + 3] = 255;
    }
}

}  // namespace detail

// RGBA pixels, rows from the top, every pixel opaque.
template <std::size_t SIZE>
constexpr std::array<std::uint8_t, SIZE * SIZE * 4> render_rgba() {
  std::array<std::uint8_t, SIZE * SIZE * 4> pixels{};
  detail::render_into(pixels.data(), SIZE);
  return pixels;
}

inline std::vector<std::uint8_t> render_rgba(std::size_t size) {
  std::vector<std::uint8_t> pixels(size * size * 4);
  detail::render_into(pixels.data(), size);
  return pixels;
}

}  // namespace quillora::icons

// The agents' view of the windows, per frame while agents are connected: recording the rows of
// a main window with 1,500 widgets, putting them in reading order (sort_widget_rows) and sharing
// them out to three embedded windows (split_embedded_widgets); goal under 0.3 ms. And the PNG
// encoding of a 1400 x 900 window capture, which runs inside the capture's frame; goal under
// 40 ms.
#include "gui/image.h"
#include "gui/recorder.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

using namespace tvl;

constexpr int kWidgetCount = 1500;
constexpr int kEmbeddedCount = 3;
constexpr gui::Layer kMainLayer{1, gui::kLayerBackground};

// The layer and rectangle of embedded window `i`: three windows side by side.
gui::EmbeddedWindowFrame embedded_frame(int i) {
  const float left = 20.0f + 460.0f * static_cast<float>(i);
  return {{100u + static_cast<uint64_t>(i), gui::kLayerMiddle}, {{left, 80.0f}, {left + 440.0f, 780.0f}}};
}

// 1,500 rows as a frame records them: half on the main window's panels, the rest on the three
// embedded windows, a few floating popups; recorded in drawing order, not reading order.
std::vector<gui::WidgetRow> frame_rows() {
  std::vector<gui::WidgetRow> rows;
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int i = 0; i < kWidgetCount; ++i) {
    gui::WidgetRow row;
    row.id = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
    row.role = i % 3 == 0 ? "button" : (i % 3 == 1 ? "label" : "slider");
    row.label = fmt::format("Widget {}", i);
    if (i % 3 == 2) {
      row.number = 0.5;
      row.range = std::pair{0.0, 1.0};
    }
    const float x = static_cast<float>(next() % 1380), y = static_cast<float>(next() % 880);
    row.rect = {{x, y}, {x + 120.0f, y + 18.0f}};
    row.interact_rect = row.rect;
    if (i % 2 == 0) row.layer = kMainLayer;
    else if (i % 50 == 1) row.layer = gui::Layer{900u + static_cast<uint64_t>(i), gui::kLayerForeground};
    else row.layer = embedded_frame(i % kEmbeddedCount).layer;
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_RecordSortAndShareOut(benchmark::State& state) {
  const std::vector<gui::WidgetRow> recorded = frame_rows();
  std::map<gui::ViewportId, gui::EmbeddedWindowFrame> frames;
  for (int i = 0; i < kEmbeddedCount; ++i) frames[gui::viewport_id(fmt::format("window{}", i))] = embedded_frame(i);
  gui::WidgetRecorder recorder;
  for (auto _ : state) {
    recorder.begin_frame(true);
    for (const gui::WidgetRow& row : recorded) recorder.add(row);
    gui::WindowWidgets main;
    main.rows = recorder.take_sorted_rows();
    main.size = {1400.0f, 900.0f};
    gui::SplitWidgets split = gui::split_embedded_widgets(std::move(main), frames);
    benchmark::DoNotOptimize(split);
    recorder.end_frame();
  }
  state.counters["widgets"] = kWidgetCount;
}
BENCHMARK(BM_RecordSortAndShareOut)->Unit(benchmark::kMillisecond);

// A capture of 1400 x 900 pixels that looks like a window: flat panels, text-like strokes.
gui::Image window_capture() {
  gui::Image image;
  image.width = 1400;
  image.height = 900;
  image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = &image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4];
      const bool panel = x < 320 || y < 40;
      const bool stroke = (y % 24) < 12 && ((x * 7 + y * 3) % 11) < 4 && (x % 300) < 220;
      const uint8_t base = panel ? 38 : 27;
      p[0] = stroke ? 220 : base;
      p[1] = stroke ? 222 : static_cast<uint8_t>(base + 2);
      p[2] = stroke ? 230 : static_cast<uint8_t>(base + 6);
      p[3] = 255;
    }
  return image;
}

void BM_EncodeCapture(benchmark::State& state) {
  const gui::Image image = window_capture();
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = gui::encode_png(image);
    if (!png) state.SkipWithError(png.error().c_str());
    else bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeCapture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The charts kezfx draws of a filter, each measured through the module: the
// frequency response, the response over time, and for the effects whose
// response is flat the chart of what they change. Every chart's title and
// the line of settings under it are made here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/host/stream_chain.h"
#include "kezfx.h"
#include "measure/measure.h"
#include "measure/plot.h"

namespace kezfx {

enum class ChartKind { Response, Sweep, Levels, Positions, Orders };

// The chart that shows what the filter does: its frequency response, or, for
// a filter whose response is flat, its level curve, its levels over its
// position, or its images and aliases per order.
ChartKind own_chart(const Provider &provider);
// "response", "sweep", "levels", "positions", "orders" (in file names).
std::string_view chart_name(ChartKind kind);

struct MeasuredChart {
  Chart chart;
  // A frequency response with a design beside it: the largest difference
  // between the two, in dB, where the design is above -40 dB.
  std::optional<double> design_deviation;
  std::string caption;  // what the chart shows, in a few words
};
// Any kind but Sweep.
MeasuredChart measure_chart(const HostStage &stage, ChartKind kind, const MeasureSetup &setup,
                            Progress &progress);

// The frequency response of a chain, measured through every stage in turn,
// with the design of each stage that has one.
MeasuredChart measure_chain_chart(const std::vector<HostStage> &stages, const MeasureSetup &setup,
                                  Progress &progress);

SweepChart measure_sweep_chart(const HostStage &stage, const MeasureSetup &setup, double seconds,
                               Progress &progress);

}  // namespace kezfx

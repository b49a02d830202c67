#include "recon/EstimateIsoValue.h"

#include "recon/ParallelFor.h"
#include "recon/SolutionEvaluator.h"

namespace PELK {

float estimateIsoValue(const Octree& tree, const NodeVector& solution, const std::vector<PointSample>& samples) {
    SolutionEvaluator evaluator(tree, solution);
    std::vector<float> values(samples.size(), 0.0f);
    parallelFor(evaluator.threads(), 0, int(samples.size()), [&](int i, int thread) {
        const auto& s = samples[i].sample;
        if (s.weight > 0) values[i] = evaluator.value(s.data.p * (1.0f / s.weight), thread, samples[i].node);
    });
    // Summed in sample order, so the level does not depend on the thread count.
    double weightSum = 0, valueSum = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const float w = samples[i].sample.weight;
        if (!(w > 0)) continue;
        weightSum += w;
        valueSum += double(values[i]) * w;
    }
    return float(valueSum / weightSum);
}

}  // namespace PELK

#include "recon/EstimateIsoValue.h"

#include <algorithm>
#include <utility>

#include "recon/ParallelFor.h"
#include "recon/SolutionEvaluator.h"

namespace PELK {

float estimateIsoValue(const Octree& tree, const NodeVector& solution, const std::vector<PointSample>& samples) {
    SolutionEvaluator evaluator(tree, solution);
    // Visited in the order of their nodes, so that each thread's neighbour cache mostly keeps the
    // parents' neighbourhoods from one sample to the next (the order changes no value). Sorted as
    // (node number, sample) pairs, without reading the nodes at every comparison.
    std::vector<std::pair<int, int>> order(samples.size());
    parallelFor(evaluator.threads(), 0, int(order.size()), [&](int i, int) {
        order[i] = {samples[i].node->nodeData.nodeIndex, i};
    });
    std::sort(order.begin(), order.end());
    std::vector<float> values(samples.size(), 0.0f);
    parallelFor(evaluator.threads(), 0, int(order.size()), [&](int k, int thread) {
        const int i = order[k].second;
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

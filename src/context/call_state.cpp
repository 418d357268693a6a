// Table-driven call-order machine; variant 0 for normal jobs, variant 1 for
// continuous jobs (form feeds between pages, a flush ends the job).
#include "context/call_state.h"

#include <array>
#include <span>

namespace rasterout {
namespace {

struct Transition {
    int16_t from;
    int16_t to;
};

struct OperationRows {
    int16_t operation;
    std::span<const Transition> rows;
    int16_t refusal;  // result of the terminator row
};

constexpr Transition kNormalInitTwo[] = {{1, 2}};
constexpr Transition kNormalInitPart[] = {{2, 3}};
constexpr Transition kNormalProduce[] = {{3, 4}};
constexpr Transition kNormalComplete[] = {{4, 3}, {7, 2}};
constexpr Transition kNormalFlush[] = {{3, 7}};

constexpr Transition kContinuousInitTwo[] = {{9, 10}};
constexpr Transition kContinuousInitPart[] = {{10, 11}};
constexpr Transition kContinuousProduce[] = {{11, 12}};
constexpr Transition kContinuousComplete[] = {{12, 11}, {15, 10}, {16, 19}};
constexpr Transition kContinuousFlush[] = {{10, 16}};
constexpr Transition kContinuousFormFeed[] = {{11, 15}};

constexpr OperationRows kNormalTable[] = {
    {kOpInitTwo, kNormalInitTwo, -256},   {kOpInitPart, kNormalInitPart, -256},
    {kOpProduce, kNormalProduce, -256},   {kOpComplete, kNormalComplete, -256},
    {kOpFlush, kNormalFlush, -256},       {kOpFormFeed, {}, -1},
};

constexpr OperationRows kContinuousTable[] = {
    {kOpInitTwo, kContinuousInitTwo, -256},   {kOpInitPart, kContinuousInitPart, -256},
    {kOpProduce, kContinuousProduce, -256},   {kOpComplete, kContinuousComplete, -256},
    {kOpFlush, kContinuousFlush, -256},       {kOpFormFeed, kContinuousFormFeed, -256},
};

// The tables above unrolled into one step per state and operation, so that
// each export's check and move is a single lookup.
struct Step {
    int16_t to;       // the state the operation moves to; -1 when refused
    int16_t refusal;  // result when refused
};

inline constexpr int kStateCount = 20;     // states 1 to 19 are used
inline constexpr int kOperationCount = 9;  // operations 1 to 8 are used

using StepTable = std::array<std::array<Step, kOperationCount>, kStateCount>;

// Builds the steps of one variant from its rows.
constexpr StepTable BuildSteps(std::span<const OperationRows> table)
{
    StepTable steps{};
    for (auto& row : steps) row.fill(Step{-1, -256});
    for (const OperationRows& entry : table) {
        for (auto& row : steps) row[static_cast<std::size_t>(entry.operation)].refusal = entry.refusal;
        for (const Transition& transition : entry.rows) {
            steps[static_cast<std::size_t>(transition.from)][static_cast<std::size_t>(entry.operation)] =
                Step{transition.to, 0};
        }
    }
    return steps;
}

constexpr StepTable kNormalSteps = BuildSteps(kNormalTable);
constexpr StepTable kContinuousSteps = BuildSteps(kContinuousTable);

// The step of `operation` from the current state.
Step FindStep(const CallState* callState, int16_t operation)
{
    if (callState->state < 0 || callState->state >= kStateCount || operation < 0 || operation >= kOperationCount) {
        return Step{-1, -256};
    }
    const StepTable& steps = callState->variant == 0 ? kNormalSteps : kContinuousSteps;
    return steps[static_cast<std::size_t>(callState->state)][static_cast<std::size_t>(operation)];
}

}  // namespace

int16_t CheckCall(const CallState* callState, int16_t operation)
{
    if (callState == nullptr) return -1;
    const Step step = FindStep(callState, operation);
    return step.to >= 0 ? int16_t{0} : step.refusal;
}

CallMove PlanCall(const CallState* callState, int16_t operation)
{
    if (callState == nullptr) return CallMove{-1, -1};
    const Step step = FindStep(callState, operation);
    return step.to >= 0 ? CallMove{0, step.to} : CallMove{step.refusal, -1};
}

int16_t AdvanceCall(CallState* callState, int16_t operation)
{
    if (callState == nullptr) return -1;
    const Step step = FindStep(callState, operation);
    if (step.to < 0) return -1;
    callState->state = step.to;
    return 0;
}

}  // namespace rasterout

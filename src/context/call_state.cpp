// Table-driven call-order machine; variant 0 for normal jobs, variant 1 for
// continuous jobs (form feeds between pages, a flush ends the job).
#include "context/call_state.h"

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

// Finds the row of `operation` that leaves the current state, or null.
const Transition* FindRow(const CallState* callState, int16_t operation, int16_t* refusal)
{
    std::span<const OperationRows> table = callState->variant == 0 ? std::span<const OperationRows>(kNormalTable)
                                                                   : std::span<const OperationRows>(kContinuousTable);
    *refusal = -256;
    for (const OperationRows& entry : table) {
        if (entry.operation != operation) continue;
        *refusal = entry.refusal;
        for (const Transition& row : entry.rows) {
            if (row.from == callState->state) return &row;
        }
        return nullptr;
    }
    return nullptr;
}

}  // namespace

int16_t CheckCall(const CallState* callState, int16_t operation)
{
    if (callState == nullptr) return -1;
    int16_t refusal = 0;
    return FindRow(callState, operation, &refusal) != nullptr ? int16_t{0} : refusal;
}

int16_t AdvanceCall(CallState* callState, int16_t operation)
{
    if (callState == nullptr) return -1;
    int16_t refusal = 0;
    const Transition* row = FindRow(callState, operation, &refusal);
    if (row == nullptr) return -1;
    callState->state = row->to;
    return 0;
}

}  // namespace rasterout

// The call-order machine: which export may run in which state.
#ifndef RASTEROUT_CONTEXT_CALL_STATE_H
#define RASTEROUT_CONTEXT_CALL_STATE_H

#include <cstdint>

#include "context/output_context.h"

namespace rasterout {

// Operation numbers of the exports.
enum Operation : int16_t {
    kOpInitTwo = 1,
    kOpInitPart = 3,
    kOpProduce = 4,
    kOpComplete = 5,
    kOpFlush = 6,
    kOpFormFeed = 8,
};

// Returns 0 when `operation` may run in the current state, else the refusal
// code (-256; -1 for a form feed in a normal job; -1 without a CallState).
int16_t CheckCall(const CallState* callState, int16_t operation);

// Moves the machine along `operation`; 0, or -1 when no row matches.
int16_t AdvanceCall(CallState* callState, int16_t operation);

}  // namespace rasterout

#endif

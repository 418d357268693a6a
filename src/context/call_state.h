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

// CheckCall's result and the state AdvanceCall would move to, from one
// look-up: for the exports that run on every line, which check first and
// move once their work is done, with the state unchanged in between.
struct CallMove {
    int16_t check;  // CheckCall's result
    int16_t to;     // the state to move to when check is 0
};

// Looks up the move of `operation` from the current state.
CallMove PlanCall(const CallState* callState, int16_t operation);

// Moves the machine as planned: AdvanceCall for an accepted move.
inline void TakeCallMove(CallState* callState, const CallMove& move)
{
    callState->state = move.to;
}

}  // namespace rasterout

#endif

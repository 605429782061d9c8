// The arithmetic encoder: its registers, which a call keeps in machine
// registers (the row encoder for a whole row), and the per-symbol step on
// them, inline. Output bits gather in a 64-bit accumulator and go to the
// I/O buffer as whole bytes, a word at a time; the buffer goes to the file
// when a completed byte finds it full. The state holds the registers between
// calls: loadEncoder takes them at the start of a call and storeEncoder
// gives them back at its end, the bits of an incomplete byte in bitByte
// from the top and bitMask marking the next.
#pragma once

#include "byte_order.h"
#include "codec_results.h"
#include "codec_state.h"
#include "coder_constants.h"
#include "coder_interval.h"
#include "frequency_model.h"

#include <cstdint>
#include <cstring>

namespace velm::codec {

struct EncoderRegisters {
    uint32_t low;
    uint32_t high;
    int32_t pending;  // opposite bits owed after the next output bit
    uint64_t acc;     // bits not yet in a stored byte, the last at the bottom
    int32_t accBits;  // how many (0..7 between symbols); bits above them mean nothing
    uint8_t* out;     // ioBuffer + ioPos
    uint8_t* limit;   // ioBuffer + ioCapacity
    ModeHistory modes;
};

// The state's bitMask marks the next bit (startEncoding sets it to 0x80).
inline void loadEncoder(CodecState* state, EncoderRegisters* r) {
    r->low = state->low;
    r->high = state->high;
    r->pending = state->pendingBits;
    r->modes = loadModeHistory(state);
    const uint32_t mask = state->bitMask;
    r->accBits = mask != 0 ? 7 - __builtin_ctz(mask) : 0;
    r->acc = static_cast<uint32_t>(state->bitByte) >> (8 - r->accBits);
    r->out = state->ioBuffer + state->ioPos;
    r->limit = state->ioBuffer + state->ioCapacity;
}

inline void storeEncoder(CodecState* state, const EncoderRegisters* r) {
    state->low = r->low;
    state->high = r->high;
    state->pendingBits = r->pending;
    storeModeHistory(state, r->modes);
    // Whole bytes are left here only after a failed write, which ends the
    // stream: the partial byte is all that is kept.
    const int32_t held = r->accBits & 7;
    state->bitByte = static_cast<uint8_t>(r->acc << (8 - held));
    state->bitMask = static_cast<uint8_t>(0x80u >> held);
    state->ioPos = static_cast<uint32_t>(r->out - state->ioBuffer);
}

// Whole bytes one at a time, near the end of the buffer: a completed byte
// that finds the buffer full first writes it out. 1 or -5.
int32_t storeBytesNearEnd(CodecState* state, EncoderRegisters* r);
// The output of a step that owes more bits than the accumulator takes at
// once, in pieces. 1 or -5.
int32_t emitManyOwed(CodecState* state, EncoderRegisters* r, uint32_t sent, int32_t outputSteps);

// Moves the accumulator's whole bytes (at most 8) to the buffer. 1 or -5.
inline int32_t storeWholeBytes(CodecState* state, EncoderRegisters* r) {
    if (r->limit - r->out >= 8) [[likely]] {
        // Left-aligned, the whole bytes are the word's first; what follows
        // them is written over later.
        storeBigEndian64(r->out, (r->acc << 1) << (63 - r->accBits));
        r->out += r->accBits >> 3;
        r->accBits &= 7;
        return FLT_SUCCESS;
    }
    return storeBytesNearEnd(state, r);
}

// Encodes one symbol with a model of alphabet A (RUN_ALPHABET: also any
// other size). 1, or -5 when a write of the buffer fails (the registers are
// then back in the state).
template <Alphabet A>
inline int32_t encodeWith(CodecState* state, EncoderRegisters* r, FrequencyModel* model, int32_t symbol) {
    const int32_t k = model->symbolToIndex[symbol];
    const uint32_t* const cumFreq = model->cumFreq;
    const uint32_t range = r->high - r->low;
    const uint32_t total = cumFreq[0];
    // At index 1 the upper count is the total, whose bound is range exactly.
    const uint32_t upper = k == 1 ? range : shareBound(cumFreq[k - 1], range, total);
    const Renormalised n = renormalise(r->low + shareBound(cumFreq[k], range, total), r->low + upper - 1);
    const int32_t outputSteps = n.outputSteps;
    const uint32_t sent = n.sent;

    // Out go the first shared bit, the owed bits as its opposite, then the
    // other shared bits: at most 17 + 39 bits, which the accumulator (7 bits
    // at most before) takes in one shift, leaving at most 63 for the word
    // store. Without output steps, nothing.
    VELM_CODEC_ASSERT(r->accBits >= 0 && r->accBits <= 7 && r->pending >= 0);
    int32_t result = FLT_SUCCESS;
    if (r->pending <= 39) [[likely]] {
        const int32_t owed = r->pending;
        const uint64_t any = outputSteps != 0 ? ~uint64_t(0) : 0;
        const int32_t rest = (outputSteps - 1) & 31;
        const uint64_t first = (sent >> rest) & 1;
        // 0 then owed ones, plus the first bit: 1 then owed zeros when it is 1.
        const uint64_t head = (uint64_t(1) << owed) - 1 + first;
        const uint64_t bits = (head << rest) | (sent & ((1u << rest) - 1));
        const int32_t count = (outputSteps + owed) & static_cast<int32_t>(any);
        r->acc = (r->acc << count) | (bits & any);
        r->accBits += count;
        VELM_CODEC_ASSERT(r->accBits <= 63);
        r->pending = (owed & ~static_cast<int32_t>(any)) + n.middleSteps;
        result = storeWholeBytes(state, r);
    } else {
        if (outputSteps != 0) result = emitManyOwed(state, r, sent, outputSteps);
        r->pending += n.middleSteps;
    }
    r->low = n.low;
    r->high = n.top + 1;
    if (result != FLT_SUCCESS) [[unlikely]] {
        storeEncoder(state, r);
        return result;
    }
    // Index 1, the most frequent symbol, needs no search or exchange; the
    // next symbol of the same model then waits on two counts, not on the
    // whole update.
    if (k == 1) updateFirstOfModel(model);
    else updateModelOf<A>(model, k);
    return FLT_SUCCESS;
}

// A ModeSymbol in the context of the two modes before it, which it then
// shifts. 1 or -5.
inline int32_t encodeModeWith(CodecState* state, EncoderRegisters* r, int32_t symbol) {
    const int32_t result = encodeWith<MODE_ALPHABET>(state, r, modeModel(r->modes), symbol);
    if (result != FLT_SUCCESS) return result;
    pushMode(state, &r->modes, symbol);
    return FLT_SUCCESS;
}

}  // namespace velm::codec

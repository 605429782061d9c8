// Adaptive frequency model of one alphabet: symbols kept in order of falling
// count with cumulative counts, all counts halved when the total reaches
// MAX_TOTAL.
#pragma once

#include <cstdint>

namespace velm::codec {

constexpr uint32_t MAX_TOTAL = 0x7FFF;

struct FrequencyModel {
    int32_t symbolCount;     // n; 0 while the model holds no arrays
    int32_t* symbolToIndex;  // n entries: index (1..n) of each symbol
    int32_t* indexToSymbol;  // n + 1 entries: symbol at each index; [0] unused
    uint32_t* freq;          // n + 1 entries: count at each index; freq[0] = 0
    uint32_t* cumFreq;       // n + 1 entries: cumFreq[i] = freq[i+1] + ... + freq[n]
};

// Fills an empty record for n >= 1 symbols, all with count 1; symbol s at
// index s + 1. 1, or -1 when an allocation fails (then nothing is held).
int32_t initModel(FrequencyModel* model, int32_t n);

// Counts the symbol at index k, which was just coded with the counts as they
// were: halves first when the total has reached MAX_TOTAL, then moves the
// symbol to the lowest index of its count.
void updateModel(FrequencyModel* model, int32_t k);

// Returns the four arrays to the kernel; changes no field.
void releaseModel(FrequencyModel* model);

}  // namespace velm::codec

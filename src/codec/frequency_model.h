// Adaptive frequency model of one alphabet: symbols kept in order of falling
// count with cumulative counts, all counts halved when the total reaches
// MAX_TOTAL.
#pragma once

#include <cstdint>
#include <cstring>

namespace velm::codec {

constexpr uint32_t MAX_TOTAL = 0x7FFF;

// The stream's two alphabets: ModeSymbol (9 symbols, one model per context
// of two modes) and RunSymbol (104, one model per colour). The coder's
// inline steps are built for each: the mode alphabet's nine counts are
// handled as lanes, four at a time, without branches; the run alphabet's
// path also serves a model of any other size.
constexpr int32_t MODE_SYMBOL_COUNT = 9;
constexpr int32_t RUN_SYMBOL_COUNT = 104;
enum Alphabet : int32_t { MODE_ALPHABET, RUN_ALPHABET };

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

// Four counts side by side (the compiler's vector extension: SSE2 lanes on
// x86, plain code where there are none). A comparison gives -1 per true lane.
typedef uint32_t CountLanes __attribute__((vector_size(16)));

inline CountLanes loadLanes(const uint32_t* p) {
    CountLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The four lanes added, through two 64-bit halves rather than lane by lane;
// the lanes must be small enough that a pair's sum does not carry.
inline uint32_t sumLanes(CountLanes v) {
    uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    const uint64_t pairs = halves[0] + halves[1];
    return static_cast<uint32_t>(pairs) + static_cast<uint32_t>(pairs >> 32);
}

inline void storeLanes(uint32_t* p, CountLanes v) { std::memcpy(p, &v, sizeof v); }

// Halves every count, rounding up: no count becomes 0 and none moves.
void halveModel(FrequencyModel* model);

// Counts the symbol at index k of a model of alphabet A, which was just
// coded with the counts as they were: halves first when the total has
// reached MAX_TOTAL, then moves the symbol to the lowest index of its count.
// Inline, since the coder runs it after every symbol.
template <Alphabet A>
inline void updateModelOf(FrequencyModel* model, int32_t k) {
    uint32_t* const freq = model->freq;
    uint32_t* const cumFreq = model->cumFreq;
    if (cumFreq[0] >= MAX_TOTAL) [[unlikely]] halveModel(model);

    int32_t i;
    const uint32_t f = freq[k];
    if constexpr (A == MODE_ALPHABET) {
        static_assert(MODE_SYMBOL_COUNT == 9, "lanes 1..8 and index 9");
        // Counts fall with the index, so the lowest index holding f is one
        // past the indices whose count is above it: counted four lanes at a
        // time without a branch, where a search would stop at a different
        // place each time.
        const CountLanes fs = {f, f, f, f};
        const CountLanes none = {0, 0, 0, 0};
        const CountLanes above = none - (loadLanes(freq + 1) > fs) - (loadLanes(freq + 5) > fs);  // 0..2 a lane
        i = 1 + static_cast<int32_t>(sumLanes(above)) + (freq[9] > f ? 1 : 0);
    } else {
        // freq[0] = 0 is below every count, so the search stops at index 1.
        i = k;
        while (freq[i - 1] == f) --i;
    }

    // With i = k this exchanges the symbol with itself.
    int32_t* const indexToSymbol = model->indexToSymbol;
    const int32_t a = indexToSymbol[i];
    const int32_t b = indexToSymbol[k];
    indexToSymbol[i] = b;
    indexToSymbol[k] = a;
    model->symbolToIndex[a] = k;
    model->symbolToIndex[b] = i;

    freq[i] = f + 1;
    if constexpr (A == MODE_ALPHABET) {
        // The entries below i, as lane masks of -1 subtracted.
        const CountLanes is = {uint32_t(i), uint32_t(i), uint32_t(i), uint32_t(i)};
        const CountLanes low = {0, 1, 2, 3}, high = {4, 5, 6, 7};
        storeLanes(cumFreq, loadLanes(cumFreq) - (low < is));
        storeLanes(cumFreq + 4, loadLanes(cumFreq + 4) - (high < is));
        cumFreq[8] += i > 8 ? 1 : 0;
    } else if ((model->symbolCount & 3) == 0) {
        // Four entries at a time up to the one below i; the last group may
        // reach past it (not past the n + 1 entries, n being a multiple of
        // four), masked off there.
        const CountLanes is = {uint32_t(i), uint32_t(i), uint32_t(i), uint32_t(i)};
        CountLanes at = {0, 1, 2, 3};
        const CountLanes step = {4, 4, 4, 4};
        for (int32_t j = 0; j < i; j += 4, at += step) storeLanes(cumFreq + j, loadLanes(cumFreq + j) - (at < is));
    } else {
        for (int32_t j = i - 1; j >= 0; --j) cumFreq[j] += 1;
    }
}

// For a model of any size.
inline void updateModel(FrequencyModel* model, int32_t k) { updateModelOf<RUN_ALPHABET>(model, k); }

// updateModel for index 1, the most frequent symbol and the most frequent
// case: it stays where it is, and only its count and the total grow.
inline void updateFirstOfModel(FrequencyModel* model) {
    if (model->cumFreq[0] >= MAX_TOTAL) [[unlikely]] halveModel(model);
    model->freq[1] += 1;
    model->cumFreq[0] += 1;
}

// Returns the four arrays to the kernel; changes no field.
void releaseModel(FrequencyModel* model);

}  // namespace velm::codec
